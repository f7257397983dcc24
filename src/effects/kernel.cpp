// SPDX-License-Identifier: MIT
#include "effects/kernel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <array>
#include <type_traits>
#include <utility>

#include "effects/kernel_rows.h"
#include "effects/rowpass.h"
#include "effects/vectorize.h"
#ifdef __wasm_simd128__
#include "effects/divide_wasm.h"
#endif

namespace lumora {

int32_t Kernel[7][7] = {};
int32_t KernelDivisor = 0;
int32_t KernelBias = 0;

namespace {

struct Preset {
    int8_t weights[7][7];  // [dy + 3][dx + 3], as the weights read on paper
    int32_t divisor;
    int32_t bias;
};

// clang-format off
constexpr Preset kPresets[] = {
    // Blur7
    {{{1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1},
      {1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1}}, 49, 0},
    // Blur3
    {{{0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 1, 1, 0, 0}, {0, 0, 1, 1, 1, 0, 0},
      {0, 0, 1, 1, 1, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}}, 9, 0},
    // Sharpen3
    {{{0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, -1, -1, -1, 0, 0}, {0, 0, -1, 9, -1, 0, 0},
      {0, 0, -1, -1, -1, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}}, 1, 0},
    // Edge24
    {{{-1, -1, -1, -1, -1, -1, -1}, {-1, 0, 0, 0, 0, 0, -1}, {-1, 0, 0, 0, 0, 0, -1}, {-1, 0, 0, 24, 0, 0, -1},
      {-1, 0, 0, 0, 0, 0, -1}, {-1, 0, 0, 0, 0, 0, -1}, {-1, -1, -1, -1, -1, -1, -1}}, 2, 0},
    // Edge26
    {{{-1, -1, -1, -1, -1, -1, -1}, {-1, 0, 0, 0, 0, 0, -1}, {-1, 0, 0, 0, 0, 0, -1}, {-1, 0, 0, 26, 0, 0, -1},
      {-1, 0, 0, 0, 0, 0, -1}, {-1, 0, 0, 0, 0, 0, -1}, {-1, -1, -1, -1, -1, -1, -1}}, 2, 0},
    // Relief
    {{{0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, -1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}}, 1, 127},
    // Solid
    {{{0, 0, 0, 0, 0, 0, 0}, {0, -1, -1, 0, 0, 0, 0}, {0, -1, -1, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0},
      {0, 0, 0, 0, 1, 1, 0}, {0, 0, 0, 0, 1, 1, 0}, {0, 0, 0, 0, 0, 0, 0}}, 1, 0},
};
// clang-format on

using detail::kPadPixels;

// --- Row loops (vectorized by the compiler) -------------------------------------------

// Box k (side 2k + 1) with weight ck: the weighted vertical sums W3 = c3 S7,
// W2 = W3 + c2 S5, W1 = W2 + c1 S3 of the column sums S of heights 3, 5 and 7, in one
// pass. Along the row, a column at distance j from the centre then carries
// Wj = the weights of every box reaching it, so the boxes together need one sum of
// 2 K + 1 values instead of one per box (K the widest box). Bit k - 1 of Need says
// ck is used; Wk is stored for those k only (the stores cost more than the adds; an
// unused Wk equals the next stored one). A single box keeps its plain sums, and
// CombineBoxes applies its weight once. mK, pK are the rows K above and below the
// centre row c.
//
// The widest box's column sums run down the picture: each call leaves in `keep`, per
// column, its sum less its top row, which is what the next row's window shares with it;
// a Running call (the row right below the last) adds its bottom row alone. The narrower
// boxes' sums take off the outer rows. Only the first `kept` columns are written back:
// the rest are the next chunk's first columns, which it reads as they are.
template <int Need, bool Running>
LUMORA_VECTOR_CLONES void VerticalBoxes(const uint8_t* __restrict m3, const uint8_t* __restrict m2,
                                        const uint8_t* __restrict m1, const uint8_t* __restrict c,
                                        const uint8_t* __restrict p1, const uint8_t* __restrict p2,
                                        const uint8_t* __restrict p3, const int16_t* coeff,
                                        int16_t* __restrict keep, int16_t* __restrict w1, int16_t* __restrict w2,
                                        int16_t* __restrict w3, int kept, int n) {
    constexpr int kWidest = (Need & 4) != 0 ? 3 : (Need & 2) != 0 ? 2 : 1;
    constexpr bool kWeighted = (Need & (Need - 1)) != 0;
    const int16_t c1 = kWeighted ? coeff[1] : 1, c2 = kWeighted ? coeff[2] : 1, c3 = kWeighted ? coeff[3] : 1;
    const uint8_t* __restrict top = kWidest == 3 ? m3 : kWidest == 2 ? m2 : m1;
    const uint8_t* __restrict bottom = kWidest == 3 ? p3 : kWidest == 2 ? p2 : p1;
    auto column = [&](int i, auto store) {
        int16_t wide;
        if constexpr (Running) {
            wide = int16_t(keep[i] + bottom[i]);
        } else {
            wide = int16_t(m1[i] + c[i] + p1[i]);
            if constexpr (kWidest >= 2) wide = int16_t(wide + m2[i] + p2[i]);
            if constexpr (kWidest == 3) wide = int16_t(wide + m3[i] + p3[i]);
        }
        if constexpr (decltype(store)::value) keep[i] = int16_t(wide - top[i]);
        const int16_t s7 = wide;
        const int16_t s5 = kWidest == 3 ? int16_t(s7 - m3[i] - p3[i]) : wide;
        const int16_t s3 = kWidest >= 2 ? int16_t(s5 - m2[i] - p2[i]) : wide;
        int16_t w = 0;
        if constexpr ((Need & 4) != 0) {
            w = int16_t(c3 * s7);
            w3[i] = w;
        }
        if constexpr ((Need & 2) != 0) {
            w = int16_t(w + c2 * s5);
            w2[i] = w;
        }
        if constexpr ((Need & 1) != 0) w1[i] = int16_t(w + c1 * s3);
    };
    for (int i = 0; i < kept; ++i) column(i, std::true_type());
    for (int i = kept; i < n; ++i) column(i, std::false_type());
}

using VerticalFn = detail::KernelRows::VerticalFn;

template <bool Running, size_t... Need>
constexpr std::array<VerticalFn, 8> VerticalTable(std::index_sequence<Need...>) {
    return {&VerticalBoxes<int(Need), Running>...};
}

// The smallest used box (bit k of Mask) reaching distance j from the centre column:
// its W carries the weights there. 0 when no box reaches.
constexpr int BoxAt(int mask, int j) {
    for (int k = std::max(j, 1); k <= 3; ++k)
        if ((mask >> k & 1) != 0) return k;
    return 0;
}

// out = clamp((c0 x centre + the W of each column within reach) / D + bias), from the
// weighted vertical sums above, whose pixels are Step bytes apart; bit k of Mask says
// that ck is used. D is a constant so the truncating division becomes a multiply
// (D = 0: any divisor). The bound checks in KernelRows keep every partial sum inside
// 16 bits.
template <int Step, int D, int Mask>
LUMORA_VECTOR_CLONES void CombineBoxes(const uint8_t* __restrict centre, const int16_t* __restrict w1,
                                       const int16_t* __restrict w2, const int16_t* __restrict w3,
                                       const int16_t* coeff, int divisor, int bias, uint8_t* __restrict out,
                                       int n) {
    const int16_t c0 = coeff[0];
    auto at = [&](int box) { return box == 1 ? w1 : box == 2 ? w2 : w3; };
    constexpr int b0 = BoxAt(Mask, 0), b1 = BoxAt(Mask, 1), b2 = BoxAt(Mask, 2), b3 = BoxAt(Mask, 3);
    const int16_t* __restrict a0 = at(b0);
    const int16_t* __restrict a1 = at(b1);
    const int16_t* __restrict a2 = at(b2);
    const int16_t* __restrict a3 = at(b3);
    // A single box's sums come plain (see VerticalBoxes).
    constexpr bool kWeighted = ((Mask >> 1) & ((Mask >> 1) - 1)) != 0;
    const int16_t weight = kWeighted || b0 == 0 ? 1 : coeff[b0];
    for (int i = 0; i < n; ++i) {
        int16_t box = 0;
        if constexpr (b0 != 0) box = a0[i];
        if constexpr (b1 != 0) box = int16_t(box + a1[i - Step] + a1[i + Step]);
        if constexpr (b2 != 0) box = int16_t(box + a2[i - 2 * Step] + a2[i + 2 * Step]);
        if constexpr (b3 != 0) box = int16_t(box + a3[i - 3 * Step] + a3[i + 3 * Step]);
        int16_t s = kWeighted ? box : int16_t(weight * box);
        if constexpr (Mask & 1) s = int16_t(s + c0 * centre[i]);
        const int16_t q = int16_t(D != 0 ? s / (D != 0 ? D : 1) : s / divisor);
        const int16_t v = int16_t(q + bias);  // fits: see the bound checks
        out[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

using CombineFn = void (*)(const uint8_t*, const int16_t*, const int16_t*, const int16_t*, const int16_t*, int,
                           int, uint8_t*, int);

#ifdef __wasm_simd128__
// CombineBoxes for WebAssembly SIMD, 16 bytes a step: clang would split the division
// by D into scalar ones (see divide_wasm.h), and the clamp is one saturating narrow
// here. The same 16-bit wrapping integers; the plain loop does the last bytes.
template <int Step, int D, int Mask>
void CombineBoxesWasm(const uint8_t* __restrict centre, const int16_t* __restrict w1, const int16_t* __restrict w2,
                      const int16_t* __restrict w3, const int16_t* coeff, int divisor, int bias,
                      uint8_t* __restrict out, int n) {
    static_assert(D > 0);
    constexpr int b0 = BoxAt(Mask, 0), b1 = BoxAt(Mask, 1), b2 = BoxAt(Mask, 2), b3 = BoxAt(Mask, 3);
    auto at = [&](int box) { return box == 1 ? w1 : box == 2 ? w2 : w3; };
    const int16_t* a0 = at(b0);
    const int16_t* a1 = at(b1);
    const int16_t* a2 = at(b2);
    const int16_t* a3 = at(b3);
    constexpr bool kWeighted = ((Mask >> 1) & ((Mask >> 1) - 1)) != 0;
    const v128_t weight = wasm_i16x8_splat(kWeighted || b0 == 0 ? 1 : coeff[b0]);
    const v128_t c0 = wasm_i16x8_splat(coeff[0]);
    const v128_t biasV = wasm_i16x8_splat(int16_t(bias));
    auto eight = [&](int i) {
        auto load = [](const int16_t* p) { return wasm_v128_load(p); };
        v128_t box = wasm_i16x8_splat(0);
        if constexpr (b0 != 0) box = load(a0 + i);
        if constexpr (b1 != 0) box = wasm_i16x8_add(box, wasm_i16x8_add(load(a1 + i - Step), load(a1 + i + Step)));
        if constexpr (b2 != 0) {
            box = wasm_i16x8_add(box, wasm_i16x8_add(load(a2 + i - 2 * Step), load(a2 + i + 2 * Step)));
        }
        if constexpr (b3 != 0) {
            box = wasm_i16x8_add(box, wasm_i16x8_add(load(a3 + i - 3 * Step), load(a3 + i + 3 * Step)));
        }
        v128_t s = kWeighted ? box : wasm_i16x8_mul(weight, box);
        if constexpr (Mask & 1) s = wasm_i16x8_add(s, wasm_i16x8_mul(c0, wasm_u16x8_load8x8(centre + i)));
        return wasm_i16x8_add(wasm_divide::DivideI16<D>(s), biasV);
    };
    int i = 0;
    for (; i + 16 <= n; i += 16) wasm_v128_store(out + i, wasm_u8x16_narrow_i16x8(eight(i), eight(i + 8)));
    CombineBoxes<Step, D, Mask>(centre + i, w1 + i, w2 + i, w3 + i, coeff, divisor, bias, out + i, n - i);
}

template <int Step, int D, int Mask>
constexpr CombineFn kCombine = D != 0 ? &CombineBoxesWasm<Step, D != 0 ? D : 1, Mask> : &CombineBoxes<Step, D, Mask>;
#else
template <int Step, int D, int Mask>
constexpr CombineFn kCombine = &CombineBoxes<Step, D, Mask>;
#endif

template <int Step, int D, size_t... M>
constexpr std::array<CombineFn, 16> CombineTable(std::index_sequence<M...>) {
    return {kCombine<Step, D, int(M)>...};
}

template <int Step>
CombineFn PickCombine(int divisor, int mask) {
    static const std::array<CombineFn, 16> by1 = CombineTable<Step, 1>(std::make_index_sequence<16>());
    static const std::array<CombineFn, 16> by2 = CombineTable<Step, 2>(std::make_index_sequence<16>());
    static const std::array<CombineFn, 16> by9 = CombineTable<Step, 9>(std::make_index_sequence<16>());
    static const std::array<CombineFn, 16> by49 = CombineTable<Step, 49>(std::make_index_sequence<16>());
    static const std::array<CombineFn, 16> byAny = CombineTable<Step, 0>(std::make_index_sequence<16>());
    switch (divisor) {
        case 1: return by1[mask];
        case 2: return by2[mask];
        case 9: return by9[mask];
        case 49: return by49[mask];
        default: return byAny[mask];
    }
}

// sum (+)= w0 x a + w1 x b + w2 x c + w3 x d: four taps per pass over the row. The
// last pass of a kernel with divisor 1 also finishes: out = clamp(sum + bias).
template <bool First, bool Finish>
LUMORA_VECTOR_CLONES void AddTaps(const uint8_t* __restrict a, const uint8_t* __restrict b,
                                  const uint8_t* __restrict c, const uint8_t* __restrict d, const int16_t* w,
                                  int bias, int16_t* __restrict sum, uint8_t* __restrict out, int n) {
    const int16_t w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
    for (int i = 0; i < n; ++i) {
        int16_t t = int16_t(w0 * a[i] + w1 * b[i] + w2 * c[i] + w3 * d[i]);
        if constexpr (!First) t = int16_t(sum[i] + t);
        if constexpr (Finish) {
            const int16_t v = int16_t(t + bias);  // fits: see the bound checks
            out[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        } else {
            sum[i] = t;
        }
    }
}

// The same for nine taps (a 3 x 3 core in one pass).
template <bool First, bool Finish>
LUMORA_VECTOR_CLONES void AddTaps9(const uint8_t* __restrict a, const uint8_t* __restrict b,
                                   const uint8_t* __restrict c, const uint8_t* __restrict d,
                                   const uint8_t* __restrict e, const uint8_t* __restrict f,
                                   const uint8_t* __restrict g, const uint8_t* __restrict h,
                                   const uint8_t* __restrict k, const int16_t* w, int bias,
                                   int16_t* __restrict sum, uint8_t* __restrict out, int n) {
    const int16_t w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3], w4 = w[4], w5 = w[5], w6 = w[6], w7 = w[7],
                  w8 = w[8];
    for (int i = 0; i < n; ++i) {
        int16_t t = int16_t(w0 * a[i] + w1 * b[i] + w2 * c[i] + w3 * d[i] + w4 * e[i] + w5 * f[i] +
                            w6 * g[i] + w7 * h[i] + w8 * k[i]);
        if constexpr (!First) t = int16_t(sum[i] + t);
        if constexpr (Finish) {
            const int16_t v = int16_t(t + bias);  // fits: see the bound checks
            out[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        } else {
            sum[i] = t;
        }
    }
}

#ifdef __wasm_simd128__
// AddTaps and AddTaps9 for WebAssembly SIMD, 16 bytes a step with the clamp as one
// saturating narrow (clang widens to 32 bits to clamp). The sums wrap in 16 bits as
// the plain loops' do, so their order does not matter; the plain loop does the last
// bytes.
template <bool First, bool Finish, int N>
void AddTapsWasm(const uint8_t* const* p, const int16_t* w, int bias, int16_t* __restrict sum,
                 uint8_t* __restrict out, int n) {
    v128_t weight[N];
    for (int k = 0; k < N; ++k) weight[k] = wasm_i16x8_splat(w[k]);
    const v128_t biasV = wasm_i16x8_splat(int16_t(bias));
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        v128_t low = First ? wasm_i16x8_splat(0) : wasm_v128_load(sum + i);
        v128_t high = First ? wasm_i16x8_splat(0) : wasm_v128_load(sum + i + 8);
        for (int k = 0; k < N; ++k) {
            low = wasm_i16x8_add(low, wasm_i16x8_mul(weight[k], wasm_u16x8_load8x8(p[k] + i)));
            high = wasm_i16x8_add(high, wasm_i16x8_mul(weight[k], wasm_u16x8_load8x8(p[k] + i + 8)));
        }
        if constexpr (Finish) {
            wasm_v128_store(out + i, wasm_u8x16_narrow_i16x8(wasm_i16x8_add(low, biasV), wasm_i16x8_add(high, biasV)));
        } else {
            wasm_v128_store(sum + i, low);
            wasm_v128_store(sum + i + 8, high);
        }
    }
    if constexpr (N == 9) {
        AddTaps9<First, Finish>(p[0] + i, p[1] + i, p[2] + i, p[3] + i, p[4] + i, p[5] + i, p[6] + i, p[7] + i,
                                p[8] + i, w, bias, sum + i, out + i, n - i);
    } else {
        AddTaps<First, Finish>(p[0] + i, p[1] + i, p[2] + i, p[3] + i, w, bias, sum + i, out + i, n - i);
    }
}

template <bool First, bool Finish>
void RunTaps4(const uint8_t* const* p, const int16_t* w, int bias, int16_t* sum, uint8_t* out, int n) {
    AddTapsWasm<First, Finish, 4>(p, w, bias, sum, out, n);
}
template <bool First, bool Finish>
void RunTaps9(const uint8_t* const* p, const int16_t* w, int bias, int16_t* sum, uint8_t* out, int n) {
    AddTapsWasm<First, Finish, 9>(p, w, bias, sum, out, n);
}
#else
template <bool First, bool Finish>
void RunTaps4(const uint8_t* const* p, const int16_t* w, int bias, int16_t* sum, uint8_t* out, int n) {
    AddTaps<First, Finish>(p[0], p[1], p[2], p[3], w, bias, sum, out, n);
}
template <bool First, bool Finish>
void RunTaps9(const uint8_t* const* p, const int16_t* w, int bias, int16_t* sum, uint8_t* out, int n) {
    AddTaps9<First, Finish>(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], w, bias, sum, out, n);
}
#endif

void AddScaled32(const uint8_t* __restrict src, uint32_t coeff, uint32_t* __restrict sum, int n) {
    for (int i = 0; i < n; ++i) sum[i] += coeff * src[i];
}

// out = clamp(sum / D + bias), division truncating toward zero. D is a constant so
// the division becomes a multiply; the bound checks in KernelRows keep every value
// inside 16 bits.
template <int D>
LUMORA_VECTOR_CLONES void FinishConst(const int16_t* __restrict sum, int bias, uint8_t* __restrict out, int n) {
    for (int i = 0; i < n; ++i) {
        const int16_t v = int16_t(int16_t(sum[i] / D) + bias);  // fits: see the bound checks
        out[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

void FinishAny(const int16_t* sum, int divisor, int bias, uint8_t* out, int n) {
    for (int i = 0; i < n; ++i) {
        const int v = sum[i] / divisor + bias;
        out[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

}  // namespace

void LoadKernelPreset(KernelPreset preset) {
    const Preset& p = kPresets[static_cast<int>(preset)];
    for (int dx = -3; dx <= 3; ++dx)
        for (int dy = -3; dy <= 3; ++dy) Kernel[dx + 3][dy + 3] = p.weights[dy + 3][dx + 3];
    KernelDivisor = p.divisor;
    KernelBias = p.bias;
}

namespace detail {

KernelRows::KernelRows(int width, int step)
    : width_(width), step_(step), pad_(kPadPixels * step), divisor_(KernelDivisor), bias_(KernelBias) {
    // Rows of the bounding box of the non-zero weights; every column offset up to 3 is
    // covered by the padding of the row copies.
    int minDy = 0, maxDy = 0;
    long long absSum = 0;
    for (int dx = -3; dx <= 3; ++dx) {
        for (int dy = -3; dy <= 3; ++dy) {
            const int w = Kernel[dx + 3][dy + 3];
            if (w == 0) continue;
            minDy = std::min(minDy, dy), maxDy = std::max(maxDy, dy);
            taps_.push_back({dx, dy, w});
            absSum += std::llabs(w);
        }
    }
    up_ = -minDy;
    down_ = maxDy;

    // Weights that depend only on the ring max(|dx|, |dy|) = k are the sum over k of
    // (w(k) - w(k + 1)) x box of side 2k + 1.
    bool radial = true;
    int ring[5] = {};
    for (int k = 0; k <= 3; ++k) ring[k] = Kernel[3 + k][3];
    for (int dx = -3; dx <= 3 && radial; ++dx)
        for (int dy = -3; dy <= 3; ++dy)
            if (Kernel[dx + 3][dy + 3] != ring[std::max(std::abs(dx), std::abs(dy))]) radial = false;
    long long boxBound = 0;
    if (radial) {
        for (int k = 0; k <= 3; ++k) {
            const long long c = (long long)ring[k] - ring[k + 1];
            boxBound += std::llabs(c) * (2 * k + 1) * (2 * k + 1) * 255;
            if (boxBound > 32767) break;
            boxCoeff_[k] = int(c);
            if (c != 0) boxReach_ = k;
        }
    }
    // 16-bit lanes hold every partial sum, the quotient and the biased quotient.
    auto fits16 = [&](long long bound) {
        return bound <= 32767 && bound / std::llabs((long long)divisor_) + std::llabs((long long)bias_) <= 32767;
    };
    if (radial && fits16(boxBound)) {
        mode_ = Mode::Boxes16;
        up_ = down_ = boxReach_;
    } else if (fits16(absSum * 255)) {
        mode_ = Mode::Taps16;
    } else {
        mode_ = Mode::Taps32;
    }

    const size_t n = size_t(kChunk) + 2 * size_t(pad_) + 64;
    if (mode_ == Mode::Taps32) {
        sum32_.assign(n, 0);
    } else {
        sum16_.assign(n, 0);
    }
    if (mode_ == Mode::Boxes16) {
        constexpr size_t kLine = kCacheLine / sizeof(int16_t);
        vertStride_ = (n + kLine - 1) / kLine * kLine;  // each row starts on a cache line
        vert_.assign(3 * vertStride_, 0);
        int mask = 0;
        for (int k = 0; k <= 3; ++k) {
            boxCoeff16_[k] = int16_t(boxCoeff_[k]);
            if (boxCoeff_[k] != 0) mask |= 1 << k;
        }
        combine_ = step_ == 1 ? PickCombine<1>(divisor_, mask) : PickCombine<3>(divisor_, mask);
        // The boxes of sides 3, 5 and 7 that the weights use (none: the centre alone).
        static constexpr std::array<VerticalFn, 8> kVertical = VerticalTable<false>(std::make_index_sequence<8>());
        static constexpr std::array<VerticalFn, 8> kRunning = VerticalTable<true>(std::make_index_sequence<8>());
        if ((mask >> 1) != 0) {
            vertical_ = kVertical[mask >> 1];
            running_ = kRunning[mask >> 1];
            keep_.assign(size_t(step_) * width_ + 2 * size_t(pad_), 0);
        }
    }
}

void KernelRows::Run(const uint8_t* const* rows, uint8_t* out, int y, bool padded) {
    // Right below the last row: its column sums serve.
    const bool next = y != kNoRow && last_ != kNoRow && y == last_ + 1;
    last_ = y;
    // The row goes in chunks whose scratch sums stay in the first-level cache.
    const int n = step_ * width_;
    if (padded) {
        for (int c0 = 0; c0 < n; c0 += kChunk) RunChunk(rows, c0, c0, std::min(kChunk, n - c0), out + c0, next);
        return;
    }
    // Unpadded rows: short chunks at both ends go through padded copies; the chunks
    // between them read the rows in place, as their reads (whole vectors past a chunk's
    // end included) stay inside the row. Every row is cut alike, as the carried column
    // sums need.
    constexpr int kHead = 64, kTail = 128;
    static_assert(kHead >= 3 * kPadPixels && kTail >= 3 * kPadPixels + kSlack);
    auto copied = [&](int c0, int len) {
        const uint8_t* copies[7];
        CopyEnds(rows, c0, len, copies);
        RunChunk(copies, pad_, c0, len, out + c0, next);
    };
    if (n <= kHead + kTail) return copied(0, n);
    copied(0, kHead);
    for (int c0 = kHead; c0 < n - kTail; c0 += kChunk) {
        RunChunk(rows, c0, c0, std::min(kChunk, n - kTail - c0), out + c0, next);
    }
    copied(n - kTail, kTail);
}

void KernelRows::CopyEnds(const uint8_t* const* rows, int c0, int len, const uint8_t** copies) {
    const int count = up_ + down_ + 1;
    const size_t stride = size_t(kChunk) + 2 * size_t(pad_) + kSlack;
    if (ends_.size() < stride * size_t(count)) ends_.assign(stride * size_t(count), 0);
    const int n = step_ * width_;
    for (int k = 0; k < count; ++k) {
        uint8_t* copy = ends_.data() + stride * size_t(k);
        const uint8_t* row = rows[k];
        // Byte i of the copy is byte c0 - pad + i of the row, the first or last pixel
        // standing in for those beyond the row (pad_ is whole pixels).
        const int from = std::max(0, c0 - pad_), to = std::min(n, c0 + len + pad_);
        const int before = from - (c0 - pad_);
        for (int i = 0; i < before; ++i) copy[i] = row[i % step_];
        std::memcpy(copy + before, row + from, size_t(to - from));
        for (int i = 0; i < c0 + len + pad_ - to; ++i) copy[before + (to - from) + i] = row[n - step_ + i % step_];
        copies[k] = copy;
    }
}

void KernelRows::RunChunk(const uint8_t* const* rows, int at, int c0, int len, uint8_t* out, bool next) {
    if (mode_ == Mode::Boxes16) {
        const uint8_t* centre = rows[up_] + at;
        // Vertical sums over every column the widest box reads.
        const int pad = pad_;
        const int span = len + 2 * pad;
        const uint8_t* r[7];
        for (int dy = -3; dy <= 3; ++dy)
            r[dy + 3] = (std::abs(dy) <= boxReach_ ? rows[up_ + dy] : rows[up_]) + at - pad;
        int16_t* v1 = vert_.data();
        int16_t* v2 = v1 + vertStride_;
        int16_t* v3 = v2 + vertStride_;
        if (vertical_) {
            // The next chunk reads the last 2 x pad columns again; the last chunk keeps all.
            const int kept = c0 + len == step_ * width_ ? span : len;
            (next ? running_ : vertical_)(r[0], r[1], r[2], r[3], r[4], r[5], r[6], boxCoeff16_, keep_.data() + c0,
                                          v1, v2, v3, kept, span);
        }
        combine_(centre, v1 + pad, v2 + pad, v3 + pad, boxCoeff16_, divisor_, bias_, out, len);
        return;
    }
    if (mode_ == Mode::Taps16) {
        int16_t* sum = sum16_.data();
        const size_t count = taps_.size();
        // Passes of nine taps, then of four; missing taps read the first with weight 0.
        for (size_t t = 0; t < count;) {
            const size_t group = count - t > 4 ? 9 : 4;
            const uint8_t* p[9];
            int16_t w[9];
            for (size_t j = 0; j < group; ++j) {
                const bool real = t + j < count;
                const Tap& tap = taps_[real ? t + j : t];
                p[j] = rows[up_ + tap.dy] + at + step_ * tap.dx;
                w[j] = real ? int16_t(tap.weight) : int16_t(0);
            }
            const bool first = t == 0, last = t + group >= count, finish = last && divisor_ == 1;
            t += group;
            if (group == 9) {
                auto run = [&](auto firstTag, auto finishTag) {
                    RunTaps9<decltype(firstTag)::value, decltype(finishTag)::value>(p, w, bias_, sum, out, len);
                };
                if (first) {
                    finish ? run(std::true_type(), std::true_type()) : run(std::true_type(), std::false_type());
                } else {
                    finish ? run(std::false_type(), std::true_type()) : run(std::false_type(), std::false_type());
                }
            } else {
                auto run = [&](auto firstTag, auto finishTag) {
                    RunTaps4<decltype(firstTag)::value, decltype(finishTag)::value>(p, w, bias_, sum, out, len);
                };
                if (first) {
                    finish ? run(std::true_type(), std::true_type()) : run(std::true_type(), std::false_type());
                } else {
                    finish ? run(std::false_type(), std::true_type()) : run(std::false_type(), std::false_type());
                }
            }
            if (finish) return;
        }
        if (count == 0) std::fill(sum, sum + len, int16_t(0));
        Finish16(out, len);
        return;
    }
    uint32_t* sum = sum32_.data();
    std::fill(sum, sum + len, 0u);
    for (const Tap& t : taps_) AddScaled32(rows[up_ + t.dy] + at + step_ * t.dx, uint32_t(t.weight), sum, len);
    Finish32(out, len);
}

void KernelRows::Finish16(uint8_t* out, int n) const {
    const int16_t* sum = sum16_.data();
    switch (divisor_) {
        case 1: FinishConst<1>(sum, bias_, out, n); break;
        case 2: FinishConst<2>(sum, bias_, out, n); break;
        case 9: FinishConst<9>(sum, bias_, out, n); break;
        case 49: FinishConst<49>(sum, bias_, out, n); break;
        default: FinishAny(sum, divisor_, bias_, out, n); break;
    }
}

void KernelRows::Finish32(uint8_t* out, int n) const {
    for (int i = 0; i < n; ++i) {
        // 32-bit wrap-around throughout, as the plain integer arithmetic would give.
        const int32_t s = int32_t(sum32_[i]);
        const int32_t q = int32_t(uint32_t(int64_t(s) / divisor_));
        const int32_t v = int32_t(uint32_t(q) + uint32_t(bias_));
        out[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

}  // namespace detail

void KernelFilter(TNkDIB& image, int channelMask) {
    // A zero divisor would trap in the division; refuse before touching the image.
    if (KernelDivisor == 0) throw LumoraError("Division by zero");
    if ((channelMask & 7) == 0) return;
    const int width = image.Width();
    detail::KernelRows probe(1);
    const bool allChannels = (channelMask & 7) == 7;
    auto makeWorker = [&] {
        return [rows = detail::KernelRows(width), line = std::vector<uint8_t>(allChannels ? 0 : 3 * width),
                width, channelMask, allChannels](const uint8_t* const* src, uint8_t* out, int y, bool padded) mutable {
            if (allChannels) {
                rows.Run(src, out, y, padded);
                return;
            }
            rows.Run(src, line.data(), y, padded);
            const uint8_t* own = src[rows.Up()];
            // Bit 0 red, 1 green, 2 blue; bytes are blue, green, red.
            const bool filtered[3] = {(channelMask & 4) != 0, (channelMask & 2) != 0, (channelMask & 1) != 0};
            for (int i = 0; i < 3 * width; ++i) out[i] = filtered[i % 3] ? line[i] : own[i];
        };
    };
    detail::RunRawRowPass(image, probe.Up(), probe.Down(), 0, image.Height(), makeWorker,
                          std::max<int>(1, int(probe.Up() + probe.Down() + 1)));
}

}  // namespace lumora
