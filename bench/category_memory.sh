#!/bin/sh
# Builds the benchmarks and measures the resident memory that loading a
# category list of a million names adds, against the list file's size
# (the goal: at most 2x). Exits non-zero when the goal is missed.
set -eu
cd "$(dirname "$0")/.."
. scripts/build-env
cmake --preset bench >/dev/null
cmake --build --preset bench --target category_memory_bench >/dev/null
exec build/bench/bin/category_memory_bench "${1:-1000000}" "${TMPDIR:-/tmp}"
