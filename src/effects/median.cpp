// SPDX-License-Identifier: MIT
// Per-channel medians. Every channel value of a window is a byte, so the medians are
// computed with byte-wise min/max over whole vectors of channel values at once: a
// pixel's same-channel neighbour is 3 bytes away in a row of blue, green, red bytes.
//
// 3 x 3: each column of three is sorted once and shared by the three windows that
// contain it; the median of nine is then the median of (largest column minimum, median
// of column medians, smallest column maximum).
//
// 7 x 7: each column of seven is sorted once, neighbouring sorted columns are merged in
// pairs, and each window's 25th smallest value is selected from its two merged halves.
// All of it is fixed compare-exchange networks built and checked at compile time, so
// ties and repeated border pixels count exactly as in a plain selection.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "effects/rank.h"
#include "effects/rowpass.h"
#include "effects/vectorize.h"

namespace lumora {
namespace {

using detail::kPadBytes;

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
constexpr unsigned RunBits(const Network& net, unsigned input) {
    for (int i = 0; i < net.size; ++i) {
        const unsigned lo = (input >> net.ex[i].lo) & 1, hi = (input >> net.ex[i].hi) & 1;
        input &= ~((1u << net.ex[i].lo) | (1u << net.ex[i].hi));
        input |= (lo & hi) << net.ex[i].lo | (lo | hi) << net.ex[i].hi;
    }
    return input;
}

// A sorting or merging network with its output order.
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

// Merges wires 0 .. na - 1 with na .. na + nb - 1, both already ascending.
template <int NA, int NB>
constexpr Plan<NA + NB> MergeOf() {
    Plan<NA + NB> p;
    int a[NA] = {}, b[NB] = {};
    for (int i = 0; i < NA; ++i) a[i] = i;
    for (int i = 0; i < NB; ++i) b[i] = NA + i;
    Merge(p.net, a, NA, b, NB, p.order.data());
    return p;
}

// 0/1 principle: a network sorts (merges) every input iff it does so for all 0/1 inputs.
template <int N>
constexpr bool SortsAllBits(const Plan<N>& p) {
    for (unsigned in = 0; in < (1u << N); ++in) {
        const unsigned out = RunBits(p.net, in);
        for (int i = 0; i + 1 < N; ++i)
            if (((out >> p.order[i]) & 1) > ((out >> p.order[i + 1]) & 1)) return false;
    }
    return true;
}

template <int NA, int NB>
constexpr bool MergesAllBits(const Plan<NA + NB>& p) {
    // Sorted 0/1 inputs: i zeros then ones in the first list, j zeros then ones in the second.
    for (int i = 0; i <= NA; ++i) {
        for (int j = 0; j <= NB; ++j) {
            unsigned in = 0;
            for (int k = i; k < NA; ++k) in |= 1u << k;
            for (int k = j; k < NB; ++k) in |= 1u << (NA + k);
            const unsigned out = RunBits(p.net, in);
            for (int k = 0; k + 1 < NA + NB; ++k)
                if (((out >> p.order[k]) & 1) > ((out >> p.order[k + 1]) & 1)) return false;
        }
    }
    return true;
}

constexpr Plan<7> kSort7 = SortSeven();
constexpr Plan<14> kMerge7x7 = MergeOf<7, 7>();
constexpr Plan<28> kMerge14x14 = MergeOf<14, 14>();
constexpr Plan<21> kMerge14x7 = MergeOf<14, 7>();
static_assert(SortsAllBits(kSort7));
static_assert(MergesAllBits<7, 7>(kMerge7x7));
static_assert(MergesAllBits<14, 14>(kMerge14x14));
static_assert(MergesAllBits<14, 7>(kMerge14x7));

// --- Vectors of 32 channel bytes ---------------------------------------------------

// The helpers below are always inlined, so no vector crosses a call boundary.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef uint8_t Bytes __attribute__((vector_size(32)));
constexpr int kLanes = 32;

#define LUMORA_INLINE inline __attribute__((always_inline))

LUMORA_INLINE Bytes Load(const uint8_t* p) {
    Bytes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
LUMORA_INLINE void Store(uint8_t* p, const Bytes& v) { std::memcpy(p, &v, sizeof v); }
LUMORA_INLINE Bytes Min(const Bytes& a, const Bytes& b) { return a < b ? a : b; }
LUMORA_INLINE Bytes Max(const Bytes& a, const Bytes& b) { return a < b ? b : a; }

template <const Network& Net, size_t... I>
LUMORA_INLINE void Apply(Bytes* w, std::index_sequence<I...>) {
    ((void)[&] {
        const Bytes lo = w[Net.ex[I].lo], hi = w[Net.ex[I].hi];
        w[Net.ex[I].lo] = Min(lo, hi);
        w[Net.ex[I].hi] = Max(lo, hi);
    }(), ...);
}

template <const auto& P>
LUMORA_INLINE void Run(Bytes* w) {
    constexpr int size = P.net.size;
    Apply<P.net>(w, std::make_index_sequence<size>());
}

// Planes of one row of a 7 x 7 median: sorted columns (7 planes) and sorted merged
// pairs of neighbouring columns (14 planes), indexed by byte position + kOrigin.
struct Median7Rows {
    static constexpr int kOrigin = 16;
    // Bytes of a row per step: the 21 planes of a step stay in the first-level cache.
    static constexpr int kChunk = 768;
    explicit Median7Rows(int width)
        : n(3 * width), len(kChunk + kOrigin + 4 * kLanes), columns(7 * len, 0), pairs(14 * len, 0),
          line(n + kLanes, 0) {}
    int n;
    size_t len;
    std::vector<uint8_t> columns, pairs, line;

    uint8_t* Column(int k) { return columns.data() + len * k + kOrigin; }
    uint8_t* Pair(int k) { return pairs.data() + len * k + kOrigin; }
};

// Writes the 7 x 7 medians of bytes [c0, c0 + n) of one row to m.line + c0; rows[k]
// is the padded original row y - 3 + k.
LUMORA_VECTOR_CLONES
void Median7Chunk(const uint8_t* const* rowsAt0, int c0, int n, Median7Rows& m) {
    const uint8_t* rows[7];
    for (int k = 0; k < 7; ++k) rows[k] = rowsAt0[k] + c0;
    uint8_t* line = m.line.data() + c0;
    // Sorted columns at byte positions -9 .. n + 11 (reads stay inside row padding).
    for (int p = -kPadBytes; p < n + 12; p += kLanes) {
        Bytes w[7];
        for (int k = 0; k < 7; ++k) w[k] = Load(rows[k] + p);
        Run<kSort7>(w);
        for (int k = 0; k < 7; ++k) Store(m.Column(k) + p, w[kSort7.order[k]]);
    }
    // Pairs of neighbouring columns p and p + 3 at positions -9 .. n + 2.
    for (int p = -kPadBytes; p < n + 3; p += kLanes) {
        Bytes w[14];
        for (int k = 0; k < 7; ++k) {
            w[k] = Load(m.Column(k) + p);
            w[7 + k] = Load(m.Column(k) + p + 3);
        }
        Run<kMerge7x7>(w);
        for (int k = 0; k < 14; ++k) Store(m.Pair(k) + p, w[kMerge7x7.order[k]]);
    }
    // Window of p: columns p - 9 .. p + 9 = pairs at p - 9 and p - 3 (a, 28 values),
    // the pair at p + 3 and the column at p + 9 (b, 21 values). The 25th smallest of
    // a and b together is min over i of max(a_i, b_(25 - i)) (1-based, b_0 = -inf).
    for (int p = 0; p < n; p += kLanes) {
        Bytes a[28], b[21];
        for (int k = 0; k < 14; ++k) {
            a[k] = Load(m.Pair(k) + p - 9);
            a[14 + k] = Load(m.Pair(k) + p - 3);
            b[k] = Load(m.Pair(k) + p + 3);
        }
        for (int k = 0; k < 7; ++k) b[14 + k] = Load(m.Column(k) + p + 9);
        Run<kMerge14x14>(a);
        Run<kMerge14x7>(b);
        Bytes median = a[kMerge14x14.order[24]];
        for (int i = 4; i <= 24; ++i)
            median = Min(median, Max(a[kMerge14x14.order[i - 1]], b[kMerge14x7.order[24 - i]]));
        Store(line + p, median);
    }
}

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

// Bytes of a row per step of Median3, so the sorted columns stay in cache.
constexpr int kMedian3Chunk = 4096;

// 7 x 7 medians of rows [yFirst, yLast), bytes [xFirst, xLast) of each row written.
void RunMedian7(TNkDIB& image, int yFirst, int yLast, int xFirst, int xLast) {
    const int width = image.Width();
    auto makeWorker = [&] {
        return [m = Median7Rows(width), xFirst, xLast](const uint8_t* const* rows, uint8_t* out, int) mutable {
            for (int c0 = 0; c0 < m.n; c0 += Median7Rows::kChunk)
                Median7Chunk(rows, c0, std::min(Median7Rows::kChunk, m.n - c0), m);
            // Outside [xFirst, xLast) the row keeps its own values.
            std::memcpy(out, rows[3], size_t(xFirst));
            std::memcpy(out + xFirst, m.line.data() + xFirst, size_t(xLast - xFirst));
            std::memcpy(out + xLast, rows[3] + xLast, size_t(m.n - xLast));
        };
    };
    detail::RunRowPass(image, 3, 3, yFirst, yLast, makeWorker, 16);
}

}  // namespace

void Median3(TNkDIB& image) {
    const int width = image.Width();
    auto makeWorker = [&] {
        const size_t n = kMedian3Chunk + 8;
        return [lo = std::vector<uint8_t>(n), mid = std::vector<uint8_t>(n), hi = std::vector<uint8_t>(n),
                width](const uint8_t* const* rows, uint8_t* out, int) mutable {
            for (int c0 = 0; c0 < 3 * width; c0 += kMedian3Chunk) {
                const uint8_t* chunk[3] = {rows[0] + c0, rows[1] + c0, rows[2] + c0};
                Median3Row(chunk, lo.data(), mid.data(), hi.data(), out + c0,
                           std::min(kMedian3Chunk, 3 * width - c0));
            }
        };
    };
    detail::RunRowPass(image, 1, 1, 0, image.Height(), makeWorker, 2);
}

void Median7(TNkDIB& image) { RunMedian7(image, 0, image.Height(), 0, 3 * image.Width()); }

void FastMedian7(TNkDIB& image) {
    const int w = image.Width(), h = image.Height();
    if (w < 7 || h < 7) return;
    // Inside the frame every window lies in the image, where Median7 needs no clamping.
    RunMedian7(image, 3, h - 3, 3 * 3, 3 * (w - 3));
}

}  // namespace lumora
