#!/usr/bin/env bash
# Runs every benchmark program on the 24-megapixel photo (LUMORA_BENCH_PHOTO, default
# /tmp/lumora-photos/photo24.jpg made by the shared photo script; a synthetic picture
# when absent). Extra arguments go to each program (e.g. --benchmark_filter=Sepia).
#
#   scripts/bench.sh table [ARGS]   every button at 1 and 2 threads (buttons_bench) and its
#                                   OpenCV peer in the same run, written into the table of
#                                   docs/performance.md; needs python3-opencv and the photo.
# BUILD names the build folder (default build); REPS the repetitions of the table run.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
export LUMORA_BENCH_PHOTO=${LUMORA_BENCH_PHOTO:-/tmp/lumora-photos/photo24.jpg}

if [ "${1:-}" = table ]; then
  shift
  [ -f "$LUMORA_BENCH_PHOTO" ] || { echo "bench: $LUMORA_BENCH_PHOTO missing (make it with ../shared/bench/make_photo.sh)"; exit 1; }
  /usr/bin/python3 -c 'import cv2' 2>/dev/null || { echo "bench: the table needs python3-opencv (apt-get install -y python3-opencv)"; exit 1; }
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  "$BUILD/bench/buttons_bench" --benchmark_repetitions="${REPS:-3}" --benchmark_min_time=0.2 \
    --benchmark_out="$out/buttons.json" --benchmark_out_format=json "$@"
  for t in 1 2; do
    /usr/bin/python3 bench/opencv_peers_extra.py "$LUMORA_BENCH_PHOTO" --threads $t --json "$out/peers$t.json"
  done
  cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
  note="Run of $(date -u '+%Y-%m-%d %H:%M UTC'): $cpu, $(nproc) CPUs, load average $load before and $(cut -d' ' -f1-3 /proc/loadavg) after (other programs were running). Photo: $(basename "$LUMORA_BENCH_PHOTO"). Times are the minimum over the repetitions."
  /usr/bin/python3 bench/perf_table.py "$out/buttons.json" "$out/peers1.json" "$out/peers2.json" docs/performance.md "$note"
  echo "bench: table written to docs/performance.md"
  exit 0
fi

[ -f "$LUMORA_BENCH_PHOTO" ] || { echo "bench: $LUMORA_BENCH_PHOTO missing, using a synthetic picture"; unset LUMORA_BENCH_PHOTO; }
for b in "$BUILD"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
