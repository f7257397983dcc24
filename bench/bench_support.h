// SPDX-License-Identifier: MIT
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

#include "effects/effect_table.h"
#include "image/dib.h"

namespace lumora::bench {

// The benchmark photo: LUMORA_BENCH_PHOTO (a .jpg or .bmp) when set, otherwise a
// synthetic 6000 x 4000 picture with smooth gradients and noise. Loaded once.
const TNkDIB& Photo();
// The photo shrunk to about one megapixel (nearest neighbour), for small-image figures.
const TNkDIB& SmallPhoto();

// Times a button on the photo at state.range(0) threads, with the noise seed fixed.
// With undoShares the working image shares its pixels with the undo snapshot when the
// button starts, as in the window, so any copy or fresh storage counts; otherwise it has
// pixels of its own (the effect alone, as OpenCV's peers write into preallocated output).
void RunButton(benchmark::State& state, const EffectEntry* effect, bool undoShares);
// main() of the button benchmarks: BM_Button/<id> for each effect at 1 and 2 threads,
// beside any benchmarks registered statically, then the run the command line asks for.
int ButtonBenchMain(int argc, char** argv, const std::vector<const EffectEntry*>& effects,
                    bool undoShares);

}  // namespace lumora::bench
