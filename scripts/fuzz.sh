#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them.
#   fuzz.sh regress        every target once over its seed corpus
#   fuzz.sh run SECONDS    every target for SECONDS, new inputs kept in fuzz-work/
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-regress}
seconds=${2:-60}
build=build-fuzz
testdata=${LUMORA_TESTDATA:-../shared/testdata}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMORA_FUZZ=ON -DLUMORA_APP=OFF -DLUMORA_TESTS=OFF -DLUMORA_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

# Seed folders per target: the checked-in corpus plus the external one where present.
seeds() {
  local target=$1
  echo "fuzz/corpus/$target"
  if [ -d "$testdata" ]; then
    case $target in
      fuzz_bmp) echo "$testdata/bmpsuite/g $testdata/bmpsuite/q $testdata/bmpsuite/b $testdata/bmp-extra/g $testdata/bmp-extra/q $testdata/bmp-extra/b" ;;
      fuzz_dib) echo "$testdata/dib/g $testdata/dib/q $testdata/dib/b" ;;
      fuzz_jpeg) echo "$testdata/jpeg/libjpeg-turbo $testdata/jpeg/made" ;;
      fuzz_png) echo "$testdata/bmpsuite/ref" ;;
    esac
  fi
}

status=0
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  target=$(basename "$bin")
  dirs=()
  for d in $(seeds "$target"); do [ -d "$d" ] && dirs+=("$d"); done
  if [ "$mode" = regress ]; then
    echo "fuzz regress: $target over ${#dirs[@]} seed folders"
    "$bin" -runs=0 -timeout=10 -rss_limit_mb=2048 "${dirs[@]}" 2>"$build/$target.log" \
      || { status=1; tail -n 40 "$build/$target.log"; }
  else
    work="fuzz-work/$target"
    mkdir -p "$work"
    echo "fuzz run: $target for ${seconds}s"
    "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=262144 \
      -artifact_prefix="fuzz-work/$target-" "$work" "${dirs[@]}" 2>"$build/$target.log" \
      || status=1
    grep -E "^(#[0-9]+\s+DONE|Done [0-9]+ runs)" "$build/$target.log" | tail -n 1 || true
    tail -n 3 "$build/$target.log"
  fi
done
exit $status
