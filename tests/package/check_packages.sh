#!/usr/bin/env bash
# The release packages as a user gets them: builds both packages from the
# two build trees, unpacks them into folders whose names have blanks and
# characters above 127, and runs the unpacked xbdump of each on the
# unpacked samples (the README's examples: a table, a range read through
# an index, a lookup). The Windows package's xbdump.exe runs under Wine and
# must print what the Linux package's xbdump prints. Every shipped Windows
# binary must import system DLLs only.
#   check_packages.sh WIN32_BUILD_DIR LINUX_BUILD_DIR VERSION
set -euo pipefail
win_build="$1"
linux_build="$2"
version="$3"
here="$(cd "$(dirname "$0")" && pwd)"
wine_run="$here/../../scripts/wine-run"

fail() { echo "package: $*" >&2; exit 1; }
[ -f "$linux_build/CPackConfig.cmake" ] || fail "no Linux build in $linux_build (build the linux-x86 preset first)"
for t in xbdump libxbdrv.so; do
  [ -f "$linux_build/bin/$t" ] || fail "the Linux build has no $t (build the linux-x86 preset first)"
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cpack --config "$win_build/CPackConfig.cmake" -B "$work/out-win" >/dev/null
cpack --config "$linux_build/CPackConfig.cmake" -B "$work/out-linux" >/dev/null
zip="$work/out-win/xbdrv-$version-win32.zip"
tgz="$work/out-linux/xbdrv-$version-linux-x86.tar.gz"
[ -f "$zip" ] || fail "no package xbdrv-$version-win32.zip"
[ -f "$tgz" ] || fail "no package xbdrv-$version-linux-x86.tar.gz"

# What each package holds, beside the samples.
win_dir="$work/Programme für Berichte/Ärger & Ölsardinen"
linux_dir="$work/Daten für Berichte/Ärger"
mkdir -p "$win_dir" "$linux_dir"
(cd "$win_dir" && cmake -E tar xf "$zip")
(cd "$linux_dir" && cmake -E tar xf "$tgz")
win_dir="$win_dir/xbdrv-$version-win32"
linux_dir="$linux_dir/xbdrv-$version-linux-x86"
for f in xbdrv.dll TQRESres.dll TQRESDEU.dll xbdump.exe README.txt samples/customers.dbf; do
  [ -f "$win_dir/$f" ] || fail "the zip has no $f"
done
for f in libxbdrv.so TQRESres.so TQRESDEU.so xbdump README.txt samples/customers.dbf; do
  [ -f "$linux_dir/$f" ] || fail "the tar.gz has no $f"
done
diff -r "$win_dir/samples" "$linux_dir/samples" >/dev/null || fail "the packages hold different samples"
grep -q "xbdrv $version" "$win_dir/README.txt" || fail "README.txt does not name version $version"

# Windows binaries: system DLLs only (no compiler runtime beside them).
system_dlls='^(kernel32|user32|advapi32|gdi32|shell32|ole32|oleaut32|msvcrt|ucrtbase|api-ms-win-.*)\.dll$'
for f in xbdrv.dll TQRESres.dll TQRESDEU.dll xbdump.exe; do
  while read -r dll; do
    echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$system_dlls" || fail "$f imports $dll, which is not a system DLL"
  done < <(i686-w64-mingw32-objdump -p "$win_dir/$f" | sed -n 's/^[[:space:]]*DLL Name: //p')
done

# The version block of every library names the package's version.
for f in xbdrv.dll TQRESres.dll TQRESDEU.dll; do
  named="$(python3 - "$win_dir/$f" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
m = re.search("FileVersion\0+".encode("utf-16-le") + rb"((?:[^\0]\0)+)", data)
print(m.group(1).decode("utf-16-le") if m else "")
PY
)"
  [ "$named" = "$version" ] || fail "$f has file version '$named', not $version"
done

# The same output from both packages, each run from where it was unpacked
# (xbdump loads the driver beside itself, the driver its language library).
runs=(
  "--about"
  "--format table samples/customers.dbf"
  "--describe samples/parts.dbf"
  "--index amounts.ndx --from 500 --to 1000 samples/orders.dbf"
  "--find-index --lookup C00001 samples/orders.dbf"
  "--format json samples/catalog4.dbf"
)
status=0
for args in "${runs[@]}"; do
  read -r -a argv <<<"$args"
  win_out="$(cd "$win_dir" && "$wine_run" ./xbdump.exe "${argv[@]}" 2>&1 | tr -d '\r')" || fail "xbdump.exe $args failed"
  linux_out="$(cd "$linux_dir" && ./xbdump "${argv[@]}" 2>&1)" || fail "xbdump $args failed"
  [ "$(echo "$linux_out" | wc -l)" -ge 2 ] || fail "xbdump $args printed no records: $linux_out"
  if [ "$win_out" != "$linux_out" ]; then
    echo "package: xbdump $args differs between the packages:" >&2
    diff <(echo "$linux_out") <(echo "$win_out") >&2 || true
    status=1
  fi
done
echo "package: version $version, $(basename "$zip") and $(basename "$tgz") unpack and agree"
exit $status
