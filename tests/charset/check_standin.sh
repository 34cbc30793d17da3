#!/usr/bin/env bash
# The Linux stand-in's character functions give what the Win32 API gives
# under Wine: cptables, built for both, prints every function for every
# byte (and every two-byte character) on each side, and the lines must be
# the same. Each locale's pair of system pages through all its functions;
# every pair of the tables through the two conversions (the stand-in's
# OemToCharBuffA and CharToOemBuffA against the system's two steps); the
# fitting of every single-byte page's characters into every single-byte
# page.
#   check_standin.sh WIN32_CPTABLES LINUX_CPTABLES TABLES_HEADER
set -euo pipefail
win="$1"
linux="$2"
header="$3"
here="$(cd "$(dirname "$0")" && pwd)"
[ -x "$linux" ] || { echo "standin: $linux is missing (build the linux-x86 tree first)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
wine_run() { (cd "$(dirname "$win")" && "$here/../../scripts/wine-run" "./$(basename "$win")" "$@") | tr -d '\r'; }
failed=0
same() {  # NAME WINE_FILE LINUX_FILE
  if ! cmp -s "$2" "$3"; then
    echo "standin: $1: the stand-in differs from the Win32 API:" >&2
    diff <(tr ' ' '\n' <"$2") <(tr ' ' '\n' <"$3") | head -10 >&2 || true
    failed=1
  fi
}

locales=(en_US de_DE pl_PL ru_RU tr_TR el_GR lt_LT he_IL ar_SA th_TH vi_VN ja_JP zh_CN ko_KR zh_TW)
for l in "${locales[@]}"; do
  LANG=$l.UTF-8 LC_ALL=$l.UTF-8 wine_run >"$work/wine-$l"
  read -r _ oem ansi <"$work/wine-$l"
  XBDRV_CODEPAGES="$oem,$ansi" "$linux" >"$work/linux-$l"
  same "$l ($oem,$ansi)" "$work/wine-$l" "$work/linux-$l"
done

# The pages of the tables, by kind.
single=()
ansi_pages=()
while read -r page kind; do
  case "$kind" in
    kPageOem) single+=("$page") ;;
    kPageAnsi) single+=("$page") ansi_pages+=("$page") ;;
  esac
done < <(sed -n 's/^    {\([0-9]*\), \(kPage[A-Za-z]*\),.*/\1 \2/p' "$header")
[ ${#ansi_pages[@]} -gt 0 ] || { echo "standin: no pages in $header" >&2; exit 1; }
pairs=()
for o in "${single[@]}"; do
  for a in "${ansi_pages[@]}"; do pairs+=("$o,$a"); done
done
wine_run pairs "${pairs[@]}" >"$work/wine-pairs"
for p in "${pairs[@]}"; do
  XBDRV_CODEPAGES="$p" "$linux" | grep -E '^(pair|oem2ansi|ansi2oem|oemuni|ansiuni) '
done >"$work/linux-pairs"
same "every pair's conversions" "$work/wine-pairs" "$work/linux-pairs"
wine_run fit "${single[@]}" >"$work/wine-fit"
"$linux" fit "${single[@]}" >"$work/linux-fit"
same "fitting characters into each page" "$work/wine-fit" "$work/linux-fit"

[ $failed -eq 0 ] || exit 1
echo "standin: ${#locales[@]} locales, ${#pairs[@]} pairs and ${#single[@]} pages give what the Win32 API gives"
