#!/bin/sh
# Builds the app-side benchmarks and checks the block-list merge against its
# goals: a delta merged into a list of a million names, digest included, in at
# most 1 s and with at most 2x the list's size in extra memory. Exits non-zero
# when a goal is missed; pass --bench to run the Google Benchmark suite instead.
set -eu
cd "$(dirname "$0")/.."
. scripts/build-env
cmake --preset bench-app >/dev/null
cmake --build --preset bench-app --target blocklist_merge_bench >/dev/null
if [ "${1:-}" = "--bench" ]; then
  shift
  exec build/bench-app/bin/blocklist_merge_bench "$@"
fi
exec build/bench-app/bin/blocklist_merge_bench --check "${1:-1000000}" "${TMPDIR:-/tmp}"
