#!/bin/sh
# Builds the benchmarks and measures the resident memory the pipe server takes
# for large request lines: applies of almost 4 MiB sent at once by 1, 4 and 16
# clients, and 16 clients that each hold almost 4 MiB of an unfinished line.
# Each case runs in a process of its own, so each peak is its own.
set -eu
cd "$(dirname "$0")/.."
. scripts/build-env
cmake --preset bench >/dev/null
cmake --build --preset bench --target pipe_memory_bench >/dev/null
bin=build/bench/bin/pipe_memory_bench
for clients in 1 4 16; do "$bin" apply "$clients" "${TMPDIR:-/tmp}"; done
"$bin" hold 16 "${TMPDIR:-/tmp}"
