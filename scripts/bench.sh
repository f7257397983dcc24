#!/usr/bin/env bash
# Runs every benchmark program on the 24-megapixel photo (LUMORA_BENCH_PHOTO, default
# /tmp/lumora-photos/photo24.jpg made by the shared photo script; a synthetic picture
# when absent). Extra arguments go to each program (e.g. --benchmark_filter=Sepia).
#
#   scripts/bench.sh table [ARGS]   every button at 1 and 2 threads (buttons_bench) and its
#                                   OpenCV peer in the same run, written into the table of
#                                   docs/performance.md; needs python3-opencv and the photo.
# BUILD names the build folder (default build); ROUNDS the rounds of the table run (default
# 2), REPS buttons_bench's repetitions (3) and PEER_RUNS the peers' runs (4) in each round.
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
  # Rounds of ours then the peers, so a drift of the host's speed during the run reaches
  # both sides; the table keeps each figure's minimum over all rounds.
  for round in $(seq "${ROUNDS:-2}"); do
    mkdir "$out/$round"
    # Repetitions in random order, so one and two threads of a button meet the same drift.
    "$BUILD/bench/buttons_bench" --benchmark_repetitions="${REPS:-3}" --benchmark_min_time=0.1 \
      --benchmark_enable_random_interleaving=true \
      --benchmark_out="$out/$round/buttons.json" --benchmark_out_format=json "$@"
    for t in 1 2; do
      /usr/bin/python3 bench/opencv_peers_extra.py "$LUMORA_BENCH_PHOTO" --threads $t --runs "${PEER_RUNS:-4}" \
        --json "$out/$round/peers$t.json"
    done
  done
  cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
  note="Run of $(date -u '+%Y-%m-%d %H:%M UTC'): $cpu, $(nproc) CPUs, load average $load before and $(cut -d' ' -f1-3 /proc/loadavg) after (other programs were running). Photo: $(basename "$LUMORA_BENCH_PHOTO"). Times are the minimum over ${ROUNDS:-2} rounds of ours and the peers in turn."
  /usr/bin/python3 bench/perf_table.py docs/performance.md "$note" "$out"/*/
  echo "bench: table written to docs/performance.md"
  exit 0
fi

[ -f "$LUMORA_BENCH_PHOTO" ] || { echo "bench: $LUMORA_BENCH_PHOTO missing, using a synthetic picture"; unset LUMORA_BENCH_PHOTO; }
for b in "$BUILD"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
