// SPDX-License-Identifier: MIT
// The nineteen point-effect buttons through the effect table, on the benchmark photo,
// with one and with two threads. The copy a button's first write makes of the shared
// working image is done outside the timed part, so the figures are the effect alone
// (as OpenCV's peers write into a preallocated output); BM_CopyOnWrite times the copy.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "colour/colour_math.h"
#include "effects/effect_table.h"

namespace lumora {
namespace {

const char* const kPointButtons[] = {
    "saturation-up", "saturation-down", "brightness-up", "brightness-down", "hue-up",
    "hue-down",      "red-up",          "red-down",      "green-up",        "green-down",
    "blue-up",       "blue-down",       "monotone",      "sepia",           "negative",
    "tv",            "plasma",          "black-white",   "noise",
};

void BM_CopyOnWrite(benchmark::State& state) {
    const TNkDIB& photo = bench::Photo();
    for (auto _ : state) {
        TNkDIB image = photo;
        benchmark::DoNotOptimize(image.MutBits());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(photo.BitsSize()));
}
BENCHMARK(BM_CopyOnWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// The exact per-colour work the hue, saturation and value steps share out by colour.
void BM_HsvRoundTrip(benchmark::State& state) {
    uint32_t colour = 12345;
    for (auto _ : state) {
        colour = colour * 2654435761u + 1u;
        int r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
        float h, s, v;
        RGBToHSV(r, g, b, h, s, v);
        HSVToRGB(r, g, b, h, s * 0.9f, v);
        benchmark::DoNotOptimize(r + g + b);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 3);
}
BENCHMARK(BM_HsvRoundTrip);

}  // namespace
}  // namespace lumora

int main(int argc, char** argv) {
    std::vector<const lumora::EffectEntry*> effects;
    for (const char* id : lumora::kPointButtons) {
        if (const lumora::EffectEntry* effect = lumora::FindEffect(id)) effects.push_back(effect);
    }
    return lumora::bench::ButtonBenchMain(argc, argv, effects, false);
}
