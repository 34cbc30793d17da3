#!/usr/bin/env bash
# The Linux stand-in's character tables are what the Win32 API gives under
# Wine: scripts/gen-codepages makes them again from CPTABLES into a folder
# of its own, and the result must equal the committed header byte for byte.
#   check_codepage_tables.sh CPTABLES_EXE COMMITTED_HEADER
set -euo pipefail
exe="$1"
committed="$2"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
XB_CPTABLES="$exe" "$here/../../scripts/gen-codepages" "$work/codepage_tables.h" >"$work/log" 2>&1 || {
  cat "$work/log" >&2
  echo "codepage-tables: scripts/gen-codepages failed" >&2
  exit 1
}
if ! cmp "$committed" "$work/codepage_tables.h"; then
  diff -u "$committed" "$work/codepage_tables.h" | head -40 >&2 || true
  echo "codepage-tables: the committed header is not what the Win32 API gives" >&2
  exit 1
fi
echo "codepage-tables: the committed header is what the Win32 API gives"
