// SPDX-License-Identifier: MIT
// Every button of the effect table as the window runs it: the working image shares its
// pixels with the undo snapshot when the button starts, so whatever copy or fresh
// storage the effect needs is part of the figure. One and two threads. scripts/bench.sh
// puts these figures beside the OpenCV peers in docs/performance.md.
//
// Beside them, the memory floors of one thread in the same run: rewriting the photo's
// bytes in place, and copying them into storage that is already mapped. A point effect
// cannot beat either: it reads every byte and writes every byte once.
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_support.h"

namespace {

std::vector<uint64_t> Words(size_t bytes) {
    std::vector<uint64_t> words((bytes + 7) / 8);
    std::memcpy(words.data(), lumora::bench::Photo().Bits(), bytes);  // touched once here
    return words;
}

void BM_FloorInPlace(benchmark::State& state) {
    const size_t bytes = lumora::bench::Photo().BitsSize();
    std::vector<uint64_t> words = Words(bytes);
    for (auto _ : state) {
        for (uint64_t& w : words) w = ~w;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_FloorCopy(benchmark::State& state) {
    const size_t bytes = lumora::bench::Photo().BitsSize();
    const std::vector<uint64_t> from = Words(bytes);
    std::vector<uint64_t> to = Words(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

BENCHMARK(BM_FloorInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::vector<const lumora::EffectEntry*> all;
    for (const lumora::EffectEntry& effect : lumora::EffectTable()) all.push_back(&effect);
    return lumora::bench::ButtonBenchMain(argc, argv, all, true);
}
