#!/usr/bin/env bash
# Runs every benchmark program on the 24-megapixel photo (LUMORA_BENCH_PHOTO, default
# /tmp/lumora-photos/photo24.jpg made by the shared photo script; a synthetic picture
# when absent). Extra arguments go to each program (e.g. --benchmark_filter=Sepia).
set -euo pipefail
cd "$(dirname "$0")/.."
export LUMORA_BENCH_PHOTO=${LUMORA_BENCH_PHOTO:-/tmp/lumora-photos/photo24.jpg}
[ -f "$LUMORA_BENCH_PHOTO" ] || { echo "bench: $LUMORA_BENCH_PHOTO missing, using a synthetic picture"; unset LUMORA_BENCH_PHOTO; }
for b in build/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
