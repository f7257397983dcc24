// SPDX-License-Identifier: MIT
// Per-channel medians. Every channel value of a window is a byte, so the medians are
// computed with byte-wise min/max over whole vectors of channel values at once: a
// pixel's same-channel neighbour is 3 bytes away in a row of blue, green, red bytes.
//
// 3 x 3: each row's three same-channel neighbours are sorted once and shared by the
// three windows that contain them; the median of nine is then the median of (largest
// row minimum, median of row medians, smallest row maximum). The pass steps down
// several output rows at one place in the row, so the sorted rows stay in registers,
// and two vertically adjacent windows combine their two common rows once.
//
// 7 x 7: each row's seven horizontal neighbours are sorted once per band of rows and
// shared by the seven windows above and below. Vertically adjacent windows share most
// of their sorted rows, so four outputs are taken at once: their four common rows are
// merged first, keeping only the ranks that can still be a median, then each pair of
// outputs adds its two common rows, and each output its last one.
// All of it is fixed compare-exchange networks built and checked at compile time, so
// ties and repeated border pixels count exactly as in a plain selection.
//
// The 7 x 7 of the interior (FastMedian7, and up to three of them in a row) sweeps
// down bands of rows, taken by whichever thread is free; see SweepBand. Passes that
// filter its rows further take them a few at a time from Median7Rows instead.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "effects/aligned.h"
#include "effects/parallel.h"
#include "effects/rank.h"
#include "effects/rowpass.h"
#include "effects/vectorize.h"

