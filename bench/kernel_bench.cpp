// SPDX-License-Identifier: MIT
// The kernel, rank and difference buttons on the photo and on about one megapixel,
// with one and with two threads. Each run works on a fresh copy-on-write copy, so the
// figure includes the one copy that detaching the undo snapshot costs.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "effects/effect_table.h"
#include "effects/parallel.h"

namespace lumora {
namespace {

void RunButton(benchmark::State& state, const char* id) {
    const TNkDIB& photo = state.range(0) ? bench::Photo() : bench::SmallPhoto();
    SetEffectThreads(int(state.range(1)));
    const EffectEntry* entry = FindEffect(id);
    if (!entry) {
        state.SkipWithError("no such effect");
        return;
    }
    {
        // One untimed run, so fresh pages of the first copy are not in the figure.
        TNkDIB warm = photo;
        entry->run(warm);
    }
    for (auto _ : state) {
        TNkDIB working = photo;
        entry->run(working);
        benchmark::DoNotOptimize(working);
    }
    SetEffectThreads(0);
    state.SetItemsProcessed(state.iterations() * int64_t(photo.Width()) * photo.Height());
}

// Args: {0 = ~1 MP, 1 = photo}, {threads}.
#define LUMORA_BUTTON_BENCH(name, id)                                                          \
    void name(benchmark::State& state) { RunButton(state, id); }                               \
    BENCHMARK(name)->ArgsProduct({{0, 1}, {1, 2}})->ArgNames({"photo", "threads"})             \
        ->Unit(benchmark::kMillisecond)->UseRealTime()

LUMORA_BUTTON_BENCH(BM_BlurStrong, "blur-strong");
LUMORA_BUTTON_BENCH(BM_BlurWeak, "blur-weak");
LUMORA_BUTTON_BENCH(BM_SharpenStrong, "sharpen-strong");
LUMORA_BUTTON_BENCH(BM_SharpenWeak, "sharpen-weak");
LUMORA_BUTTON_BENCH(BM_EdgeStrong, "edge-strong");
LUMORA_BUTTON_BENCH(BM_EdgeWeak, "edge-weak");
LUMORA_BUTTON_BENCH(BM_MedianStrong, "median-strong");
LUMORA_BUTTON_BENCH(BM_MedianWeak, "median-weak");
LUMORA_BUTTON_BENCH(BM_Smudge, "smudge");
LUMORA_BUTTON_BENCH(BM_Relief, "relief");
LUMORA_BUTTON_BENCH(BM_Solid, "solid");

}  // namespace
}  // namespace lumora

BENCHMARK_MAIN();
