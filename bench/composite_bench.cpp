// SPDX-License-Identifier: MIT
// The composite looks, the matrix mosaic and the shrink, as a button press runs them: on a
// fresh snapshot of the photo, so the first write pays the copy the undo snapshot costs.
// Arguments: photo (0 about 1 MP, 1 the 24-MP photo), threads.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "effects/composite.h"
#include "effects/matrix.h"
#include "effects/parallel.h"
#include "effects/point.h"
#include "effects/random.h"
#include "effects/shrink.h"

namespace lumora {
namespace {

template <void (*Effect)(TNkDIB&)>
void BM_Effect(benchmark::State& state) {
    const TNkDIB& photo = state.range(0) ? bench::Photo() : bench::SmallPhoto();
    SetEffectThreads(static_cast<int>(state.range(1)));
    SetFixedRandomizeSeed(1);
    for (auto _ : state) {
        TNkDIB working = photo;
        Effect(working);
        benchmark::DoNotOptimize(working.Bits());
    }
    SetFixedRandomizeSeed(std::nullopt);
    SetEffectThreads(0);
    state.counters["MP/s"] = benchmark::Counter(
        double(photo.Width()) * photo.Height() / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// The sketch's own steps after the negative: histogram and table pass.
void NegativeThenStretch(TNkDIB& image) {
    NegaPosi(image);
    SketchToneStretch(image);
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"24MP", "threads"});
    for (int big : {0, 1}) {
        for (int threads : {1, 2}) b->Args({big, threads});
    }
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Effect<Sketch>)->Name("Sketch")->Apply(Sizes);
BENCHMARK(BM_Effect<SketchToneStretch>)->Name("SketchToneStretch")->Apply(Sizes);
BENCHMARK(BM_Effect<NegativeThenStretch>)->Name("NegativeThenStretch")->Apply(Sizes);
BENCHMARK(BM_Effect<OilPainting>)->Name("OilPainting")->Apply(Sizes);
BENCHMARK(BM_Effect<Watercolour>)->Name("Watercolour")->Apply(Sizes);
BENCHMARK(BM_Effect<Print1>)->Name("Print1")->Apply(Sizes);
BENCHMARK(BM_Effect<Print2>)->Name("Print2")->Apply(Sizes);
BENCHMARK(BM_Effect<MatrixEffect>)->Name("Matrix")->Apply(Sizes);
BENCHMARK(BM_Effect<ShrinkImage>)->Name("Shrink")->Apply(Sizes);

}  // namespace
}  // namespace lumora

BENCHMARK_MAIN();