namespace lumora {
namespace {

using detail::AlignedVector;
using detail::kPadBytes;
using detail::RawBytes;

// --- Compare-exchange networks -----------------------------------------------------

struct Exchange {
    int lo, hi;  // afterwards wire lo holds the minimum, wire hi the maximum
};

struct Network {
    std::array<Exchange, 256> ex{};
    int size = 0;
    constexpr void Add(int lo, int hi) { ex[size++] = {lo, hi}; }
};

// Batcher's odd-even merge of two sorted wire lists of any lengths; `out` receives
// the wires in ascending order.
constexpr void Merge(Network& net, const int* a, int na, const int* b, int nb, int* out) {
    if (na == 0 || nb == 0) {
        for (int i = 0; i < na; ++i) out[i] = a[i];
        for (int i = 0; i < nb; ++i) out[na + i] = b[i];
        return;
    }
    if (na == 1 && nb == 1) {
        net.Add(a[0], b[0]);
        out[0] = a[0];
        out[1] = b[0];
        return;
    }
    int ae[32] = {}, ao[32] = {}, be[32] = {}, bo[32] = {};
    int nae = 0, nao = 0, nbe = 0, nbo = 0;
    for (int i = 0; i < na; ++i) (i % 2 ? ao[nao++] : ae[nae++]) = a[i];
    for (int i = 0; i < nb; ++i) (i % 2 ? bo[nbo++] : be[nbe++]) = b[i];
    int v[64] = {}, w[64] = {};
    Merge(net, ae, nae, be, nbe, v);
    Merge(net, ao, nao, bo, nbo, w);
    const int nv = nae + nbe, nw = nao + nbo;
    int k = 0;
    out[k++] = v[0];
    for (int i = 0; i < nw || i + 1 < nv; ++i) {
        if (i < nw && i + 1 < nv) {
            net.Add(w[i], v[i + 1]);
            out[k++] = w[i];
            out[k++] = v[i + 1];
        } else if (i < nw) {
            out[k++] = w[i];
        } else {
            out[k++] = v[i + 1];
        }
    }
}

constexpr void Sort(Network& net, const int* wires, int n, int* out) {
    if (n <= 1) {
        if (n == 1) out[0] = wires[0];
        return;
    }
    int left[32] = {}, right[32] = {};
    Sort(net, wires, n / 2, left);
    Sort(net, wires + n / 2, n - n / 2, right);
    Merge(net, left, n / 2, right, n - n / 2, out);
}

// Runs a network on 0/1 values given as bits of `input`.
constexpr uint64_t RunBits(const Network& net, uint64_t input) {
    for (int i = 0; i < net.size; ++i) {
        const uint64_t lo = (input >> net.ex[i].lo) & 1, hi = (input >> net.ex[i].hi) & 1;
        input &= ~((uint64_t(1) << net.ex[i].lo) | (uint64_t(1) << net.ex[i].hi));
        input |= (lo & hi) << net.ex[i].lo | (lo | hi) << net.ex[i].hi;
    }
    return input;
}

// A sorting network with its output order.
template <int N>
struct Plan {
    Network net;
    std::array<int, N> order{};
};

constexpr Plan<7> SortSeven() {
    Plan<7> p;
    const int wires[7] = {0, 1, 2, 3, 4, 5, 6};
    Sort(p.net, wires, 7, p.order.data());
    return p;
}

// 0/1 principle: a network sorts every input iff it does so for all 0/1 inputs.
template <int N>
constexpr bool SortsAllBits(const Plan<N>& p) {
    for (unsigned in = 0; in < (1u << N); ++in) {
        const uint64_t out = RunBits(p.net, in);
        for (int i = 0; i + 1 < N; ++i)
            if (((out >> p.order[i]) & 1) > ((out >> p.order[i + 1]) & 1)) return false;
    }
    return true;
}

// A network that picks the values of ranks lo .. lo + K - 1 (0-based, ascending) from
// the union of L ascending lists, list i on the next sizes[i] wires.
template <int L, int K>
struct SelectPlan {
    Network net;
    std::array<int, L> sizes{};
    int lo = 0;
    std::array<int, K> out{};  // wires of the wanted ranks, ascending
};

template <int K, int L>
constexpr SelectPlan<L, K> SelectRanks(std::array<int, L> sizes, int lo) {
    SelectPlan<L, K> p;
    p.sizes = sizes;
    p.lo = lo;
    int hi = lo + K - 1;
    int lists[L][64] = {};
    int len[L] = {};
    int count = L, wire = 0;
    for (int i = 0; i < L; ++i) {
        len[i] = sizes[i];
        for (int k = 0; k < sizes[i]; ++k) lists[i][k] = wire++;
    }
    // Drops values that cannot reach the wanted ranks: value j of a list has at least j
    // values below it and at most j + (values in the other lists).
    auto trim = [&] {
        int total = 0, dropped = 0;
        for (int i = 0; i < count; ++i) total += len[i];
        for (int i = 0; i < count; ++i) {
            const int below = std::clamp(lo - (total - len[i]), 0, len[i]);
            const int keep = std::min(len[i], hi + 1) - below;
            for (int k = 0; k < keep; ++k) lists[i][k] = lists[i][below + k];
            len[i] = keep;
            dropped += below;
        }
        lo -= dropped;
        hi -= dropped;
    };
    trim();
    while (count > 1) {
        // Merge the two shortest lists.
        int a = 0;
        for (int i = 1; i < count; ++i)
            if (len[i] < len[a]) a = i;
        int b = a == 0 ? 1 : 0;
        for (int i = 0; i < count; ++i)
            if (i != a && len[i] < len[b]) b = i;
        int merged[64] = {};
        Merge(p.net, lists[a], len[a], lists[b], len[b], merged);
        len[a] += len[b];
        for (int k = 0; k < len[a]; ++k) lists[a][k] = merged[k];
        --count;
        for (int k = 0; k < len[count]; ++k) lists[b][k] = lists[count][k];
        len[b] = len[count];
        trim();
    }
    for (int k = 0; k < K; ++k) p.out[k] = lists[0][lo + k];
    return p;
}

// 0/1 principle again: for every choice of ascending 0/1 lists (zeros first), rank r
// must come out 0 exactly when r is below the number of zeros. The cases run 64 at a
// time, one per bit, where min and max are AND and OR.
template <int L, int K>
constexpr bool SelectsAllBits(const SelectPlan<L, K>& p) {
    int cases = 1;
    for (int n : p.sizes) cases *= n + 1;
    for (int c0 = 0; c0 < cases; c0 += 64) {
        uint64_t wires[64] = {}, expected[K] = {};
        for (int c = c0; c < std::min(cases, c0 + 64); ++c) {
            const uint64_t bit = uint64_t(1) << (c - c0);
            int wire = 0, zeros = 0;
            for (int i = 0, rest = c; i < L; ++i) {
                const int z = rest % (p.sizes[i] + 1);
                rest /= p.sizes[i] + 1;
                for (int k = z; k < p.sizes[i]; ++k) wires[wire + k] |= bit;
                wire += p.sizes[i];
                zeros += z;
            }
            for (int k = 0; k < K; ++k)
                if (p.lo + k >= zeros) expected[k] |= bit;
        }
        for (int i = 0; i < p.net.size; ++i) {
            const Exchange e = p.net.ex[i];
            const uint64_t lo = wires[e.lo], hi = wires[e.hi];
            wires[e.lo] = lo & hi;
            wires[e.hi] = lo | hi;
        }
        for (int k = 0; k < K; ++k)
            if (wires[p.out[k]] != expected[k]) return false;
    }
    return true;
}

constexpr Plan<7> kSort7 = SortSeven();
static_assert(SortsAllBits(kSort7));

// A 7 x 7 window is seven sorted rows of seven; its median is rank 24 of 49. Four
// vertically adjacent outputs share four rows (the core): of those 28 values only ranks
// 3 .. 24 can still be a median, since 21 values lie outside. Each pair of outputs adds
// two more shared rows, after which ranks 17 .. 24 of the 42 remain candidates; each
// output then adds its last row and takes rank 7 of the 15.
constexpr auto kCore = SelectRanks<22, 4>({7, 7, 7, 7}, 3);
constexpr auto kPair = SelectRanks<8, 3>({22, 7, 7}, 17 - 3);
constexpr auto kLast = SelectRanks<1, 2>({8, 7}, 24 - 17);
static_assert(SelectsAllBits(kCore));
static_assert(SelectsAllBits(kPair));
static_assert(SelectsAllBits(kLast));

// Two sorted rows merged (used where pairs of rows are merged first, see below).
constexpr auto kMergeRows = SelectRanks<14, 2>({7, 7}, 0);
static_assert(SelectsAllBits(kMergeRows));

#ifdef __wasm_simd128__
// The values of ranks lo .. lo + K - 1 (K a power of two) of two ascending lists, na
// values on wires 0 .. and nb on the next, ascending. The lo + K smallest of both are
// min(a[i], b[lo + K - 1 - i]) for every i, a bitonic sequence (rising, then falling);
// halving it, each time keeping the larger of the values half its length apart, leaves
// its K largest, still bitonic, which Batcher's bitonic sorter orders. Far fewer
// exchanges than a merge when few ranks are wanted.
template <int K>
constexpr SelectPlan<2, K> BitonicRanks(int na, int nb, int lo) {
    SelectPlan<2, K> p;
    p.sizes = {na, nb};
    p.lo = lo;
    const int k = lo + K;
    int seq[64] = {};  // wires; -1 stands for a value below all others
    int len = 1;
    while (len < k) len *= 2;
    for (int i = 0; i < len; ++i) {
        const int j = k - 1 - i;  // b's partner of a[i]
        if (i >= k) {
            seq[i] = -1;
        } else if (i >= na) {
            seq[i] = na + j;
        } else if (j >= nb) {
            seq[i] = i;
        } else {
            p.net.Add(i, na + j);  // the minimum stays on a's wire
            seq[i] = i;
        }
    }
    for (; len > K; len /= 2) {
        for (int i = 0; i < len / 2; ++i) {
            const int x = seq[i], y = seq[i + len / 2];
            if (x >= 0 && y >= 0) p.net.Add(x, y);  // the maximum on y's wire
            seq[i] = y >= 0 ? y : x;
        }
    }
    for (int h = K / 2; h >= 1; h /= 2)
        for (int i = 0; i < K; ++i)
            if ((i & h) == 0) p.net.Add(seq[i], seq[i + h]);
    for (int i = 0; i < K; ++i) p.out[i] = seq[i];
    return p;
}

// The value of rank r of two ascending lists (na on wires 0 .., nb on the next): the
// least, over every way of taking r + 1 values as i from the first list and the rest
// from the second, of the larger of the last value taken from each.
constexpr SelectPlan<2, 1> SplitRank(int na, int nb, int r) {
    SelectPlan<2, 1> p;
    p.sizes = {na, nb};
    p.lo = r;
    int least = -1;
    for (int i = 0; i <= na; ++i) {
        const int j = r + 1 - i;
        if (j < 0 || j > nb) continue;
        int top = i == 0 ? na + j - 1 : i - 1;
        if (i > 0 && j > 0) {
            p.net.Add(i - 1, na + j - 1);  // the maximum on the second list's wire
            top = na + j - 1;
        }
        if (least >= 0) p.net.Add(least, top);  // the minimum stays on least's wire
        else least = top;
    }
    p.out[0] = least;
    return p;
}

// In WebAssembly the networks above keep too many 16-byte values live and the browser's
// compiler spills them; selections from two lists need far fewer exchanges. Rows r and
// r + 1 (r odd) are merged into one sorted list of 14 once per band, which serves both
// the core of four outputs and the pair that adds them; the core is then ranks 3 .. 24
// of two such lists, each pair takes ranks 14 .. 21 of the core and one list, and each
// output rank 7 of those 8 and its last row.
constexpr auto kCoreOfTwo = SelectRanks<22, 2>({14, 14}, 3);
constexpr auto kPairOfTwo = BitonicRanks<8>(22, 14, 17 - 3);
constexpr auto kLastOfTwo = SplitRank(8, 7, 24 - 17);
static_assert(SelectsAllBits(kCoreOfTwo));
static_assert(SelectsAllBits(kPairOfTwo));
static_assert(SelectsAllBits(kLastOfTwo));
#endif

// --- Vectors of 32 channel bytes ---------------------------------------------------

// The helpers below are always inlined, so no vector crosses a call boundary.
#pragma GCC diagnostic ignored "-Wpsabi"
#ifdef __wasm_simd128__
// WebAssembly has 16-byte vectors only: 32-byte ones are two each, which doubles the
// values the networks keep live, and the browser's compiler then spills most of them to
// the stack between the byte min/max. One native vector's worth keeps half as many live.
typedef uint8_t Bytes __attribute__((vector_size(16)));
constexpr int kLanes = 16;
#else
typedef uint8_t Bytes __attribute__((vector_size(32)));
constexpr int kLanes = 32;
#endif

#define LUMORA_INLINE inline __attribute__((always_inline))

LUMORA_INLINE Bytes Load(const uint8_t* p) {
    Bytes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
LUMORA_INLINE void Store(uint8_t* p, const Bytes& v) { std::memcpy(p, &v, sizeof v); }
LUMORA_INLINE Bytes Min(const Bytes& a, const Bytes& b) { return a < b ? a : b; }
LUMORA_INLINE Bytes Max(const Bytes& a, const Bytes& b) { return a < b ? b : a; }

// f(std::integral_constant<int, k>) for k = 0 .. N - 1, so array indices are constants and
// the arrays of vectors live in registers rather than on the stack.
template <int N, class F, size_t... I>
LUMORA_INLINE void ForEachIndex(F&& f, std::index_sequence<I...>) {
    (f(std::integral_constant<int, int(I)>()), ...);
}
template <int N, class F>
LUMORA_INLINE void ForEach(F&& f) {
    ForEachIndex<N>(f, std::make_index_sequence<N>());
}

// The plan itself is the template argument (not its network): clang before 18 takes no
// reference to a subobject there.
template <const auto& P, size_t... I>
LUMORA_INLINE void Apply(Bytes* w, std::index_sequence<I...>) {
    constexpr const Network& Net = P.net;
    ((void)[&] {
        const Bytes lo = w[Net.ex[I].lo], hi = w[Net.ex[I].hi];
        w[Net.ex[I].lo] = Min(lo, hi);
        w[Net.ex[I].hi] = Max(lo, hi);
    }(), ...);
}

template <const auto& P>
LUMORA_INLINE void Run(Bytes* w) {
    constexpr int size = P.net.size;
    Apply<P>(w, std::make_index_sequence<size>());
}

// Rows of a 7 x 7 median per pass step. The step goes along its rows one vector at a
// time, sorting its input rows at that vector and then making its outputs there. Small
// steps (14 input and 8 output rows in flight) measured 30-40 % faster than 16 rows
// sorted over 128 bytes at a time, although they sort 1.75 instead of 1.375 input rows
// per output row: the larger steps lost more to cache misses than the sorting saved.
// In WebAssembly, where a step does half the bytes, 16 rows (22 sorted and 10 merged
// pairs of them per vector) measured 5-10 % faster than 8.
#ifdef __wasm_simd128__
constexpr int kBandRows = 16;
#else
constexpr int kBandRows = 8;
#endif
constexpr int kPlane = kLanes;  // one sorted plane: the seven ranks of one vector position
constexpr int kWindowRows = kBandRows + 6;
static_assert(kBandRows - 4 + 10 <= kWindowRows, "the last four outputs read ten sorted rows");

// In WebAssembly the merged pairs of rows r, r + 1 for odd r up to kBandRows + 3 (the
// last pair's list) have planes of their own, after the sorted rows.
#ifdef __wasm_simd128__
constexpr int kMergedLists = kBandRows / 2 + 2;
#else
constexpr int kMergedLists = 0;
#endif

struct Median7Scratch {
    explicit Median7Scratch(int width)
        : n(3 * width), sorted(size_t(kWindowRows) * 7 * kPlane + size_t(kMergedLists) * 14 * kPlane, 0),
          lines(kBandRows * (size_t(n) + kLanes)) {}
    int n;
    AlignedVector<uint8_t> sorted;  // planes of whole vectors
    RawBytes lines;
    uint8_t* Sorted(int row) { return sorted.data() + size_t(row) * 7 * kPlane; }
    // Spare output rows, with room for a whole vector past the end.
    uint8_t* Line(int j) { return lines.get() + size_t(j) * (size_t(n) + kLanes); }
};

LUMORA_INLINE void LoadSorted(const uint8_t* planes, Bytes* w) {
    ForEach<7>([&](auto k) { w[k] = Load(planes + k * kPlane); });
}

#ifndef __wasm_simd128__
// The median of one window from its pair core (ranks 17 .. 24 of 42) and its last row.
LUMORA_INLINE Bytes LastRow(const Bytes* pair, const uint8_t* planes) {
    Bytes w[15];
    ForEach<8>([&](auto k) { w[k] = pair[kPair.out[k]]; });
    LoadSorted(planes, w + 8);
    Run<kLast>(w);
    return w[kLast.out[0]];
}

// Two outputs sharing the core and the rows `a`, `b`; `first` and `second` are the
// rows only their own window has.
LUMORA_INLINE void PairOfRows(const Bytes* core, const uint8_t* a, const uint8_t* b, const uint8_t* first,
                              const uint8_t* second, uint8_t* out0, uint8_t* out1) {
    Bytes w[36];
    ForEach<22>([&](auto k) { w[k] = core[kCore.out[k]]; });
    LoadSorted(a, w + 22);
    LoadSorted(b, w + 29);
    Run<kPair>(w);
    Store(out0, LastRow(w, first));
    Store(out1, LastRow(w, second));
}
#else
// The same from two-list selections: the pair's candidates (ranks 14 .. 21 of the core
// and the merged rows at `merged`), then each window's median from them and its last row.
LUMORA_INLINE Bytes LastOfTwo(const Bytes* pair, const uint8_t* planes) {
    Bytes w[15];
    ForEach<8>([&](auto k) { w[k] = pair[kPairOfTwo.out[k]]; });
    LoadSorted(planes, w + 8);
    Run<kLastOfTwo>(w);
    return w[kLastOfTwo.out[0]];
}

LUMORA_INLINE void PairOfTwo(const Bytes* core, const uint8_t* merged, const uint8_t* first,
                             const uint8_t* second, uint8_t* out0, uint8_t* out1) {
    Bytes w[36];
    ForEach<22>([&](auto k) { w[k] = core[kCoreOfTwo.out[k]]; });
    ForEach<14>([&](auto k) { w[22 + k] = Load(merged + k * kPlane); });
    Run<kPairOfTwo>(w);
    Store(out0, LastOfTwo(w, first));
    Store(out1, LastOfTwo(w, second));
}
#endif

// 7 x 7 medians of `count` <= kBandRows output rows, bytes [x0, x1) of each; rows[k]
// is input row y - 3 + k (k < count + 6) at its pixel 0, read in bytes [x0 - 9, x1 + 9),
// and dst[j] receives output row y + j. A stretch shorter than one vector goes to the
// spare lines instead (dst null); its rows are then read a vector further.
LUMORA_VECTOR_CLONES
void Median7Band(const uint8_t* const* rows, int count, uint8_t* const* dst, Median7Scratch& m, int x0, int x1) {
    const int inputs = count + 6;
    static_assert(kBandRows % 4 == 0);
    uint8_t* out[kBandRows];
    for (int j = 0; j < kBandRows; ++j) out[j] = dst && j < count ? dst[j] : m.Line(j);
    const bool shortRow = x1 - x0 < kLanes;
    uint8_t* const sorted = m.Sorted(0);
    // Input row r's seven same-channel neighbours (byte offsets -9 .. 9) at `at`, sorted.
    // The helpers are inlined: a lambda would not be built for the clone's instructions.
    auto sortRow = [&](int r, int at) __attribute__((always_inline)) {
        uint8_t* const planes = sorted + size_t(r) * 7 * kPlane;
        const uint8_t* const src = rows[r] + at - 9;
        // Fourteen rows are read side by side, more than the processor's own prefetching
        // follows here: asking for the lines a few vectors ahead measured 5-15 % faster.
        __builtin_prefetch(src + 128);
        Bytes w[7];
        ForEach<7>([&](auto k) { w[k] = Load(src + 3 * k); });
        Run<kSort7>(w);
        ForEach<7>([&](auto k) { Store(planes + k * kPlane, w[kSort7.order[k]]); });
    };
    // Output rows t .. t + 3 at `at`. The outputs past `count` land in spare lines, and
    // their windows read whatever the sorted rows past the last input hold.
#ifndef __wasm_simd128__
    auto fourRows = [&](int t, int at) __attribute__((always_inline)) {
        const uint8_t* const base = sorted + size_t(t) * 7 * kPlane;
        auto s = [base](int k) { return base + k * 7 * kPlane; };
        Bytes core[28];
        ForEach<4>([&](auto k) { LoadSorted(s(3 + k), core + 7 * k); });
        Run<kCore>(core);
        PairOfRows(core, s(1), s(2), s(0), s(7), out[t] + at, out[t + 1] + at);
        PairOfRows(core, s(7), s(8), s(2), s(9), out[t + 2] + at, out[t + 3] + at);
    };
#else
    // Rows r and r + 1 (r odd) merged; consecutive pairs' lists lie one after the other.
    uint8_t* const merged = sorted + size_t(kWindowRows) * 7 * kPlane;
    auto pairOf = [merged](int r) { return merged + size_t(r / 2) * 14 * kPlane; };
    auto mergeRows = [&](int r) __attribute__((always_inline)) {
        const uint8_t* const rows2 = sorted + size_t(r) * 7 * kPlane;
        Bytes w[14];
        ForEach<14>([&](auto k) { w[k] = Load(rows2 + k * kPlane); });
        Run<kMergeRows>(w);
        uint8_t* const planes = pairOf(r);
        ForEach<14>([&](auto k) { Store(planes + k * kPlane, w[kMergeRows.out[k]]); });
    };
    auto fourRows = [&](int t, int at) __attribute__((always_inline)) {
        const uint8_t* const base = sorted + size_t(t) * 7 * kPlane;
        auto s = [base](int k) { return base + k * 7 * kPlane; };
        const uint8_t* const two = pairOf(t + 3);  // rows t + 3 .. t + 6 as two lists
        Bytes core[28];
        ForEach<28>([&](auto k) { core[k] = Load(two + k * kPlane); });
        Run<kCoreOfTwo>(core);
        PairOfTwo(core, pairOf(t + 1), s(0), s(7), out[t] + at, out[t + 1] + at);
        PairOfTwo(core, pairOf(t + 7), s(2), s(9), out[t + 2] + at, out[t + 3] + at);
    };
#endif
    // The last vector ends at the row's end, overlapping the one before, so no store
    // passes the row.
    for (int a0 = x0; a0 < x1; a0 += kLanes) {
        const int at = shortRow ? a0 : std::min(a0, x1 - kLanes);
        for (int r = 0; r < inputs; ++r) sortRow(r, at);
#ifdef __wasm_simd128__
        for (int r = 1; r < (count + 3) / 4 * 4 + 4; r += 2) mergeRows(r);
#endif
        for (int t = 0; t < count; t += 4) fourRows(t, at);
    }
}

// One output row of n bytes from rows[0 .. 2], each read in bytes [-3, n + 3); lo, mid
// and hi hold n + 6 bytes of sorted columns. Plain loops, for any n.
LUMORA_VECTOR_CLONES
void Median3Row(const uint8_t* const* rows, uint8_t* __restrict lo, uint8_t* __restrict mid,
                uint8_t* __restrict hi, uint8_t* __restrict out, int n) {
    // Sorted columns at positions -3 .. n + 2, stored from index 0.
    const uint8_t *__restrict r0 = rows[0] - 3, *__restrict r1 = rows[1] - 3, *__restrict r2 = rows[2] - 3;
    for (int i = 0; i < n + 6; ++i) {
        const uint8_t a = r0[i], b = r1[i], c = r2[i];
        const uint8_t mn = a < b ? a : b, mx = a < b ? b : a;
        lo[i] = mn < c ? mn : c;
        hi[i] = mx < c ? c : mx;
        const uint8_t t = mx < c ? mx : c;
        mid[i] = mn < t ? t : mn;
    }
    for (int i = 0; i < n; ++i) {
        uint8_t l = lo[i] < lo[i + 3] ? lo[i + 3] : lo[i];
        l = l < lo[i + 6] ? lo[i + 6] : l;
        uint8_t h = hi[i] < hi[i + 3] ? hi[i] : hi[i + 3];
        h = h < hi[i + 6] ? h : hi[i + 6];
        const uint8_t a = mid[i], b = mid[i + 3], c = mid[i + 6];
        const uint8_t mn = a < b ? a : b, mx = a < b ? b : a;
        const uint8_t t = mx < c ? mx : c;
        const uint8_t m = mn < t ? t : mn;
        // Median of l, m, h.
        const uint8_t mn2 = l < m ? l : m, mx2 = l < m ? m : l;
        const uint8_t t2 = mx2 < h ? mx2 : h;
        out[i] = mn2 < t2 ? t2 : mn2;
    }
}

// The values at bytes x - 3, x and x + 3 of a row (a channel value and its two
// same-channel neighbours), sorted, for the 32 bytes from p = row + x on.
struct Sorted3 {
    Bytes lo, mid, hi;
};

LUMORA_INLINE Sorted3 SortAcross(const uint8_t* p) {
    const Bytes a = Load(p - 3), b = Load(p), c = Load(p + 3);
    const Bytes mn = Min(a, b), mx = Max(a, b);
    return {Min(mn, c), Max(mn, Min(mx, c)), Max(mx, c)};
}

// The median of nine, from its three rows sorted, is the median of the largest row
// minimum, the median of the row medians and the smallest row maximum. Windows of two
// vertically adjacent outputs share their rows b and c, which are combined once.
struct SharedRows {
    Bytes lo, hi, midMin, midMax;
    LUMORA_INLINE SharedRows(const Sorted3& b, const Sorted3& c)
        : lo(Max(b.lo, c.lo)), hi(Min(b.hi, c.hi)), midMin(Min(b.mid, c.mid)), midMax(Max(b.mid, c.mid)) {}
    LUMORA_INLINE Bytes MedianWith(const Sorted3& a) const {
        const Bytes l = Max(lo, a.lo), h = Min(hi, a.hi), m = Max(midMin, Min(midMax, a.mid));
        return Max(Min(l, m), Min(Max(l, m), h));
    }
};

// Output rows j < count (count <= kMedian3Tile) of n >= kLanes bytes from rows[j .. j + 2],
// each read in bytes [-3, n + 3). The steps go down all rows at one place in the row, so
// each input row is sorted across once and kept in registers for the windows below it;
// nothing goes through scratch memory.
constexpr int kMedian3Tile = 8;

LUMORA_VECTOR_CLONES
void Median3Tile(const uint8_t* const* rows, uint8_t* const* out, int count, int n) {
    // Local copies: byte stores could alias the caller's pointer arrays, not these.
    const uint8_t* r[kMedian3Tile + 2];
    uint8_t* o[kMedian3Tile];
    for (int k = 0; k < count + 2; ++k) r[k] = rows[k];
    for (int j = 0; j < count; ++j) o[j] = out[j];
    for (int x0 = 0; x0 < n; x0 += kLanes) {
        const int x = std::min(x0, n - kLanes);
        Sorted3 a = SortAcross(r[0] + x), b = SortAcross(r[1] + x);
        int j = 0;
        for (; j + 2 <= count; j += 2) {
            const Sorted3 c = SortAcross(r[j + 2] + x), d = SortAcross(r[j + 3] + x);
            const SharedRows bc(b, c);
            Store(o[j] + x, bc.MedianWith(a));
            Store(o[j + 1] + x, bc.MedianWith(d));
            a = c;
            b = d;
        }
        if (j < count) Store(o[j] + x, SharedRows(b, SortAcross(r[j + 2] + x)).MedianWith(a));
    }
}

// 7 x 7 medians of rows [yFirst, yLast), bytes [xFirst, xLast) of each row written.
void RunMedian7(TNkDIB& image, int yFirst, int yLast, int xFirst, int xLast) {
    const int width = image.Width();
    auto makeWorker = [&] {
        return [m = Median7Scratch(width), xFirst, xLast](const uint8_t* const* rows, uint8_t* const* out, int,
                                                          int count, bool) mutable {
            // Rows shorter than one vector go through the spare lines.
            const bool direct = m.n >= kLanes;
            Median7Band(rows, count, direct ? out : nullptr, m, 0, m.n);
            for (int j = 0; j < count; ++j) {
                // Outside [xFirst, xLast) the row keeps its own values.
                const uint8_t* own = rows[j + 3];
                if (!direct) std::memcpy(out[j] + xFirst, m.Line(j) + xFirst, size_t(xLast - xFirst));
                std::memcpy(out[j], own, size_t(xFirst));
                std::memcpy(out[j] + xLast, own + xLast, size_t(m.n - xLast));
            }
        };
    };
    detail::RunTilePass(image, 3, 3, kBandRows, yFirst, yLast, makeWorker, 10);
}


// --- Repeated 7 x 7 medians of the interior in one sweep ---------------------------
//
// Pass s of row r reads rows r - 3 .. r + 3 of pass s - 1 (pass 0 is the picture), and
// the frame three pixels wide is the picture's in every pass. Going down a band, each
// pass but the last keeps its newest rows in a ring, so rows travel between passes in
// cache and only the last pass writes the picture. In place, the rows the first pass
// reads always lie below those the last pass has written, except with one pass, which
// writes through spare lines and keeps the three rows the next step still reads.

constexpr int kMaxPasses = 3;
constexpr int kRingRows = 32;  // at least 16 new rows and the 6 + 6 the next pass reads around them
constexpr int kFrameBytes = 9;
constexpr int kSweepTile = 2048;  // bytes of a row per column tile

struct Sweep {
    int width, height, n, passes;
    size_t stride;
    bool fresh;
    const uint8_t* source;
    uint8_t* bits;
};

// Original rows of other bands that a band reads, copied before any band writes.
struct SweepHalo {
    std::vector<int> rows;
    std::vector<uint8_t> data;
    const uint8_t* Find(int r, int n) const {
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i] == r) return data.data() + size_t(n) * i;
        return nullptr;
    }
};

// A band's scratch: the rings of the passes between the first and the last, and the
// rows a single pass in place keeps.
struct SweepScratch {
    SweepScratch(int width, int passes)
        : width(width), passes(passes), m(width), ring(size_t(passes - 1) * kRingRows * 3 * width),
          saved(size_t(9) * width) {}
    int width, passes;
    Median7Scratch m;
    RawBytes ring, saved;
};

// Scratch kept from one sweep for the next, a few at a time: fresh memory costs a page
// fault on every page's first touch, which for these sizes is a good part of a band.
class SweepScratchPool {
public:
    std::unique_ptr<SweepScratch> Take(int width, int passes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = free_.begin(); it != free_.end(); ++it) {
                if ((*it)->width == width && (*it)->passes >= passes) {
                    std::unique_ptr<SweepScratch> taken = std::move(*it);
                    free_.erase(it);
                    return taken;
                }
            }
        }
        return std::make_unique<SweepScratch>(width, passes);
    }
    void Give(std::unique_ptr<SweepScratch> scratch) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(std::move(scratch));
        if (free_.size() > kKept) free_.erase(free_.begin());
    }

