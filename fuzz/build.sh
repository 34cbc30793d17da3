#!/usr/bin/env bash
# Configures and builds the fuzz targets with clang into build/fuzz/bin.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S fuzz -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz -j"${XB_JOBS:-4}"
