// SPDX-License-Identifier: MIT
// Every button of the effect table as the window runs it: the working image shares its
// pixels with the undo snapshot when the button starts, so whatever copy or fresh
// storage the effect needs is part of the figure. One and two threads. scripts/bench.sh
// puts these figures beside the OpenCV peers in docs/performance.md.
//
// Beside them, the memory floors of one thread in the same run: rewriting the photo's
// bytes in place, and copying them into storage that is already mapped. A point effect
// cannot beat either: it reads every byte and writes every byte once.
//
// And what the host leaves of a second CPU in the same run: BM_Ceiling splits work over
// the photo's rows with ParallelRows, as the buttons do, at one and two threads. The
// "scalar" and "vector" work touches no memory, so their speed-ups are about the most a
// button of that kind can reach in this run; "memory" rewrites the photo's bytes in
// place, the bound of passes that stream through memory.
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "effects/parallel.h"
#include "effects/vectorize.h"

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

// Four independent chains of multiply-adds per row, about as long as a heavy button
// on one thread in all; nothing is read or written but the result.
uint64_t ScalarRow(int y) {
    constexpr int kSteps = 12000;
    uint64_t a = uint64_t(y) | 1, b = a * 3, c = a * 5, d = a * 7;
    for (int i = 0; i < kSteps; ++i) {
        a = a * 6364136223846793005u + 1442695040888963407u;
        b = b * 2862933555777941757u + 3037000493u;
        c = c * 3202034522624059733u + 1u;
        d = d * 6364136223846793005u + 3u;
    }
    return a ^ b ^ c ^ d;
}

// Byte-vector compare-exchanges over eight registers per row, built as the medians'
// networks are (AVX2 where the processor has it): the same vector units, no memory.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef uint8_t Bytes __attribute__((vector_size(32)));
LUMORA_VECTOR_CLONES
uint64_t VectorRow(int y) {
    constexpr int kSteps = 13000;
    Bytes a[8];
    for (int k = 0; k < 8; ++k) a[k] = Bytes{} + uint8_t(y * 8 + k);
    const Bytes step = Bytes{} + 3;
    // Compare-exchanges between neighbours, odd and even pairs in turn, each minimum then
    // stepped so the values keep moving; constant indices keep a[] in registers.
    auto exchange = [&](Bytes& lo, Bytes& hi) {
        const Bytes min = lo < hi ? lo : hi;
        hi = lo < hi ? hi : lo;
        lo = min + step;
    };
    for (int i = 0; i < kSteps; i += 2) {
        exchange(a[0], a[1]), exchange(a[2], a[3]), exchange(a[4], a[5]), exchange(a[6], a[7]);
        exchange(a[1], a[2]), exchange(a[3], a[4]), exchange(a[5], a[6]);
    }
    uint64_t sum = 0;
    for (const Bytes& v : a) sum += v[0] + v[31];
    return sum;
}

enum class CeilingWork { kScalar, kVector, kMemory };

void BM_Ceiling(benchmark::State& state, CeilingWork work) {
    const lumora::TNkDIB& photo = lumora::bench::Photo();
    const int rows = photo.Height();
    std::vector<uint64_t> words = Words(photo.BitsSize());
    const size_t perRow = words.size() / size_t(rows);  // the last row takes the rest
    std::vector<uint64_t> results(static_cast<size_t>(rows));
    lumora::SetEffectThreads(int(state.range(0)));
    for (auto _ : state) {
        if (work == CeilingWork::kMemory) {
            lumora::ParallelRows(0, rows, [&](int b, int e) {
                const size_t end = e == rows ? words.size() : size_t(e) * perRow;
                for (size_t i = size_t(b) * perRow; i < end; ++i) words[i] = ~words[i];
            }, int64_t(8 * perRow));
        } else {
            lumora::ParallelRows(0, rows, [&](int b, int e) {
                for (int y = b; y < e; ++y)
                    results[size_t(y)] = work == CeilingWork::kScalar ? ScalarRow(y) : VectorRow(y);
            }, 1 << 20);
        }
        benchmark::DoNotOptimize(results.data());
        benchmark::ClobberMemory();
    }
    lumora::SetEffectThreads(0);
}

BENCHMARK_CAPTURE(BM_Ceiling, scalar, CeilingWork::kScalar)->ArgName("threads")->Arg(1)->Arg(2)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Ceiling, vector, CeilingWork::kVector)->ArgName("threads")->Arg(1)->Arg(2)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Ceiling, memory, CeilingWork::kMemory)->ArgName("threads")->Arg(1)->Arg(2)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FloorCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    std::vector<const lumora::EffectEntry*> all;
    for (const lumora::EffectEntry& effect : lumora::EffectTable()) all.push_back(&effect);
    return lumora::bench::ButtonBenchMain(argc, argv, all, true);
}