private:
    static constexpr size_t kKept = 4;
    std::mutex mutex_;
    std::vector<std::unique_ptr<SweepScratch>> free_;
};

SweepScratchPool& ScratchPool() {
    static SweepScratchPool pool;
    return pool;
}

// The sweep over output rows [b, e) of the last pass.
void SweepBand(const Sweep& sw, int b, int e, const SweepHalo& halo, SweepScratch& scratch) {
    const int h = sw.height, n = sw.n, last = sw.passes;
    const int x0 = kFrameBytes, x1 = n - kFrameBytes;
    const bool inPlace = !sw.fresh;
    const bool throughLines = inPlace && last == 1;
    Median7Scratch& m = scratch.m;
    const RawBytes &ring = scratch.ring, &saved = scratch.saved;
    int savedRow[3] = {-1, -1, -1};

    auto original = [&](int r) -> const uint8_t* {
        if (sw.fresh) return sw.source + sw.stride * r;
        if (r >= 3 && r < h - 3) {
            if (r < b || r >= e) return halo.Find(r, n);
            if (savedRow[r % 3] == r) return saved.get() + size_t(n) * (r % 3);
        }
        return sw.bits + sw.stride * r;
    };
    auto ringRow = [&](int s, int r) { return ring.get() + (size_t(s - 1) * kRingRows + r % kRingRows) * n; };
    // Row r of pass s.
    auto row = [&](int s, int r) -> const uint8_t* {
        return s == 0 || r < 3 || r >= h - 3 ? original(r) : ringRow(s, r);
    };

    // Reading shared pixels, passes with rings go down the band one column tile at a
    // time, so the rows between passes stay in the second-level cache; each pass
    // reaches 9 bytes further to each side than the next. In place, a tile would
    // overwrite pixels the next one reads, so the tile is the whole row.
    const bool tiled = sw.fresh && last > 1;
    for (int xa = x0, xb; xa < x1; xa = xb) {
        xb = !tiled || x1 - xa < kSweepTile + kLanes ? x1 : xa + kSweepTile;
        int next[kMaxPasses + 1];
        for (int s = 1; s <= last; ++s) next[s] = std::max(3, b - 3 * (last - s));
        for (int y = b; y < e; y += kBandRows) {
            const int count = std::min(kBandRows, e - y);
            for (int s = 1; s <= last; ++s) {
                const int target = std::min(y + count + 3 * (last - s), h - 3);
                const int reach = kFrameBytes * (last - s);
                const int xs = std::max(x0, xa - reach), xe = std::min(x1, xb + reach);
                while (next[s] < target) {
                    const int r0 = next[s], c = std::min(kBandRows, target - r0);
                    next[s] += c;
                    const uint8_t* in[kBandRows + 6];
                    uint8_t* out[kBandRows];
                    for (int k = 0; k < c + 6; ++k) in[k] = row(s - 1, r0 - 3 + k);
                    if (s < last) {
                        for (int j = 0; j < c; ++j) {
                            out[j] = ringRow(s, r0 + j);
                            // The frame of every pass is the picture's.
                            const uint8_t* own = original(r0 + j);
                            if (xs == x0) std::memcpy(out[j], own, x0);
                            if (xe == x1) std::memcpy(out[j] + x1, own + x1, size_t(n - x1));
                        }
                        Median7Band(in, c, out, m, xs, xe);
                    } else if (!throughLines) {
                        for (int j = 0; j < c; ++j) out[j] = sw.bits + sw.stride * (r0 + j);
                        Median7Band(in, c, out, m, xa, xb);
                        if (sw.fresh) {
                            for (int j = 0; j < c; ++j) {
                                const uint8_t* own = original(r0 + j);
                                if (xa == x0) std::memcpy(out[j], own, x0);
                                if (xb == x1) std::memcpy(out[j] + x1, own + x1, size_t(n - x1));
                            }
                        }
                    } else {
                        Median7Band(in, c, nullptr, m, x0, x1);
                        // The next step reads the last three of these rows as they were.
                        for (int r = std::max(r0, r0 + c - 3); r < r0 + c; ++r) {
                            std::memcpy(saved.get() + size_t(n) * (r % 3), sw.bits + sw.stride * r, size_t(n));
                            savedRow[r % 3] = r;
                        }
                        for (int j = 0; j < c; ++j)
                            std::memcpy(sw.bits + sw.stride * (r0 + j) + x0, m.Line(j) + x0, size_t(x1 - x0));
                    }
                }
            }
        }
    }
}

