#!/usr/bin/env bash
# Cold start of the app window: from process start to the first frame swapped
# on screen, on Qt's offscreen platform. Starts the runner N times (default
# 10), each with a fresh app-data folder and no service, and prints every time
# and the median. The goal: a median of at most 1000 ms on an 8-core machine;
# exits non-zero when it is missed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-env
cmake --preset default >/dev/null
cmake --build build/default -j "${MURVELLO_JOBS:-4}" --target murvello >/dev/null

runs="${1:-10}"
goal_ms="${STARTUP_GOAL_MS:-1000}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

times=()
for i in $(seq "$runs"); do
  data="$work/run-$i"
  mkdir -p "$data/app" "$data/platform"
  start=$(date +%s%N)
  line=$(env QT_QPA_PLATFORM=offscreen MURVELLO_EXIT_AFTER_FIRST_FRAME=1 \
           XDG_DATA_HOME="$data/app" MURVELLO_PLATFORM_ROOT="$data/platform" \
           timeout 60 build/default/bin/murvello 2>/dev/null | grep -m1 '^first-frame-realtime-ns=' || true)
  if [ -z "$line" ]; then
    echo "run $i: no first frame reported" >&2
    exit 1
  fi
  frame=${line#first-frame-realtime-ns=}
  ms=$(( (frame - start) / 1000000 ))
  times+=("$ms")
  echo "run $i: ${ms} ms"
done

median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else print int((a[NR / 2] + a[NR / 2 + 1]) / 2) }')
echo "median of $runs cold starts to the first frame: ${median} ms (goal: at most ${goal_ms} ms)"
[ "$median" -le "$goal_ms" ]
