// SPDX-License-Identifier: MIT
// Every button of the effect table as the window runs it: the working image shares its
// pixels with the undo snapshot when the button starts, so whatever copy or fresh
// storage the effect needs is part of the figure. One and two threads. scripts/bench.sh
// puts these figures beside the OpenCV peers in docs/performance.md.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "effects/effect_table.h"
#include "effects/parallel.h"
#include "effects/random.h"

namespace lumora {
namespace {

void RunButton(benchmark::State& state, const EffectEntry* effect) {
    const TNkDIB& photo = bench::Photo();
    SetEffectThreads(int(state.range(0)));
    SetFixedRandomizeSeed(1);
    for (auto _ : state) {
        state.PauseTiming();
        TNkDIB working = photo;
        working.MutBits();  // the working image before the click, with pixels of its own
        TNkDIB undo = working;  // the frame's snapshot: shares the pixels
        state.ResumeTiming();
        effect->run(working);
        benchmark::DoNotOptimize(working.Bits());
        benchmark::ClobberMemory();
        state.PauseTiming();
        undo = TNkDIB();  // freed outside the timed part, as the window frees it later
        working = TNkDIB();
        state.ResumeTiming();
    }
    SetFixedRandomizeSeed(std::nullopt);
    SetEffectThreads(0);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(photo.BitsSize()));
}

}  // namespace
}  // namespace lumora

int main(int argc, char** argv) {
    for (const lumora::EffectEntry& effect : lumora::EffectTable()) {
        benchmark::RegisterBenchmark((std::string("BM_Button/") + effect.id).c_str(),
                                     lumora::RunButton, &effect)
            ->ArgName("threads")
            ->Arg(1)
            ->Arg(2)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
