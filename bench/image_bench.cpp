// SPDX-License-Identifier: MIT
// The image type: the undo snapshot must be O(1); the first write after it pays one copy.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "effects/shrink.h"

namespace lumora {
namespace {

void BM_SnapshotCopy(benchmark::State& state) {
    const TNkDIB& photo = bench::Photo();
    for (auto _ : state) {
        TNkDIB snapshot = photo;
        benchmark::DoNotOptimize(snapshot);
    }
}
BENCHMARK(BM_SnapshotCopy);

void BM_FirstWriteAfterSnapshot(benchmark::State& state) {
    const TNkDIB& photo = bench::Photo();
    for (auto _ : state) {
        TNkDIB working = photo;
        working.MutRow(0)[0] ^= 1;  // detaches: one full copy
        benchmark::DoNotOptimize(working);
    }
}
BENCHMARK(BM_FirstWriteAfterSnapshot)->Unit(benchmark::kMillisecond);

void BM_Shrink(benchmark::State& state) {
    const TNkDIB& photo = state.range(0) ? bench::Photo() : bench::SmallPhoto();
    for (auto _ : state) {
        TNkDIB working = photo;
        ShrinkImage(working);
        benchmark::DoNotOptimize(working);
    }
}
BENCHMARK(BM_Shrink)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumora

BENCHMARK_MAIN();
