// SPDX-License-Identifier: MIT
// Every button of the effect table as the window runs it: the working image shares its
// pixels with the undo snapshot when the button starts, so whatever copy or fresh
// storage the effect needs is part of the figure. One and two threads. scripts/bench.sh
// puts these figures beside the OpenCV peers in docs/performance.md.
#include "bench_support.h"

int main(int argc, char** argv) {
    std::vector<const lumora::EffectEntry*> all;
    for (const lumora::EffectEntry& effect : lumora::EffectTable()) all.push_back(&effect);
    return lumora::bench::ButtonBenchMain(argc, argv, all, true);
}
