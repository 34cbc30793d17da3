#!/usr/bin/env bash
# Lays out the seed corpora under build/fuzz/corpus/KIND: the real files
# written by other programs (../shared/fixtures/real) and the sample
# database, sorted by kind, and the files the project's test writers make
# (the replay test writes them when XB_FUZZ_SEED_DIR names a folder). The
# regression inputs join each corpus too. Nothing here is committed.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/fuzz/corpus
mkdir -p "$out"
for k in dbf dbt fpt ndx mdx ntx idx cdx driver cycle change; do mkdir -p "$out/$k"; done

real=../shared/fixtures/real
[ -d "$real" ] || real=/work/shared/fixtures/real
sources=()
[ -d "$real" ] && sources+=("$real")
[ -d samples ] && sources+=(samples)
if [ ${#sources[@]} -gt 0 ]; then
  while IFS= read -r -d '' f; do
    ext=$(printf '%s' "${f##*.}" | tr 'A-Z' 'a-z')
    case "$ext" in
      dbf|dbt|fpt|ndx|mdx|ntx|idx|cdx) cp -f "$f" "$out/$ext/$(basename "$(dirname "$f")")-$(basename "$f")" ;;
    esac
  done < <(find "${sources[@]}" -type f -print0)
fi

# Driver-cycle inputs: each real table with its memo file, in the driver
# target's layout (memo kind byte, table length, table, memo).
python3 - "$out" "${sources[@]}" <<'PY'
import os, struct, sys
out = os.path.join(sys.argv[1], "driver")
cycle = os.path.join(sys.argv[1], "cycle")
change = os.path.join(sys.argv[1], "change")
# A change of each kind, one after another (fuzz/README.md): records
# swapped, an index byte, PACK with records appended after it, PACK, a
# record appended, the count raised before its bytes, two index pages swapped,
# the count dropped, the memo file cut, the index cut.
script = bytes.fromhex("12030007" "0c580200" "59010000" "11000000" "13040000"
                       "53020000" "16010002" "20010000" "1f020000" "15bc0200")
kinds = {".ndx": 0, ".mdx": 1, ".ntx": 2, ".idx": 3, ".cdx": 4}
for root in sys.argv[2:]:
    for d, _, files in os.walk(root):
        by = {f.lower(): f for f in files}
        for f in files:
            base, ext = os.path.splitext(f)
            if ext.lower() != ".dbf":
                continue
            table = open(os.path.join(d, f), "rb").read()
            memo, kind = b"", 0
            for mext, k in ((".dbt", 1), (".fpt", 2)):
                m = by.get((base + mext).lower())
                if m:
                    memo, kind = open(os.path.join(d, m), "rb").read(), k
            name = os.path.basename(d) + "-" + base
            with open(os.path.join(out, name), "wb") as o:
                o.write(bytes([kind]) + struct.pack("<I", len(table)) + table + memo)
            # With each index file of the folder (the cycle target's layout:
            # kinds byte, table and memo lengths, table, memo, index).
            for g in files:
                gext = os.path.splitext(g)[1].lower()
                if gext not in kinds:
                    continue
                index = open(os.path.join(d, g), "rb").read()
                with open(os.path.join(cycle, name + "-" + g), "wb") as o:
                    o.write(bytes([kind | (kinds[gext] << 2)]) + struct.pack("<II", len(table), len(memo))
                            + table + memo + index)
                with open(os.path.join(change, name + "-" + g), "wb") as o:
                    o.write(bytes([kind | (kinds[gext] << 2)])
                            + struct.pack("<III", len(table), len(memo), len(index))
                            + table + memo + index + script)
PY

# The test writers' files.
if [ -x build/linux-x86/bin/xbtests ]; then
  XB_FUZZ_SEED_DIR="$PWD/$out" build/linux-x86/bin/xbtests --gtest_filter='FuzzReplay.*' --gtest_brief=1 >/dev/null || true
fi

# Every saved regression input.
for k in dbf dbt fpt ndx mdx ntx idx cdx driver cycle change; do
  [ -d fuzz/regressions/$k ] && cp -f fuzz/regressions/$k/* "$out/$k/" 2>/dev/null || true
done
for k in dbf dbt fpt ndx mdx ntx idx cdx driver cycle change; do printf '%s %s\n' "$k" "$(ls "$out/$k" | wc -l)"; done