// FastMedian7 `passes` times over a picture at least kFrameBytes + kLanes + kFrameBytes
// bytes wide and 7 rows high.
void SweepMedian7(TNkDIB& image, int passes) {
    const int w = image.Width(), h = image.Height();
    detail::PassPixels pixels(image);
    const Sweep sw{w, h, 3 * w, passes, image.Stride(), pixels.fresh, pixels.source, pixels.bits};
    const int yFirst = 3, yLast = h - 3, rows = yLast - yFirst;
    if (sw.fresh) {
        // Rows the sweep does not write, and the padding at the end of each row.
        for (int y = 0; y < h; ++y) {
            if (y < yFirst || y >= yLast) {
                std::memcpy(sw.bits + sw.stride * y, sw.source + sw.stride * y, sw.stride);
            } else if (sw.stride > size_t(sw.n)) {
                std::memcpy(sw.bits + sw.stride * y + sw.n, sw.source + sw.stride * y + sw.n, sw.stride - sw.n);
            }
        }
    }
    // Bands taken by whoever is free, shrinking towards the end, so a thread that the
    // system pauses or slows holds back little. A band's first step also makes the rows
    // above it in every pass but the last.
    const long long work = (long long)rows * w * 10 * passes;
    const int threads = int(std::clamp<long long>(std::min<long long>(EffectThreads(), work >> 17), 1, rows));
    const std::vector<int> begin = ShrinkingBands(yFirst, yLast, threads, MinBandRows(rows, threads, 4 * kBandRows));
    const int bands = int(begin.size()) - 1;
    std::vector<SweepHalo> halos(bands);
    if (bands > 1 && !sw.fresh) {
        const int reach = 3 * passes;
        for (int i = 0; i < bands; ++i) {
            SweepHalo& halo = halos[i];
            auto add = [&](int r) {
                if (r < yFirst || r >= yLast || (r >= begin[i] && r < begin[i + 1])) return;
                halo.rows.push_back(r);
                halo.data.insert(halo.data.end(), sw.bits + sw.stride * r, sw.bits + sw.stride * r + sw.n);
            };
            for (int r = begin[i] - reach; r < begin[i]; ++r) add(r);
            for (int r = begin[i + 1]; r < begin[i + 1] + reach; ++r) add(r);
        }
    }
    try {
        std::vector<std::unique_ptr<SweepScratch>> scratch(threads);
        ParallelTasks(bands, threads, [&](int worker, int band) {
            if (!scratch[worker]) scratch[worker] = ScratchPool().Take(w, passes);
            SweepBand(sw, begin[band], begin[band + 1], halos[band], *scratch[worker]);
        });
        for (auto& s : scratch) {
            if (s) ScratchPool().Give(std::move(s));
        }
    } catch (...) {
        // A failed sweep must not leave half-written fresh storage behind.
        if (sw.fresh) image = pixels.original;
        throw;
    }
}

}  // namespace

