#!/usr/bin/env bash
# Runs one fuzz target for a set time:  fuzz/run.sh KIND SECONDS
# KIND: dbf dbt fpt ndx mdx ntx idx cdx driver cycle change. One worker process (one
# core); a crash, sanitizer report or harness fault is saved under
# build/fuzz/findings/KIND/ and the run goes on. The log with libFuzzer's
# statistics is build/fuzz/logs/KIND.log; the corpus grows in
# build/fuzz/corpus/KIND (fuzz/make-seeds.sh lays it out).
set -euo pipefail
cd "$(dirname "$0")/.."
kind=$1
seconds=${2:-1200}
bin=build/fuzz/bin/fuzz_$kind
[ -x "$bin" ] || fuzz/build.sh
[ -d build/fuzz/corpus/$kind ] || fuzz/make-seeds.sh
case "$kind" in
  dbf|driver|cycle|change) dict=fuzz/dict/dbf.dict ;;
  dbt|fpt) dict=fuzz/dict/memo.dict ;;
  *) dict=fuzz/dict/index.dict ;;
esac
max_len=65536
case "$kind" in driver|cycle|change) max_len=131072 ;; esac
mkdir -p build/fuzz/findings/$kind build/fuzz/logs
# An endless walk shows as a time-out; memory past 2 GiB as an error.
exec "$bin" -fork=1 -ignore_crashes=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
     -max_len=$max_len -dict=$dict -artifact_prefix=build/fuzz/findings/$kind/ -print_final_stats=1 \
     build/fuzz/corpus/$kind >build/fuzz/logs/$kind.log 2>&1