namespace detail {

void Median3Rows::Run(const uint8_t* const* rows, uint8_t* const* out, int count, bool padded) const {
    const int n = n_;
    for (int j0 = 0; j0 < count; j0 += kMedian3Tile) {
        const int c = std::min(kMedian3Tile, count - j0);
        const uint8_t* const* in = rows + j0;
        // Bytes [from, to) of the output rows from rows r, written from dst[j] on.
        auto run = [&](const uint8_t* const* r, int from, int to, uint8_t* const* dst) {
            const uint8_t* at[kMedian3Tile + 2];
            uint8_t* o[kMedian3Tile];
            for (int k = 0; k < c + 2; ++k) at[k] = r[k] + from;
            for (int j = 0; j < c; ++j) o[j] = dst[j];
            const int len = to - from;
            if (len >= kLanes) return Median3Tile(at, o, c, len);
            uint8_t lo[kLanes + 6], mid[kLanes + 6], hi[kLanes + 6];
            for (int j = 0; j < c; ++j) Median3Row(at + j, lo, mid, hi, o[j], len);
        };
        uint8_t* dst[kMedian3Tile];
        for (int j = 0; j < c; ++j) dst[j] = out[j0 + j];
        if (padded) {
            run(in, 0, n, dst);
            continue;
        }
        // Straight from the rows, all but the first and last pixel, whose
        // neighbourhoods come from short padded copies of the first and last `edge`
        // bytes, a whole vector where the row allows; the bytes past those pixels
        // come out again as they did from the rows themselves.
        uint8_t* inner[kMedian3Tile];
        for (int j = 0; j < c; ++j) inner[j] = dst[j] + 3;
        run(in, 3, n - 3, inner);
        const int edge = n >= kLanes + 6 ? kLanes : 3;
        uint8_t left[kMedian3Tile + 2][kLanes + 6], right[kMedian3Tile + 2][kLanes + 6];
        const uint8_t *l[kMedian3Tile + 2], *rt[kMedian3Tile + 2];
        for (int k = 0; k < c + 2; ++k) {
            std::memcpy(left[k], in[k], 3);
            std::memcpy(left[k] + 3, in[k], size_t(edge) + 3);
            std::memcpy(right[k], in[k] + n - edge - 3, size_t(edge) + 3);
            std::memcpy(right[k] + edge + 3, in[k] + n - 3, 3);
            l[k] = left[k];
            rt[k] = right[k];
        }
        uint8_t* ends[kMedian3Tile];
        for (int j = 0; j < c; ++j) ends[j] = dst[j] + n - edge;
        run(l, 3, 3 + edge, dst);
        run(rt, 3, 3 + edge, ends);
    }
}

static_assert(Median7Rows::kMaxRows == kBandRows);

struct Median7Rows::Scratch : Median7Scratch {
    using Median7Scratch::Median7Scratch;
};

Median7Rows::Median7Rows(int width) : scratch_(std::make_unique<Scratch>(width)) {}
Median7Rows::Median7Rows(Median7Rows&&) noexcept = default;
Median7Rows::~Median7Rows() = default;

bool Median7Rows::ReadsOnlyRows(int width) { return 3 * width - 2 * kFrameBytes >= kLanes; }

void Median7Rows::Run(const uint8_t* const* rows, uint8_t* const* out, int count) {
    Median7Scratch& m = *scratch_;
    const int x0 = kFrameBytes, x1 = m.n - kFrameBytes;
    if (ReadsOnlyRows(m.n / 3)) return Median7Band(rows, count, out, m, x0, x1);
    // Rows shorter than one vector go through the spare lines.
    Median7Band(rows, count, nullptr, m, x0, x1);
    for (int j = 0; j < count; ++j) std::memcpy(out[j] + x0, m.Line(j) + x0, size_t(x1 - x0));
}

}  // namespace detail

void Median3(TNkDIB& image) {
    const int n = 3 * image.Width();
    auto makeWorker = [&] {
        return [median = detail::Median3Rows(image.Width())](const uint8_t* const* rows, uint8_t* const* outRows,
                                                              int, int count, bool padded) {
            median.Run(rows, outRows, count, padded);
        };
    };
    // kMedian3Tile output rows per step. Windows of one-pixel-wide images reach past
    // both edges at once: padded rows only.
    detail::RunTilePass(image, 1, 1, kMedian3Tile, 0, image.Height(), makeWorker, 2, n >= 6);
}

void Median7(TNkDIB& image) {
    const int w = image.Width(), h = image.Height();
    if (w < 7 || h < 7 || 3 * w - 2 * kFrameBytes < kLanes) return RunMedian7(image, 0, h, 0, 3 * w);
    // Inside the frame every window lies in the picture, where the sweep needs no padded
    // copies of the rows. The frame, three pixels wide, reads windows clamped at the edge,
    // and those lie in the strips six pixels deep along each edge: strips of the picture
    // as it was, each taken before the sweep writes and given its own clamped median.
    auto strip = [&](int x, int y, int sw, int sh) {
        TNkDIB part = TNkDIB::Make24(sw, sh, false);
        for (int r = 0; r < sh; ++r) std::memcpy(part.MutRow(r), image.Row(y + r) + 3 * size_t(x), 3 * size_t(sw));
        RunMedian7(part, 0, sh, 0, 3 * sw);
        return part;
    };
    const TNkDIB top = strip(0, 0, w, 6), bottom = strip(0, h - 6, w, 6);
    const TNkDIB left = strip(0, 0, 6, h), right = strip(w - 6, 0, 6, h);
    SweepMedian7(image, 1);
    uint8_t* const bits = image.MutBits();
    const size_t stride = image.Stride(), row = 3 * size_t(w);
    for (int r = 0; r < 3; ++r) {
        std::memcpy(bits + stride * r, top.Row(r), row);
        std::memcpy(bits + stride * (h - 3 + r), bottom.Row(3 + r), row);
    }
    for (int y = 3; y < h - 3; ++y) {
        std::memcpy(bits + stride * y, left.Row(y), kFrameBytes);
        std::memcpy(bits + stride * y + row - kFrameBytes, right.Row(y) + kFrameBytes, kFrameBytes);
    }
}

void RepeatedFastMedian7(TNkDIB& image, int passes) {
    const int w = image.Width(), h = image.Height();
    if (w < 7 || h < 7) return;
    const bool wide = 3 * w - 2 * kFrameBytes >= kLanes;
    while (passes > 0) {
        const int now = wide ? std::min(passes, kMaxPasses) : 1;
        if (wide) {
            SweepMedian7(image, now);
        } else {
            // Inside the frame every window lies in the image, where Median7 needs no clamping.
            RunMedian7(image, 3, h - 3, kFrameBytes, 3 * w - kFrameBytes);
        }
        passes -= now;
    }
}

void FastMedian7(TNkDIB& image) { RepeatedFastMedian7(image, 1); }

}  // namespace lumora
