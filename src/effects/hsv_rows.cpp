// SPDX-License-Identifier: MIT
#include "effects/hsv_rows.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "colour/colour_math.h"
#include "colour/extended.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(LUMORA_NO_CLONES)
#define LUMORA_WIDE_HSV 1
#include <immintrin.h>

#include "effects/pixel_groups.h"
#else
#define LUMORA_WIDE_HSV 0
#endif
#ifdef __wasm_simd128__
#include <wasm_simd128.h>

#include "effects/pixel_groups_wasm.h"
#endif

// Why float and double give the x87 route's floats. Every quantity of that route is an
// extended result rounded once to float. Where the extended result is a single
// operation on floats (r, g, b; delta, S; the changes; C, m), the float operation gives
// the same float: 64 bits are more than twice 24 + 1, so rounding twice cannot differ
// from rounding once. Two quantities take more than one operation:
// - H = (g - b) x 60 [+ 120 or 240 delta] / delta. The numerator is exact in double
//   (multiples of 2^-31 below 2^10) and so is the x87 one; the quotient of it and a
//   24-bit delta lies at least 2^-49 (relative) from any point halfway between floats,
//   unless it is one, so a double quotient (within 2^-53) rounds to the same float.
// - X = (H - 60 i) x C / 60. H - 60 i is exact in float (Sterbenz), the product of two
//   24-bit values exact in double; the quotient lies at least 2^-48 (relative) from any
//   halfway point, and a product with 1/60 in double stays within 2^-52 of it.
// The channels are whole numbers nearest to 255 V, 255 m, 255 (m + X) and 255 (V - X).
// The first two are exact products in double. The others are one rounded sum of two
// exact products, within 2^-45 of the exact value, while the x87 route stays within
// 2^-54 of it; both round alike unless the value lies within 2^-40 of a half, and
// such a pixel (a few in a million colours) goes the x87 route.

namespace lumora::detail {

namespace {

// The change, in extended precision as the effects define it.
void ChangeExtended(HsvChange change, float& h, float& s, float& v) {
    switch (change.kind) {
        case HsvChange::kSaturation:
            s = static_cast<float>(Ext(s) * Ext(change.amount));
            if (s > 1) s = 1;
            break;
        case HsvChange::kValue:
            v = static_cast<float>(Ext(v) * Ext(change.amount));
            if (v > 1) v = 1;
            break;
        case HsvChange::kHue:
            h = static_cast<float>(Ext(h) + Ext(change.amount));
            if (h >= 360) h = static_cast<float>(Ext(h) - 360);
            if (h < 0) h = static_cast<float>(Ext(h) + 360);
            break;
    }
}

// c / 255 for every channel: a float quotient, correctly rounded like the x87 one.
struct Fractions {
    float of[256];
    constexpr Fractions() : of() {
        for (int c = 0; c < 256; ++c) of[c] = float(c) / 255.0f;
    }
};
constexpr Fractions kFraction;

constexpr double kSixtieth = 1.0 / 60;
// Below this distance from a half the x87 route decides the rounding.
constexpr double kHalfGuard = 0.5 - 0x1p-40;

// Nearest whole number, ties to even, for |y| < 2^51 (no fraction bits survive the sum).
double Nearest(double y) {
    constexpr double kMagic = 0x1.8p52;
    return (y + kMagic) - kMagic;
}

uint32_t Compose(int r, int g, int b) {
    return uint32_t(b & 0xFF) | uint32_t(g & 0xFF) << 8 | uint32_t(r & 0xFF) << 16;
}

// The whole number nearest to 255 (a + b), or 255 (a - b) when `subtract`, as the x87
// route forms it (the sum, then the product, each rounded to 64 bits, then ties to
// even), for a sum too close to a half for the double route: false unless the sum and
// the product are exact in 64 bits (nearly always, for the floats met here), when the
// exact value alone decides. Spares those pixels the x87 route, which is slow where it
// runs in software.
// A float as m x 2^e with a whole m (0 for zero).
inline void Split(float f, int64_t& m, int& e) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    const int field = int(bits >> 23 & 0xFF);
    m = int64_t(field ? (bits & 0x7FFFFF) | 0x800000 : bits & 0x7FFFFF);
    if (bits >> 31) m = -m;
    e = (field ? field : 1) - 150;
}

// Drops the trailing zero bits of p > 0 into the exponent.
inline void Trim(unsigned __int128& p, int& exponent) {
    const uint64_t low = uint64_t(p);
    const int zeros = low ? std::countr_zero(low) : 64 + std::countr_zero(uint64_t(p >> 64));
    p >>= zeros;
    exponent += zeros;
}

bool ExactRound255(float a, float b, bool subtract, int& out) {
    int64_t ma, mb;
    int ea, eb;
    Split(a, ma, ea);
    Split(b, mb, eb);
    if (subtract) mb = -mb;
    if (ma == 0) ea = eb;
    if (mb == 0) eb = ea;
    const int e = std::min(ea, eb);
    if (ea - e > 60 || eb - e > 60) return false;
    const __int128 sum = static_cast<__int128>(ma) * (static_cast<__int128>(1) << (ea - e)) +
                         static_cast<__int128>(mb) * (static_cast<__int128>(1) << (eb - e));
    if (sum == 0) {
        out = 0;
        return true;
    }
    const bool negative = sum < 0;
    unsigned __int128 p = negative ? 0 - static_cast<unsigned __int128>(sum) : static_cast<unsigned __int128>(sum);
    int exponent = e;
    Trim(p, exponent);
    if (p >> 64) return false;  // the sum is not exact in 64 bits
    p *= 255;
    if (p >> 64) return false;  // nor the product (255 is odd: no zeros to drop)
    long long whole;
    if (exponent >= 0) {
        if (exponent > 40) return false;
        whole = static_cast<long long>(p << exponent);
    } else {
        const int shift = -exponent;
        if (shift > 100) return false;
        const unsigned __int128 q = p >> shift, rest = p - (q << shift),
                                half = static_cast<unsigned __int128>(1) << (shift - 1);
        whole = static_cast<long long>(q + (rest > half || (rest == half && (q & 1)) ? 1 : 0));
    }
    out = static_cast<int>(negative ? -whole : whole);
    return true;
}

// One colour in float and double; false when a rounding is too close to call.
bool HsvFast(int r, int g, int b, HsvChange change, uint32_t& out) {
    const float fr = kFraction.of[r], fg = kFraction.of[g], fb = kFraction.of[b];
    const int top = std::max({r, g, b}), low = std::min({r, g, b});
    float h = 0, s = 0, v = kFraction.of[top];
    if (top != low) {
        const float delta = v - kFraction.of[low];
        s = delta / v;
        double n;
        if (r == top) {
            n = (double(fg) - double(fb)) * 60;
        } else if (g == top) {
            n = (double(fb) - double(fr)) * 60 + 120 * double(delta);
        } else {
            n = (double(fr) - double(fg)) * 60 + 240 * double(delta);
        }
        h = static_cast<float>(n / double(delta));
        if (h < 0) h += 360;  // the red branch only
    }
    switch (change.kind) {
        case HsvChange::kSaturation:
            s *= change.amount;
            if (s > 1) s = 1;
            break;
        case HsvChange::kValue:
            v *= change.amount;
            if (v > 1) v = 1;
            break;
        case HsvChange::kHue:
            h += change.amount;
            if (h >= 360) h -= 360;
            if (h < 0) h += 360;
            break;
    }
    if (!(h < 360) || h <= -60) {
        out = Compose(r, g, b);
        return true;
    }
    const float c = s * v, m = v - c;
    const int i = (h >= 60) + (h >= 120) + (h >= 180) + (h >= 240) + (h >= 300);
    const float x = static_cast<float>(double(h - float(60 * i)) * double(c) * kSixtieth);
    const double v255 = double(v) * 255, m255 = double(m) * 255, x255 = double(x) * 255;
    const double y = i % 2 ? v255 - x255 : m255 + x255;
    const double nearest = Nearest(y);
    int mid = int(nearest);
    if (std::fabs(y - nearest) > kHalfGuard && !ExactRound255(i % 2 ? v : m, x, i % 2 != 0, mid)) return false;
    const int hi = int(Nearest(v255)), lo = int(Nearest(m255));
    switch (i) {
        case 0: out = Compose(hi, mid, lo); break;
        case 1: out = Compose(mid, hi, lo); break;
        case 2: out = Compose(lo, hi, mid); break;
        case 3: out = Compose(lo, mid, hi); break;
        case 4: out = Compose(mid, lo, hi); break;
        default: out = Compose(hi, lo, mid); break;
    }
    return true;
}

void HsvRowReference(const uint8_t* in, uint8_t* out, int w, HsvChange change) {
    for (int x = 0; x < w; ++x, in += 3, out += 3) {
        const uint32_t o = HsvReference(in[2], in[1], in[0], change);
        out[0] = uint8_t(o);
        out[1] = uint8_t(o >> 8);
        out[2] = uint8_t(o >> 16);
    }
}

// The quick route's guards (see "The quick route" below).
constexpr float kQuickHalf = 0x1p-9f;      // channel units
constexpr float kQuickTurn = 0x1p-10f;     // sixths of a turn

// The buttons' amounts only: the tests prove the quick route on every colour for those.
// For other amounts its bound rests on distances measured at a few amounts (see above),
// not on a proof, so they take the exact route, which holds for any amount.
bool QuickRange(HsvChange change) {
    if (change.kind == HsvChange::kHue) return change.amount == 20.0f || change.amount == -20.0f;
    return change.amount == 1.1f || change.amount == 0.9f;
}
// ---- The quick route in plain float ----
//
// The wide kernel's quick route (QuickGroup below) written as loops over a block of
// pixels that the compiler vectorizes where the processor has no AVX2 (WebAssembly
// SIMD among them). The same formulas, except that a product and a sum the wide kernel
// fuses are rounded each: one more rounding of at most 2^-17 channel units, far inside
// the guard. The tests run it over every colour of every button.

// Nearest whole number of y, ties to even (0 <= y < 2^22); `farthest` keeps the largest
// distance from one.
inline float RoundQuick(float y, float& farthest) {
    constexpr float kMagic = 0x1.8p23f;
    const float n = (y + kMagic) - kMagic;
    const float off = y > n ? y - n : n - y;
    farthest = farthest > off ? farthest : off;
    return n;
}

inline uint32_t Compose3(float b, float g, float r) {
    return uint32_t(int(b)) | uint32_t(int(g)) << 8 | uint32_t(int(r)) << 16;
}

// Results of n pixels, and whether each is unsure (then the x87 route decides).
template <HsvChange::Kind kKind>
void QuickBlock(const uint8_t* in, int n, float amount, uint32_t* result, uint8_t* unsure) {
    const float step = amount / 60;  // a hue step in sixths of a turn
    for (int x = 0; x < n; ++x) {
        const float b = in[3 * x], g = in[3 * x + 1], r = in[3 * x + 2];
        const float top = std::max(r, std::max(g, b)), low = std::min(r, std::min(g, b));
        float farthest = 0;
        bool doubt = false;
        uint32_t o;
        if constexpr (kKind == HsvChange::kSaturation) {
            const float d = top - low;
            const float q = std::min(amount * d, top) / std::max(d, 1.0f);
            const float base = top - q * top;
            const float ob = RoundQuick(q * b + base, farthest);
            const float og = RoundQuick(q * g + base, farthest);
            const float orr = RoundQuick(q * r + base, farthest);
            o = Compose3(ob, og, orr);
        } else if constexpr (kKind == HsvChange::kValue) {
            const float v = top / 255.0f;
            const float delta = v - low / 255.0f;
            const float s = delta / std::max(v, 0x1p-126f);  // greys: 0
            const float changed = std::min(v * amount, 1.0f);
            const float topOut = float(Nearest(double(changed) * 255));
            const float lowOut = float(Nearest(double(changed - s * changed) * 255));
            const float q = std::min(amount * top, 255.0f) / std::max(top, 1.0f);
            const float mid = ((r + (g + b)) - top) - low;
            const float midOut = RoundQuick(q * mid, farthest);
            const float ob = b == top ? topOut : b == low ? lowOut : midOut;
            const float og = g == top ? topOut : g == low ? lowOut : midOut;
            const float orr = r == top ? topOut : r == low ? lowOut : midOut;
            o = Compose3(ob, og, orr);
        } else {
            const float d = top - low;
            const bool red = r == top, green = !red && g == top;
            const float diff = red ? g - b : green ? b - r : r - g;
            const float start = red ? 0.0f : green ? 2.0f : 4.0f;
            float h = diff / std::max(d, 1.0f) + start;
            h = h + (h < 0 ? 6.0f : 0.0f);
            h = h + step;
            h = h - (h >= 6 ? 6.0f : 0.0f);
            h = h + (h < 0 ? 6.0f : 0.0f);
            doubt = h < kQuickTurn || h > 6 - kQuickTurn;
            const float start6 = std::floor(h);
            const int sector = int(start6);
            const bool odd = sector & 1;
            const float part = odd ? -(h - start6) : h - start6;
            const float mid = RoundQuick(d * part + (odd ? top : low), farthest);
            // Sector by sector, R, G and B from the top, bottom and middle channel.
            const float orr = sector == 0 || sector == 5 ? top : sector == 1 || sector == 4 ? mid : low;
            const float og = sector == 1 || sector == 2 ? top : sector == 0 || sector == 3 ? mid : low;
            const float ob = sector == 3 || sector == 4 ? top : sector == 2 || sector == 5 ? mid : low;
            o = Compose3(ob, og, orr);
        }
        result[x] = o;
        unsure[x] = farthest > 0.5f - kQuickHalf || doubt;
    }
}

// A row by the quick route, in blocks: the block's results first, then the exact route
// for its unsure pixels (from the input, before anything is written: `in` may be
// `out`), then the bytes.
template <HsvChange::Kind kKind>
void HsvRowQuickPlain(const uint8_t* in, uint8_t* out, int w, HsvChange change) {
    constexpr int kBlock = 256;
    uint32_t result[kBlock];
    uint8_t unsure[kBlock];
    for (int x0 = 0; x0 < w; x0 += kBlock) {
        const int n = std::min(kBlock, w - x0);
        const uint8_t* p = in + 3 * x0;
        QuickBlock<kKind>(p, n, change.amount, result, unsure);
        for (int x = 0; x < n; ++x) {
            if (unsure[x]) result[x] = HsvScalar(p[3 * x + 2], p[3 * x + 1], p[3 * x], change);
        }
        uint8_t* q = out + 3 * x0;
        for (int x = 0; x < n; ++x) {
            q[3 * x] = uint8_t(result[x]);
            q[3 * x + 1] = uint8_t(result[x] >> 8);
            q[3 * x + 2] = uint8_t(result[x] >> 16);
        }
    }
}

#ifdef __wasm_simd128__
// ---- The quick route and the float and double route in WebAssembly SIMD ----
//
// Hue steps and saturation factors work in 16-bit whole numbers, eight pixels a step
// (below); value factors do QuickBlock's float operations four pixels at a time, in the
// same order (pmin and pmax are std::min and std::max), only their guard compares
// squared distances. The pixels these routes leave unsure are packed aside with their
// positions, as the AVX2 kernel does, and settled four at a time by ExactLanes, which is
// HsvFast lane by lane; the few lanes too close to a half for that go to HsvScalar one
// by one. Whole numbers are read from the bits of y + 2^23 (float) or y + 1.5 x 2^52
// (double), which round to nearest, ties to even, as Nearest and RoundQuick do, and
// leave the number in the low bits: the conversions back to integers are what
// WebAssembly does slowly. The node check of tests/web proves every route on every
// 24-bit colour of the six buttons.

using wasm_groups::kGroupReach;

inline v128_t Select(v128_t mask, v128_t yes, v128_t no) { return wasm_v128_bitselect(yes, no, mask); }

// y + 2^23 for 0 <= y < 2^22 (-1/4 < y does too): the nearest whole number in the low
// byte of its bits; `farthest` keeps the largest square of the distance from one.
inline v128_t RoundBits(v128_t y, v128_t& farthest) {
    const v128_t magic = wasm_f32x4_splat(0x1p23f);
    const v128_t t = wasm_f32x4_add(y, magic);
    const v128_t off = wasm_f32x4_sub(y, wasm_f32x4_sub(t, magic));
    farthest = wasm_f32x4_pmax(farthest, wasm_f32x4_mul(off, off));
    return t;
}

// B | G << 8 | R << 16 in bytes 0-2 of each lane from lanes with a channel in the low
// byte and zeros above it up to byte 2 (byte 3 is left undefined).
inline v128_t PackBytes(v128_t b, v128_t g, v128_t r) {
    return wasm_v128_or(b, wasm_v128_or(wasm_i32x4_shl(g, 8), wasm_i32x4_shl(r, 16)));
}

// The channel at byte c of each of four packed 3-byte pixels, as a float.
inline v128_t ChannelOf(v128_t px, int c) {
    return wasm_f32x4_convert_i32x4(wasm_i8x16_swizzle(
        px, wasm_i8x16_make(int8_t(c), -1, -1, -1, int8_t(c + 3), -1, -1, -1, int8_t(c + 6), -1, -1, -1,
                            int8_t(c + 9), -1, -1, -1)));
}

// Doubles of the low and the high two floats.
inline v128_t LowHalf(v128_t f) { return wasm_f64x2_promote_low_f32x4(f); }
inline v128_t HighHalf(v128_t f) { return wasm_f64x2_promote_low_f32x4(wasm_i32x4_shuffle(f, f, 2, 3, 2, 3)); }
// Floats of two halves of doubles.
inline v128_t Floats(v128_t low, v128_t high) {
    return wasm_i32x4_shuffle(wasm_f32x4_demote_f64x2_zero(low), wasm_f32x4_demote_f64x2_zero(high), 0, 1, 4, 5);
}
// The low words of two halves: the whole numbers of y + 1.5 x 2^52.
inline v128_t LowWords(v128_t low, v128_t high) { return wasm_i32x4_shuffle(low, high, 0, 2, 4, 6); }
constexpr double kWholeMagic = 0x1.8p52;

// Nearest(255 f) of four floats as integers (255 f is exact in double).
inline v128_t Times255(v128_t f) {
    const v128_t k = wasm_f64x2_splat(255), magic = wasm_f64x2_splat(kWholeMagic);
    return LowWords(wasm_f64x2_add(wasm_f64x2_mul(LowHalf(f), k), magic),
                    wasm_f64x2_add(wasm_f64x2_mul(HighHalf(f), k), magic));
}

// Each lane's bytes B, G, R from its top (byte 0), bottom (1) and middle channel (2) in
// the order its sector (0..5, the lane's low byte) gives.
inline v128_t SectorOrder(v128_t packed, v128_t sector) {
    // R's source by sector, twice over: G's is R's of two sectors back (four on), B's
    // that of four back (two on).
    const v128_t redSource = wasm_i8x16_const(0, 2, 1, 1, 2, 0, 0, 2, 1, 1, 2, 0, 0, 0, 0, 0);
    const v128_t spread =
        wasm_i8x16_swizzle(sector, wasm_i8x16_const(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12));
    const v128_t source = wasm_i8x16_swizzle(
        redSource, wasm_i8x16_add(spread, wasm_i8x16_const(2, 4, 0, 0, 2, 4, 0, 0, 2, 4, 0, 0, 2, 4, 0, 0)));
    return wasm_i8x16_swizzle(
        packed, wasm_i8x16_add(source, wasm_i8x16_const(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12)));
}

// The results of four pixels (bytes 0-2 of each lane) for a value factor, and a bit per
// unsure pixel: the largest and smallest channel come out exact (see QuickBlock), only
// the middle one needs the guard.
inline v128_t ValueGroup(v128_t px, v128_t amount, int& unsure) {
    const v128_t one = wasm_f32x4_splat(1.0f), k255 = wasm_f32x4_splat(255.0f);
    const v128_t b = ChannelOf(px, 0), g = ChannelOf(px, 1), r = ChannelOf(px, 2);
    const v128_t top = wasm_f32x4_pmax(r, wasm_f32x4_pmax(g, b));
    const v128_t low = wasm_f32x4_pmin(r, wasm_f32x4_pmin(g, b));
    const v128_t v = wasm_f32x4_div(top, k255);
    const v128_t delta = wasm_f32x4_sub(v, wasm_f32x4_div(low, k255));
    const v128_t s = wasm_f32x4_div(delta, wasm_f32x4_pmax(v, wasm_f32x4_splat(0x1p-126f)));  // greys: 0
    const v128_t changed = wasm_f32x4_pmin(wasm_f32x4_mul(v, amount), one);
    const v128_t topOut = Times255(changed);
    const v128_t lowOut = Times255(wasm_f32x4_sub(changed, wasm_f32x4_mul(s, changed)));
    const v128_t q = wasm_f32x4_div(wasm_f32x4_pmin(wasm_f32x4_mul(amount, top), k255), wasm_f32x4_pmax(top, one));
    const v128_t mid = wasm_f32x4_sub(wasm_f32x4_sub(wasm_f32x4_add(r, wasm_f32x4_add(g, b)), top), low);
    v128_t farthest = wasm_f32x4_splat(0.0f);
    const v128_t midOut = RoundBits(wasm_f32x4_mul(q, mid), farthest);
    auto out = [&](v128_t c) {
        return Select(wasm_f32x4_eq(c, top), topOut, Select(wasm_f32x4_eq(c, low), lowOut, midOut));
    };
    constexpr float kLimit = (0.5f - kQuickHalf) * (0.5f - kQuickHalf);
    unsure = wasm_i32x4_bitmask(wasm_f32x4_gt(farthest, wasm_f32x4_splat(kLimit)));
    return PackBytes(out(b), out(g), out(r));
}

// HsvFast on four pixels held as B | G << 8 | R << 16 for a saturation or value
// change, the same float and double operations lane by lane; `unsettled` marks the
// lanes HsvFast would not settle. Those changes leave H below 360 (no pixel keeps its
// colour) and a saturation change leaves V, so the top channel stays.
template <HsvChange::Kind kKind>
inline v128_t ExactLanes(v128_t pixels, v128_t amount, int& unsettled) {
    static_assert(kKind != HsvChange::kHue, "hue steps settle their few pixels one by one");
    const v128_t byte = wasm_i32x4_splat(0xFF), k255 = wasm_f32x4_splat(255.0f);
    const v128_t one = wasm_f32x4_splat(1.0f), zero = wasm_f32x4_splat(0.0f);
    const v128_t bI = wasm_v128_and(pixels, byte), gI = wasm_v128_and(wasm_u32x4_shr(pixels, 8), byte),
                 rI = wasm_v128_and(wasm_u32x4_shr(pixels, 16), byte);
    // c / 255 as one float division: HsvFast's table. It keeps the order of the channels.
    auto fraction = [&](v128_t c) { return wasm_f32x4_div(wasm_f32x4_convert_i32x4(c), k255); };
    const v128_t fb = fraction(bI), fg = fraction(gI), fr = fraction(rI);
    v128_t v = wasm_f32x4_pmax(fr, wasm_f32x4_pmax(fg, fb));
    const v128_t lowest = wasm_f32x4_pmin(fr, wasm_f32x4_pmin(fg, fb));
    const v128_t grey = wasm_f32x4_eq(v, lowest);
    const v128_t delta = wasm_f32x4_sub(v, lowest);
    v128_t s = wasm_v128_andnot(wasm_f32x4_div(delta, v), grey);
    const v128_t red = wasm_f32x4_eq(fr, v);
    const v128_t green = wasm_v128_andnot(wasm_f32x4_eq(fg, v), red);
    const v128_t a = Select(red, fg, Select(green, fb, fr)), b = Select(red, fb, Select(green, fr, fg));
    // The red branch adds 0 x delta: nothing, as its numerator is never -0.
    const v128_t offset = Select(red, zero, Select(green, wasm_f32x4_splat(120.0f), wasm_f32x4_splat(240.0f)));
    auto hue = [&](v128_t a2, v128_t b2, v128_t offset2, v128_t delta2) {
        const v128_t n = wasm_f64x2_add(wasm_f64x2_mul(wasm_f64x2_sub(a2, b2), wasm_f64x2_splat(60)),
                                        wasm_f64x2_mul(offset2, delta2));
        return wasm_f64x2_div(n, delta2);
    };
    v128_t h = Floats(hue(LowHalf(a), LowHalf(b), LowHalf(offset), LowHalf(delta)),
                      hue(HighHalf(a), HighHalf(b), HighHalf(offset), HighHalf(delta)));
    h = Select(wasm_f32x4_lt(h, zero), wasm_f32x4_add(h, wasm_f32x4_splat(360.0f)), h);
    h = wasm_v128_andnot(h, grey);
    if constexpr (kKind == HsvChange::kSaturation) {
        s = wasm_f32x4_mul(s, amount);
        s = Select(wasm_f32x4_gt(s, one), one, s);
    } else {
        v = wasm_f32x4_mul(v, amount);
        v = Select(wasm_f32x4_gt(v, one), one, v);
    }
    const v128_t c = wasm_f32x4_mul(s, v), m = wasm_f32x4_sub(v, c);
    v128_t i = wasm_i32x4_splat(0);
    for (int k = 1; k < 6; ++k) i = wasm_i32x4_sub(i, wasm_f32x4_ge(h, wasm_f32x4_splat(60.0f * k)));
    const v128_t within = wasm_f32x4_sub(h, wasm_f32x4_mul(wasm_f32x4_convert_i32x4(i), wasm_f32x4_splat(60.0f)));
    auto part = [](v128_t within2, v128_t c2) {
        return wasm_f64x2_mul(wasm_f64x2_mul(within2, c2), wasm_f64x2_splat(kSixtieth));
    };
    const v128_t x = Floats(part(LowHalf(within), LowHalf(c)), part(HighHalf(within), HighHalf(c)));
    // Odd sectors fall from V by X, even ones rise from m by X: 255 V - 255 X is
    // 255 V + 255 (-X).
    const v128_t oddSign = wasm_i32x4_shl(i, 31);
    const v128_t from = Select(wasm_i32x4_shr(oddSign, 31), v, m), step = wasm_v128_xor(x, oddSign);
    const v128_t k = wasm_f64x2_splat(255), magic = wasm_f64x2_splat(kWholeMagic);
    const v128_t guard = wasm_f64x2_splat(kHalfGuard);
    int close = 0;
    auto nearestSum = [&](v128_t from2, v128_t step2, int shift) {
        const v128_t y = wasm_f64x2_add(wasm_f64x2_mul(from2, k), wasm_f64x2_mul(step2, k));
        const v128_t t = wasm_f64x2_add(y, magic);
        const v128_t off = wasm_f64x2_abs(wasm_f64x2_sub(y, wasm_f64x2_sub(t, magic)));
        close |= wasm_i64x2_bitmask(wasm_f64x2_gt(off, guard)) << shift;
        return t;
    };
    const v128_t mid = LowWords(nearestSum(LowHalf(from), LowHalf(step), 0), nearestSum(HighHalf(from), HighHalf(step), 2));
    const v128_t top = kKind == HsvChange::kSaturation ? wasm_u32x4_max(rI, wasm_u32x4_max(gI, bI)) : Times255(v);
    const v128_t packed = PackBytes(wasm_v128_and(top, byte), wasm_v128_and(Times255(m), byte), wasm_v128_and(mid, byte));
    unsettled = close;
    return SectorOrder(packed, i);
}

// For each mask of four lanes, the swizzle that packs the set lanes' 3-byte pixels (pixel
// j at byte `offset` + 3j) into 32-bit lanes, lowest first, and the set lanes' indices.
struct CompressTables {
    int8_t bytes[16][16];
    int32_t lanes[16][4];
    constexpr explicit CompressTables(int offset) : bytes(), lanes() {
        for (int mask = 0; mask < 16; ++mask) {
            int n = 0;
            for (int j = 0; j < 16; ++j) bytes[mask][j] = -1;
            for (int j = 0; j < 4; ++j) {
                if (!(mask >> j & 1)) continue;
                for (int c = 0; c < 3; ++c) bytes[mask][4 * n + c] = int8_t(offset + 3 * j + c);
                lanes[mask][n++] = j;
            }
        }
    }
};
constexpr CompressTables kCompressAt0(0), kCompressAt4(4);

// The exact route for n pixels held as B | G << 8 | R << 16, written to out + 3 where[k].
template <HsvChange::Kind kKind>
__attribute__((noinline)) void SettleLanes(const uint32_t* pixels, const int32_t* where, int n, uint8_t* out,
                                           HsvChange change) {
    const v128_t amount = wasm_f32x4_splat(change.amount);
    for (int first = 0; first < n; first += 4) {
        int unsettled;
        alignas(16) uint32_t results[4];
        wasm_v128_store(results, ExactLanes<kKind>(wasm_v128_load(pixels + first), amount, unsettled));
        const int count = std::min(n - first, 4);
        for (int k = 0; k < count; ++k) {
            uint32_t o = results[k];
            if (unsettled >> k & 1) {
                const uint32_t p = pixels[first + k];
                o = HsvScalar(int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF), change);
            }
            uint8_t* q = out + 3 * where[first + k];
            std::memcpy(q, &o, 2);
            q[2] = uint8_t(o >> 16);
        }
    }
}

// Unsure pixels packed aside with their positions, before their group is stored (`in`
// may be `out`), and settled in batches after it.
template <HsvChange::Kind kKind>
class Pending {
public:
    Pending(uint8_t* out, HsvChange change) : out_(out), change_(change) {}
    ~Pending() {
        if (count_ > 0) SettleLanes<kKind>(pixels_, where_, count_, out_, change_);
    }
    // The pixels of `mask` among four at x.. whose bytes `from` holds as `table` says.
    void Add(v128_t from, const CompressTables& table, int mask, int x) {
        wasm_v128_store(pixels_ + count_, wasm_i8x16_swizzle(from, wasm_v128_load(table.bytes[mask])));
        wasm_v128_store(where_ + count_, wasm_i32x4_add(wasm_i32x4_splat(x), wasm_v128_load(table.lanes[mask])));
        count_ += __builtin_popcount(unsigned(mask));
    }
    // After the group's results are stored.
    void SettleFull() {
        if (count_ < kBatch) return;
        SettleLanes<kKind>(pixels_, where_, kBatch, out_, change_);
        count_ -= kBatch;
        for (int k = 0; k < 8; k += 4) {
            wasm_v128_store(pixels_ + k, wasm_v128_load(pixels_ + kBatch + k));
            wasm_v128_store(where_ + k, wasm_v128_load(where_ + kBatch + k));
        }
    }

private:
    static constexpr int kBatch = 64;
    alignas(16) uint32_t pixels_[kBatch + 8] = {};
    alignas(16) int32_t where_[kBatch + 8] = {};
    int count_ = 0;
    uint8_t* out_;
    HsvChange change_;
};

// A row of a value factor, two groups of four pixels a step.
void HsvRowValueWasm(const uint8_t* in, uint8_t* out, int w, HsvChange change) {
    const v128_t amount = wasm_f32x4_splat(change.amount);
    const v128_t pack = wasm_i8x16_const(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int x = 0;
    {
        Pending<HsvChange::kValue> pending(out, change);
        for (; x + 4 + kGroupReach <= w; x += 8) {
            const v128_t px = wasm_v128_load(in + 3 * x), px2 = wasm_v128_load(in + 3 * x + 12);
            int unsure, unsure2;
            const v128_t result = wasm_i8x16_swizzle(ValueGroup(px, amount, unsure), pack);
            const v128_t result2 = wasm_i8x16_swizzle(ValueGroup(px2, amount, unsure2), pack);
            pending.Add(px, kCompressAt0, unsure, x);
            pending.Add(px2, kCompressAt0, unsure2, x + 4);
            wasm_v128_store64_lane(out + 3 * x, result, 0);
            wasm_v128_store32_lane(out + 3 * x + 8, result, 2);
            wasm_v128_store64_lane(out + 3 * x + 12, result2, 0);
            wasm_v128_store32_lane(out + 3 * x + 20, result2, 2);
            pending.SettleFull();
        }
    }
    HsvRowQuickPlain<HsvChange::kValue>(in + 3 * x, out + 3 * x, w - x, change);
}

// ---- Eight pixels in 16-bit lanes ----

// Pixels x..x + 7 as B, G and R in 16-bit lanes; `first` and `second` are their bytes
// 0-15 and 8-23 (in the shuffles, 16-31 are bytes 8-23).
struct EightPixels {
    v128_t first, second, b, g, r;
    explicit EightPixels(const uint8_t* p) : first(wasm_v128_load(p)), second(wasm_v128_load(p + 8)) {
        const v128_t blueGreen =
            wasm_i8x16_shuffle(first, second, 0, 3, 6, 9, 12, 15, 26, 29, 1, 4, 7, 10, 13, 24, 27, 30);
        const v128_t reds = wasm_i8x16_shuffle(first, second, 2, 5, 8, 11, 14, 25, 28, 31, 0, 0, 0, 0, 0, 0, 0, 0);
        b = wasm_u16x8_extend_low_u8x16(blueGreen);
        g = wasm_u16x8_extend_high_u8x16(blueGreen);
        r = wasm_u16x8_extend_low_u8x16(reds);
    }
};

// The 24 bytes of eight pixels from B, G and R in 16-bit lanes (0..255).
inline void StoreEight(uint8_t* q, v128_t b, v128_t g, v128_t r) {
    const v128_t blueGreen = wasm_u8x16_narrow_i16x8(b, g), reds = wasm_u8x16_narrow_i16x8(r, r);
    wasm_v128_store(q, wasm_i8x16_shuffle(blueGreen, reds, 0, 8, 16, 1, 9, 17, 2, 10, 18, 3, 11, 19, 4, 12, 20, 5));
    wasm_v128_store64_lane(
        q + 16, wasm_i8x16_shuffle(blueGreen, reds, 13, 21, 6, 14, 22, 7, 15, 23, 0, 0, 0, 0, 0, 0, 0, 0), 0);
}

// ---- Saturation factors in whole numbers, eight pixels a step ----
//
// A factor k on S maps each channel c to T - C (T - c) / D, C = min(kD, T) (see "The
// quick route"). While kD <= T that is T - k (T - c): with k the float nearest 1.1 or
// 0.9, within 2^-23 (T - c) of T - (11 or 9) (T - c) / 10, which lies a tenth from a
// half or more (its nearest whole number is the x87 route's result, see above) unless
// (T - c) ends in 5, a half. Such pixels, and those with kD > T (11D > 10T), take the
// float and double route.
void HsvRowSaturationWasm(const uint8_t* in, uint8_t* out, int w, HsvChange change) {
    const bool up = change.amount > 1;  // 1.1 or 0.9 (QuickRange)
    const v128_t tenth = wasm_i16x8_splat(3277), ten = wasm_i16x8_splat(10), five = wasm_i16x8_splat(5);
    const v128_t factor = wasm_i16x8_splat(up ? 11 : 9);
    int x = 0;
    {
        Pending<HsvChange::kSaturation> pending(out, change);
        for (; x + 8 <= w; x += 8) {
            const EightPixels p(in + 3 * x);
            const v128_t top = wasm_u16x8_max(p.r, wasm_u16x8_max(p.g, p.b));
            const v128_t d = wasm_i16x8_sub(top, wasm_u16x8_min(p.r, wasm_u16x8_min(p.g, p.b)));
            v128_t unsure = up ? wasm_i16x8_gt(wasm_i16x8_mul(d, wasm_i16x8_splat(11)), wasm_i16x8_mul(top, ten))
                               : wasm_i16x8_splat(0);
            // round(k (T - c) / 10): a half rounds up, and is flagged.
            auto channel = [&](v128_t c) {
                const v128_t scaled = wasm_i16x8_mul(wasm_i16x8_sub(top, c), factor);
                const v128_t whole = wasm_i16x8_q15mulr_sat(scaled, tenth);
                unsure = wasm_v128_or(unsure, wasm_i16x8_eq(wasm_i16x8_sub(wasm_i16x8_mul(whole, ten), scaled), five));
                return wasm_i16x8_sub(top, whole);
            };
            const v128_t b = channel(p.b), g = channel(p.g), r = channel(p.r);
            const int mask = wasm_i16x8_bitmask(unsure);
            pending.Add(p.first, kCompressAt0, mask & 15, x);
            pending.Add(p.second, kCompressAt4, mask >> 4, x + 4);
            StoreEight(out + 3 * x, b, g, r);
            pending.SettleFull();
        }
    }
    HsvRowQuickPlain<HsvChange::kSaturation>(in + 3 * x, out + 3 * x, w - x, change);
}

// ---- Hue steps in whole numbers, eight pixels a step ----
//
// With T and L the largest and smallest channel and D = T - L, the hue in sixths of a
// turn times 3D is a whole number H: 3 (G - B), 3 (B - R) + 6D or 3 (R - G) + 12D as R, G
// or B is the largest, and a step of 20 degrees adds or takes D. Without its roundings
// the round trip gives each channel T - E / 3, E = min(max(min(K, 12D - K), 0), 3D) with
// K = H + 15D, H + 9D or H + 3D (R, G, B) modulo 18D. E / 3 lies a third from a half or
// more, far beyond the x87 route's 2.0e-4 (see "The quick route"), so its nearest whole
// number is the x87 route's result. Only where the step lands on a whole turn (H = 0
// after it, D > 0) may the x87 route round the hue to 360 and keep the colour; those
// pixels, about one in a thousand, take the scalar route. No division, and 16-bit lanes
// hold every value (18D < 2^13), so eight pixels go at a time, as in the AVX2 kernel.
void HsvRowHueWasm(const uint8_t* in, uint8_t* out, int w, HsvChange change) {
    const v128_t zero = wasm_i16x8_splat(0), third = wasm_i16x8_splat(10923);  // 2^15 / 3, rounded
    const bool up = change.amount > 0;
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        const EightPixels p(in + 3 * x);
        const v128_t b = p.b, g = p.g, r = p.r;
        const v128_t top = wasm_u16x8_max(r, wasm_u16x8_max(g, b)), low = wasm_u16x8_min(r, wasm_u16x8_min(g, b));
        const v128_t d = wasm_i16x8_sub(top, low);
        const v128_t red = wasm_i16x8_eq(r, top), green = wasm_v128_andnot(wasm_i16x8_eq(g, top), red);
        const v128_t blue = wasm_v128_not(wasm_v128_or(red, green));
        const v128_t d3 = wasm_i16x8_add(d, wasm_i16x8_add(d, d)), d6 = wasm_i16x8_add(d3, d3);
        const v128_t d9 = wasm_i16x8_add(d6, d3), d12 = wasm_i16x8_add(d6, d6), d15 = wasm_i16x8_add(d12, d3);
        const v128_t d18 = wasm_i16x8_add(d9, d9);
        const v128_t diff = wasm_v128_or(wasm_v128_or(wasm_v128_and(red, wasm_i16x8_sub(g, b)),
                                                      wasm_v128_and(green, wasm_i16x8_sub(b, r))),
                                         wasm_v128_and(blue, wasm_i16x8_sub(r, g)));
        const v128_t turn = wasm_i16x8_add(wasm_v128_and(green, d6), wasm_v128_and(blue, d12));
        const v128_t moved = wasm_i16x8_add(wasm_i16x8_add(diff, wasm_i16x8_add(diff, diff)), turn);
        const v128_t h = up ? wasm_i16x8_add(moved, d) : wasm_i16x8_sub(moved, d);
        auto channel = [&](v128_t k) {
            k = wasm_i16x8_sub(k, wasm_v128_and(wasm_i16x8_ge(k, d18), d18));
            const v128_t e = wasm_i16x8_min(wasm_i16x8_max(wasm_i16x8_min(k, wasm_i16x8_sub(d12, k)), zero), d3);
            return wasm_i16x8_sub(top, wasm_i16x8_q15mulr_sat(e, third));
        };
        const v128_t outB = channel(wasm_i16x8_add(h, d3)), outG = channel(wasm_i16x8_add(h, d9));
        const v128_t outR = channel(wasm_i16x8_add(h, d15));
        const int whole = wasm_i16x8_bitmask(wasm_v128_andnot(wasm_i16x8_eq(h, zero), wasm_i16x8_eq(d, zero)));
        if (whole == 0) {
            StoreEight(out + 3 * x, outB, outG, outR);
            continue;
        }
        // Copies of the pixels first: `in` may be `out`.
        uint8_t pixels[24];
        wasm_v128_store(pixels, p.first);
        wasm_v128_store(pixels + 8, p.second);
        StoreEight(out + 3 * x, outB, outG, outR);
        for (unsigned rest = unsigned(whole); rest != 0; rest &= rest - 1) {
            const uint8_t* pixel = pixels + 3 * __builtin_ctz(rest);
            const uint32_t o = HsvScalar(pixel[2], pixel[1], pixel[0], change);
            uint8_t* q = out + 3 * (x + __builtin_ctz(rest));
            std::memcpy(q, &o, 2);
            q[2] = uint8_t(o >> 16);
        }
    }
    HsvRowQuickPlain<HsvChange::kHue>(in + 3 * x, out + 3 * x, w - x, change);
}

template <HsvChange::Kind kKind>
void HsvRowQuick(const uint8_t* in, uint8_t* out, int w, HsvChange change) {
    if constexpr (kKind == HsvChange::kHue) {
        HsvRowHueWasm(in, out, w, change);
    } else if constexpr (kKind == HsvChange::kSaturation) {
        HsvRowSaturationWasm(in, out, w, change);
    } else {
        HsvRowValueWasm(in, out, w, change);
    }
}
#else
template <HsvChange::Kind kKind>
void HsvRowQuick(const uint8_t* in, uint8_t* out, int w, HsvChange change) {
    HsvRowQuickPlain<kKind>(in, out, w, change);
}
#endif

#if LUMORA_WIDE_HSV
#define LUMORA_AVX2 __attribute__((target("avx2,fma")))
#define LUMORA_AVX2_INLINE __attribute__((target("avx2,fma"), always_inline)) inline

using groups::kGroupReach;
using groups::Lane;
using groups::LoadGroup;
using groups::StoreGroup;

constexpr int8_t kBlue[16] = {0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1};
constexpr int8_t kGreen[16] = {1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1};
constexpr int8_t kRed[16] = {2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1};
constexpr int8_t kPixels[16] = {0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1};
constexpr int8_t kPack[16] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1};

// Per sector, the bytes B, G, R of a result taken from a lane holding top (byte 0),
// bottom (1) and the rising or falling channel (2); byte 3 is cleared (0x80).
alignas(32) constexpr uint32_t kSectorBytes[8] = {
    0x80000201u,  // 0: R top, G rising, B bottom
    0x80020001u,  // 1: R falling, G top, B bottom
    0x80010002u,  // 2: R bottom, G top, B rising
    0x80010200u,  // 3: R bottom, G falling, B top
    0x80020100u,  // 4: R rising, G bottom, B top
    0x80000102u,  // 5: R top, G bottom, B falling
    0x80000201u, 0x80000201u};

LUMORA_AVX2_INLINE __m256d Low(__m256 f) { return _mm256_cvtps_pd(_mm256_castps256_ps128(f)); }
LUMORA_AVX2_INLINE __m256d High(__m256 f) { return _mm256_cvtps_pd(_mm256_extractf128_ps(f, 1)); }
LUMORA_AVX2_INLINE __m256 Floats(__m256d lo, __m256d hi) {
    return _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo));
}
// Whole numbers (ties to even, the default rounding) of exact values.
LUMORA_AVX2_INLINE __m256i Ints(__m256d lo, __m256d hi) {
    return _mm256_set_m128i(_mm256_cvtpd_epi32(hi), _mm256_cvtpd_epi32(lo));
}
LUMORA_AVX2_INLINE __m256i Times255(__m256 f) {
    const __m256d k = _mm256_set1_pd(255);
    return Ints(_mm256_mul_pd(Low(f), k), _mm256_mul_pd(High(f), k));
}

// 255 (a + b) of two floats to the nearest whole number; `close` marks the lanes that
// lie too near a half to settle.
LUMORA_AVX2_INLINE __m256d NearestSum(__m256d a, __m256d b, __m256d& close) {
    const __m256d k = _mm256_set1_pd(255);
    const __m256d y = _mm256_fmadd_pd(a, k, _mm256_mul_pd(b, k));  // 255 b is exact: one rounding
    const __m256d n = _mm256_round_pd(y, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256d off = _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(y, n));
    close = _mm256_cmp_pd(off, _mm256_set1_pd(kHalfGuard), _CMP_GT_OQ);
    return n;
}

// Channel c / 255: a product with the float 1/255 corrected by its residual, which
// gives the correctly rounded quotient for every c of 0..255 (the tests see them all).
LUMORA_AVX2_INLINE __m256 Fraction(__m256 f) {
    const __m256 reciprocal = _mm256_set1_ps(1.0f / 255), k255 = _mm256_set1_ps(255);
    const __m256 q = _mm256_mul_ps(f, reciprocal);
    return _mm256_fmadd_ps(_mm256_fnmadd_ps(q, k255, f), reciprocal, q);
}
LUMORA_AVX2_INLINE __m256 Fraction(__m256i c) { return Fraction(_mm256_cvtepi32_ps(c)); }

// One group of eight pixels between the two halves of the kernel.
struct HsvGroup {
    __m256 h, s, v;
    __m256i top, low;  // the largest and smallest channel
    __m256i pixel;     // B, G, R in each lane
};

// Each lane's result bytes B, G, R from its top, bottom and middle channel values
// (bytes 0, 1 and 2 of `packed`) in the order its sector gives.
LUMORA_AVX2_INLINE __m256i SectorOrder(__m256i packed, __m256i sector) {
    const __m256i laneBytes = _mm256_setr_epi32(0, 0x04040404, 0x08080808, 0x0C0C0C0C, 0, 0x04040404,
                                                0x08080808, 0x0C0C0C0C);
    const __m256i order = _mm256_add_epi32(
        _mm256_permutevar8x32_epi32(_mm256_load_si256((const __m256i*)kSectorBytes), sector), laneBytes);
    return _mm256_shuffle_epi8(packed, order);
}

// The button's change on eight pixels: a factor on saturation or value, capped at 1, or
// a step of the hue, brought back into 0..360 once either way.
template <HsvChange::Kind kKind>
LUMORA_AVX2_INLINE void ChangeGroup(__m256& h, __m256& s, __m256& v, __m256 amount) {
    const __m256 one = _mm256_set1_ps(1), k360 = _mm256_set1_ps(360), zero = _mm256_setzero_ps();
    if constexpr (kKind == HsvChange::kSaturation) {
        s = _mm256_mul_ps(s, amount);
        s = _mm256_blendv_ps(s, one, _mm256_cmp_ps(s, one, _CMP_GT_OQ));
    } else if constexpr (kKind == HsvChange::kValue) {
        v = _mm256_mul_ps(v, amount);
        v = _mm256_blendv_ps(v, one, _mm256_cmp_ps(v, one, _CMP_GT_OQ));
    } else {
        h = _mm256_add_ps(h, amount);
        h = _mm256_blendv_ps(h, _mm256_sub_ps(h, k360), _mm256_cmp_ps(h, k360, _CMP_GE_OQ));
        h = _mm256_blendv_ps(h, _mm256_add_ps(h, k360), _mm256_cmp_ps(h, zero, _CMP_LT_OQ));
    }
}

// RGBToHSV and the change. Greys get H = S = 0 (their 0 / 0 is masked off).
template <HsvChange::Kind kKind>
LUMORA_AVX2_INLINE HsvGroup ToHsv(__m256i px, __m256 amount) {
    const __m256 k360 = _mm256_set1_ps(360), zero = _mm256_setzero_ps();
    HsvGroup g;
    if constexpr (kKind == HsvChange::kHue) g.pixel = _mm256_shuffle_epi8(px, Lane(kPixels));
    const __m256i bI = _mm256_shuffle_epi8(px, Lane(kBlue));
    const __m256i gI = _mm256_shuffle_epi8(px, Lane(kGreen));
    const __m256i rI = _mm256_shuffle_epi8(px, Lane(kRed));
    const __m256 fb = Fraction(bI), fg = Fraction(gI), fr = Fraction(rI);
    g.top = _mm256_max_epi32(rI, _mm256_max_epi32(gI, bI));
    g.low = _mm256_min_epi32(rI, _mm256_min_epi32(gI, bI));
    const __m256i isRed = _mm256_cmpeq_epi32(rI, g.top);
    const __m256 red = _mm256_castsi256_ps(isRed);
    const __m256 green = _mm256_castsi256_ps(_mm256_andnot_si256(isRed, _mm256_cmpeq_epi32(gI, g.top)));
    const __m256 grey = _mm256_castsi256_ps(_mm256_cmpeq_epi32(g.top, g.low));

    __m256 v = _mm256_max_ps(fr, _mm256_max_ps(fg, fb));
    const __m256 delta = _mm256_sub_ps(v, _mm256_min_ps(fr, _mm256_min_ps(fg, fb)));
    __m256 s = _mm256_andnot_ps(grey, _mm256_div_ps(delta, v));
    const __m256 a = _mm256_blendv_ps(_mm256_blendv_ps(fr, fb, green), fg, red);
    const __m256 b = _mm256_blendv_ps(_mm256_blendv_ps(fg, fr, green), fb, red);
    const __m256 offset =
        _mm256_blendv_ps(_mm256_blendv_ps(_mm256_set1_ps(240), _mm256_set1_ps(120), green), zero, red);
    const __m256d d60 = _mm256_set1_pd(60);
    const __m256d dLo = Low(delta), dHi = High(delta);
    // Exact, so the fused form is the same number.
    const __m256d nLo = _mm256_fmadd_pd(Low(offset), dLo, _mm256_mul_pd(_mm256_sub_pd(Low(a), Low(b)), d60));
    const __m256d nHi = _mm256_fmadd_pd(High(offset), dHi, _mm256_mul_pd(_mm256_sub_pd(High(a), High(b)), d60));
    __m256 h = Floats(_mm256_div_pd(nLo, dLo), _mm256_div_pd(nHi, dHi));
    h = _mm256_blendv_ps(h, _mm256_add_ps(h, k360), _mm256_cmp_ps(h, zero, _CMP_LT_OQ));
    h = _mm256_andnot_ps(grey, h);

    ChangeGroup<kKind>(h, s, v, amount);
    g.h = h;
    g.s = s;
    g.v = v;
    return g;
}

// HSVToRGB: B, G, R in each lane, and in `unsettled` the lanes whose rounding the x87
// route must decide. Sector i counts the sector starts at or below H. Only a hue step
// can leave H outside (-60, 360), where the pixel keeps its colour.
template <HsvChange::Kind kKind>
LUMORA_AVX2_INLINE __m256i FromHsv(const HsvGroup& g, int& unsettled) {
    const __m256 h = g.h, v = g.v;
    const __m256 c = _mm256_mul_ps(g.s, v), m = _mm256_sub_ps(v, c);
    __m256i i = _mm256_setzero_si256();
    for (int k = 1; k < 6; ++k) {
        i = _mm256_sub_epi32(i, _mm256_castps_si256(_mm256_cmp_ps(h, _mm256_set1_ps(60.0f * k), _CMP_GE_OQ)));
    }
    const __m256 within = _mm256_sub_ps(h, _mm256_mul_ps(_mm256_cvtepi32_ps(i), _mm256_set1_ps(60)));
    const __m256d sixtieth = _mm256_set1_pd(kSixtieth);
    const __m256 x = Floats(_mm256_mul_pd(_mm256_mul_pd(Low(within), Low(c)), sixtieth),
                            _mm256_mul_pd(_mm256_mul_pd(High(within), High(c)), sixtieth));
    // Odd sectors fall from V by X, even ones rise from m by X.
    const __m256 odd = _mm256_castsi256_ps(_mm256_slli_epi32(i, 31));
    const __m256 from = _mm256_blendv_ps(m, v, odd);
    const __m256 step = _mm256_xor_ps(x, odd);
    __m256d closeLo, closeHi;
    const __m256d midLo = NearestSum(Low(from), Low(step), closeLo);
    const __m256d midHi = NearestSum(High(from), High(step), closeHi);
    unsettled = _mm256_movemask_pd(closeLo) | _mm256_movemask_pd(closeHi) << 4;
    const __m256i mid = Ints(midLo, midHi);
    // V and m: unchanged by the saturation and hue steps, the round trip gives the
    // pixel's own largest (and, with S too, smallest) channel back. With factors of
    // at least 0 both stay in 0..255; the middle one is cut to its low byte below.
    const __m256i top = kKind == HsvChange::kValue ? Times255(v) : g.top;
    const __m256i bottom = kKind == HsvChange::kHue ? g.low : Times255(m);
    const __m256i result = SectorOrder(
        _mm256_or_si256(_mm256_or_si256(top, _mm256_slli_epi32(bottom, 8)), _mm256_slli_epi32(mid, 16)), i);
    if constexpr (kKind != HsvChange::kHue) return result;
    const __m256 written = _mm256_and_ps(_mm256_cmp_ps(h, _mm256_set1_ps(360), _CMP_LT_OQ),
                                         _mm256_cmp_ps(h, _mm256_set1_ps(-60), _CMP_GT_OQ));
    unsettled &= _mm256_movemask_ps(written);
    return _mm256_blendv_epi8(g.pixel, result, _mm256_castps_si256(written));
}

// Bytes of a group; lanes in `unsettled` go the x87 route (the input is still intact).
LUMORA_AVX2_INLINE void StoreResult(const uint8_t* in, uint8_t* out, __m256i result, int unsettled,
                                    HsvChange change) {
    if (unsettled) {
        alignas(32) uint32_t lanes[8];
        _mm256_store_si256((__m256i*)lanes, result);
        for (int j = 0; j < 8; ++j) {
            if (unsettled >> j & 1) lanes[j] = HsvReference(in[3 * j + 2], in[3 * j + 1], in[3 * j], change);
        }
        result = _mm256_load_si256((const __m256i*)lanes);
    }
    StoreGroup(out, _mm256_shuffle_epi8(result, Lane(kPack)));
}

// The exact route for one group: inline where every group takes it, out of line
// beside the quick route, which seldom needs it.
template <HsvChange::Kind kKind>
LUMORA_AVX2_INLINE void ExactGroup(const uint8_t* in, uint8_t* out, HsvChange change) {
    int unsettled;
    const __m256i result = FromHsv<kKind>(ToHsv<kKind>(LoadGroup(in), _mm256_set1_ps(change.amount)), unsettled);
    StoreResult(in, out, result, unsettled, change);
}

// The exact route for up to sixteen pixels held as B | G << 8 | R << 16, written to
// out + 3 where[k]. Two stores a pixel, none read back: reading the bytes just stored
// by the quick route stalls on every pixel.
template <HsvChange::Kind kKind>
LUMORA_AVX2 __attribute__((noinline)) void SettleLanes(const uint32_t* lanes, const int* where, int n,
                                                       uint8_t* out, HsvChange change) {
    for (int first = 0; first < n; first += 8) {
        const __m256i px = _mm256_shuffle_epi8(_mm256_loadu_si256((const __m256i*)(lanes + first)), Lane(kPack));
        int unsettled;
        const __m256i result = FromHsv<kKind>(ToHsv<kKind>(px, _mm256_set1_ps(change.amount)), unsettled);
        alignas(32) uint32_t results[8];
        _mm256_store_si256((__m256i*)results, result);
        const int count = std::min(n - first, 8);
        for (unsigned rest = unsigned(unsettled) & ((1u << count) - 1); rest != 0; rest &= rest - 1) {
            const int k = __builtin_ctz(rest);
            const uint32_t p = lanes[first + k];
            results[k] = HsvReference(int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF), change);
        }
        for (int k = 0; k < count; ++k) {
            uint8_t* q = out + 3 * where[first + k];
            std::memcpy(q, &results[k], 2);
            q[2] = uint8_t(results[k] >> 16);
        }
    }
}

// For each mask of eight lanes, the indices of its set lanes, lowest first, a byte each.
struct CompressTable {
    uint64_t of[256];
    constexpr CompressTable() : of() {
        for (int mask = 0; mask < 256; ++mask) {
            int n = 0;
            for (int j = 0; j < 8; ++j) {
                if (mask >> j & 1) of[mask] |= uint64_t(j) << (8 * n++);
            }
        }
    }
};
constexpr CompressTable kCompress;

// ---- The quick route: the round trip's ideal result, exact unless flagged ----
//
// Without its roundings the round trip is a simple map of the channels. With T and L
// the largest and smallest channel of a pixel and D = T - L:
// - saturation times k: each channel c becomes T - C (T - c) / D, C = min(k D, T)
//   (255 times the chroma after the change);
// - value times k: each channel c becomes V c / T, V = min(k T, 255);
// - hue plus a degrees: T and L stay; the hue in sixths of a turn, sector j plus
//   (c - L) / D or (T - c) / D of the middle channel c (even and odd sectors), moves by
//   a / 60, and the new sector's middle channel is L + D t or T - D t, t the part of
//   the sector reached.
// Each map is continuous, across the cap of the factor and across sector boundaries
// (both neighbours give T or L there), so the x87 route's floats, each within a few
// 2^-24 (relative) of their ideal values, leave every channel before its rounding
// within 2.0e-4 of the ideal value: the largest distance over all colours for the
// factors 0.3, 0.9, 1.1, 2 and 4 and hue steps from 1.3 to 359.5 degrees either way.
// The float arithmetic below stays within 4e-4 of the ideal values: the quotient q of
// saturation and value is at most the factor (up to 4 in the bound; 1.1 for the
// buttons), and the hue in sixths, up to 12 before it is brought back, carries at most
// 1.5e-6 into D t. So a channel computed more than kQuickHalf (over three times their
// sum) from a half rounds as the x87 route does; the other pixels go the exact route. The factors 1.1 and 0.9 put
// k (T - c) or k c on a half for a tenth of the channel values; a hue step of 20
// degrees never (the middle channel moves by D / 3). Other channel values lie about
// 1 / 510 or more from a half for these amounts, so the guard takes hardly any of
// them (the photo's shares are the same with half the guard). A hue step can
// also bring the hue to a whole turn, where the x87 route may round it up to 360 and
// keep the colour: those go the exact route too.

// Nearest whole number of y; `farthest` keeps the largest distance from one.
LUMORA_AVX2_INLINE __m256 RoundQuick(__m256 y, __m256& farthest) {
    const __m256 n = _mm256_round_ps(y, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    farthest = _mm256_max_ps(farthest, _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(y, n)));
    return n;
}

// a | b << 8 | c << 16 of whole numbers 0..255.
LUMORA_AVX2_INLINE __m256i PackFloats(__m256 a, __m256 b, __m256 c) {
    return _mm256_cvtps_epi32(
        _mm256_fmadd_ps(c, _mm256_set1_ps(65536), _mm256_fmadd_ps(b, _mm256_set1_ps(256), a)));
}

// The result of channel c: the one of the top, bottom or middle one it is.
LUMORA_AVX2_INLINE __m256i ChannelOut(__m256 c, __m256 top, __m256 low, __m256i topOut, __m256i lowOut,
                                      __m256i midOut) {
    const __m256i isLow = _mm256_castps_si256(_mm256_cmp_ps(c, low, _CMP_EQ_OQ));
    const __m256i isTop = _mm256_castps_si256(_mm256_cmp_ps(c, top, _CMP_EQ_OQ));
    return _mm256_blendv_epi8(_mm256_blendv_epi8(midOut, lowOut, isLow), topOut, isTop);
}

// `amount` is the factor, or for a hue step the step in sixths of a turn.
template <HsvChange::Kind kKind>
LUMORA_AVX2_INLINE __m256i QuickGroup(const uint8_t* p, __m256 amount, int& unsure, __m256i& pixels) {
    const __m256i px = LoadGroup(p);
    pixels = _mm256_shuffle_epi8(px, Lane(kPixels));
    const __m256 b = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(px, Lane(kBlue)));
    const __m256 g = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(px, Lane(kGreen)));
    const __m256 r = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(px, Lane(kRed)));
    const __m256 top = _mm256_max_ps(r, _mm256_max_ps(g, b)), low = _mm256_min_ps(r, _mm256_min_ps(g, b));
    const __m256 one = _mm256_set1_ps(1), zero = _mm256_setzero_ps();
    __m256 farthest = zero, doubt = zero;
    __m256i result;
    if constexpr (kKind == HsvChange::kSaturation) {
        // Greys (D = 0) get q = 0: every channel T.
        const __m256 d = _mm256_sub_ps(top, low);
        const __m256 q = _mm256_div_ps(_mm256_min_ps(_mm256_mul_ps(amount, d), top), _mm256_max_ps(d, one));
        const __m256 base = _mm256_fnmadd_ps(q, top, top);
        result = PackFloats(RoundQuick(_mm256_fmadd_ps(q, b, base), farthest),
                            RoundQuick(_mm256_fmadd_ps(q, g, base), farthest),
                            RoundQuick(_mm256_fmadd_ps(q, r, base), farthest));
    } else if constexpr (kKind == HsvChange::kValue) {
        // The largest and smallest channel come out exactly: V, S, C and m as the x87
        // route forms them (each one float operation, see the top), 255 V and 255 m
        // exact in double. Only the middle channel needs the guard.
        const __m256 v = Fraction(top);
        const __m256 delta = _mm256_sub_ps(v, Fraction(low));
        const __m256 s = _mm256_div_ps(delta, _mm256_max_ps(v, _mm256_set1_ps(0x1p-126f)));  // greys: 0
        const __m256 changed = _mm256_min_ps(_mm256_mul_ps(v, amount), one);
        const __m256i topOut = Times255(changed);
        const __m256i lowOut = Times255(_mm256_sub_ps(changed, _mm256_mul_ps(s, changed)));
        const __m256 q = _mm256_div_ps(_mm256_min_ps(_mm256_mul_ps(amount, top), _mm256_set1_ps(255)),
                                       _mm256_max_ps(top, one));
        const __m256 mid = _mm256_sub_ps(_mm256_sub_ps(_mm256_add_ps(r, _mm256_add_ps(g, b)), top), low);
        const __m256i midOut = _mm256_cvtps_epi32(RoundQuick(_mm256_mul_ps(q, mid), farthest));
        const __m256i outB = ChannelOut(b, top, low, topOut, lowOut, midOut);
        const __m256i outG = ChannelOut(g, top, low, topOut, lowOut, midOut);
        const __m256i outR = ChannelOut(r, top, low, topOut, lowOut, midOut);
        result = _mm256_or_si256(_mm256_or_si256(outB, _mm256_slli_epi32(outG, 8)), _mm256_slli_epi32(outR, 16));
    } else {
        const __m256 six = _mm256_set1_ps(6);
        const __m256 d = _mm256_sub_ps(top, low);
        const __m256 red = _mm256_cmp_ps(r, top, _CMP_EQ_OQ);
        const __m256 green = _mm256_andnot_ps(red, _mm256_cmp_ps(g, top, _CMP_EQ_OQ));
        const __m256 diff = _mm256_blendv_ps(_mm256_blendv_ps(_mm256_sub_ps(r, g), _mm256_sub_ps(b, r), green),
                                             _mm256_sub_ps(g, b), red);
        const __m256 start =
            _mm256_blendv_ps(_mm256_blendv_ps(_mm256_set1_ps(4), _mm256_set1_ps(2), green), zero, red);
        // In sixths; the same steps back into 0..6 as the x87 route (greys: diff 0).
        __m256 h = _mm256_add_ps(_mm256_div_ps(diff, _mm256_max_ps(d, one)), start);
        h = _mm256_add_ps(h, _mm256_and_ps(_mm256_cmp_ps(h, zero, _CMP_LT_OQ), six));
        h = _mm256_add_ps(h, amount);
        h = _mm256_sub_ps(h, _mm256_and_ps(_mm256_cmp_ps(h, six, _CMP_GE_OQ), six));
        h = _mm256_add_ps(h, _mm256_and_ps(_mm256_cmp_ps(h, zero, _CMP_LT_OQ), six));
        doubt = _mm256_or_ps(_mm256_cmp_ps(h, _mm256_set1_ps(kQuickTurn), _CMP_LT_OQ),
                             _mm256_cmp_ps(h, _mm256_set1_ps(6 - kQuickTurn), _CMP_GT_OQ));
        const __m256 start6 = _mm256_round_ps(h, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m256i sector = _mm256_cvttps_epi32(start6);
        const __m256 odd = _mm256_castsi256_ps(_mm256_slli_epi32(sector, 31));
        const __m256 part = _mm256_xor_ps(_mm256_sub_ps(h, start6), odd);
        const __m256 mid = RoundQuick(_mm256_fmadd_ps(d, part, _mm256_blendv_ps(low, top, odd)), farthest);
        result = SectorOrder(PackFloats(top, low, mid), sector);
    }
    doubt = _mm256_or_ps(doubt, _mm256_cmp_ps(farthest, _mm256_set1_ps(0.5f - kQuickHalf), _CMP_GT_OQ));
    unsure = _mm256_movemask_ps(doubt);
    return result;
}

// Groups of eight by the quick route where it applies (see QuickRange). The exact
// route takes blocks of groups in two passes, all conversions to HSV first: each pass
// is a short chain per group with the divisions in the first, which the processor
// overlaps better than whole groups one after another.
template <HsvChange::Kind kKind, bool kQuick>
LUMORA_AVX2 void HsvRowWideOf(const uint8_t* in, uint8_t* out, int w, HsvChange change) {
    const __m256 amount = _mm256_set1_ps(change.amount);
    int x = 0;
    if constexpr (kQuick) {
        const __m256 step = kKind == HsvChange::kHue ? _mm256_set1_ps(change.amount / 60) : amount;
        // Pixels the quick route leaves unsure are packed aside with their positions
        // (before their group is stored: `in` may be `out`) and worked out sixteen at a
        // time by the exact route, without a branch per group where one group in
        // five or more has such a pixel (saturation and value); a hue step leaves about
        // one pixel in a thousand unsure, so there a branch skips the packing.
        constexpr int kBatch = 16;
        alignas(32) uint32_t pending[kBatch + 8];
        alignas(32) int where[kBatch + 8];
        int count = 0;
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        __m256i at = lane;  // positions of the group's pixels (kept up for every group but hue steps')
        for (; x + kGroupReach <= w; x += 8) {
            int unsure;
            __m256i pixels;
            const __m256i result = QuickGroup<kKind>(in + 3 * x, step, unsure, pixels);
            if (kKind != HsvChange::kHue || unsure != 0) {
                const __m256i lanes =
                    _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)&kCompress.of[unsure]));
                if constexpr (kKind == HsvChange::kHue) at = _mm256_add_epi32(_mm256_set1_epi32(x), lane);
                _mm256_storeu_si256((__m256i*)(pending + count), _mm256_permutevar8x32_epi32(pixels, lanes));
                _mm256_storeu_si256((__m256i*)(where + count), _mm256_permutevar8x32_epi32(at, lanes));
                count += __builtin_popcount(unsigned(unsure));
            }
            if constexpr (kKind != HsvChange::kHue) at = _mm256_add_epi32(at, _mm256_set1_epi32(8));
            StoreGroup(out + 3 * x, _mm256_shuffle_epi8(result, Lane(kPack)));
            if (count >= kBatch) {
                SettleLanes<kKind>(pending, where, kBatch, out, change);
                count -= kBatch;
                _mm256_store_si256((__m256i*)pending, _mm256_load_si256((const __m256i*)(pending + kBatch)));
                _mm256_store_si256((__m256i*)where, _mm256_load_si256((const __m256i*)(where + kBatch)));
            }
        }
        if (count > 0) SettleLanes<kKind>(pending, where, count, out, change);
    } else {
        constexpr int kBlock = 8;
        for (; x + 8 * (kBlock - 1) + kGroupReach <= w; x += 8 * kBlock) {
            HsvGroup groups[kBlock];
            for (int j = 0; j < kBlock; ++j) groups[j] = ToHsv<kKind>(LoadGroup(in + 3 * (x + 8 * j)), amount);
            for (int j = 0; j < kBlock; ++j) {
                int unsettled;
                const __m256i result = FromHsv<kKind>(groups[j], unsettled);
                StoreResult(in + 3 * (x + 8 * j), out + 3 * (x + 8 * j), result, unsettled, change);
            }
        }
        for (; x + kGroupReach <= w; x += 8) ExactGroup<kKind>(in + 3 * x, out + 3 * x, change);
    }
    HsvRowPlain(in + 3 * x, out + 3 * x, w - x, change);
}


void HsvRowWideExact(const uint8_t* in, uint8_t* out, int w, HsvChange change) {
    switch (change.kind) {
        case HsvChange::kSaturation: return HsvRowWideOf<HsvChange::kSaturation, false>(in, out, w, change);
        case HsvChange::kValue: return HsvRowWideOf<HsvChange::kValue, false>(in, out, w, change);
        case HsvChange::kHue: return HsvRowWideOf<HsvChange::kHue, false>(in, out, w, change);
    }
}
#endif  // LUMORA_WIDE_HSV

}  // namespace

uint32_t HsvScalar(int r, int g, int b, HsvChange change) {
    uint32_t o;
    if (!HsvFast(r, g, b, change, o)) o = HsvReference(r, g, b, change);
    return o;
}

uint32_t HsvReference(int r, int g, int b, HsvChange change) {
    float h, s, v;
    RGBToHSV(r, g, b, h, s, v);
    ChangeExtended(change, h, s, v);
    HSVToRGB(r, g, b, h, s, v);
    return Compose(r, g, b);
}

void HsvRowPlain(const uint8_t* in, uint8_t* out, int w, HsvChange change) {
    // The bounds above assume a finite amount.
    if (!std::isfinite(change.amount)) return HsvRowReference(in, out, w, change);
    if (QuickRange(change)) {
        switch (change.kind) {
            case HsvChange::kSaturation: return HsvRowQuick<HsvChange::kSaturation>(in, out, w, change);
            case HsvChange::kValue: return HsvRowQuick<HsvChange::kValue>(in, out, w, change);
            case HsvChange::kHue: return HsvRowQuick<HsvChange::kHue>(in, out, w, change);
        }
    }
    for (int x = 0; x < w; ++x, in += 3, out += 3) {
        const uint32_t o = HsvScalar(in[2], in[1], in[0], change);
        out[0] = uint8_t(o);
        out[1] = uint8_t(o >> 8);
        out[2] = uint8_t(o >> 16);
    }
}

void HsvRowWide(const uint8_t* in, uint8_t* out, int w, HsvChange change, [[maybe_unused]] bool quick) {
#if LUMORA_WIDE_HSV
    // Negative factors can take channels out of 0..255 and non-finite amounts out of
    // every bound: those go the plain way.
    if (std::isfinite(change.amount) && (change.kind == HsvChange::kHue || change.amount >= 0)) {
        if (quick && QuickRange(change)) {
            switch (change.kind) {
                case HsvChange::kSaturation: return HsvRowWideOf<HsvChange::kSaturation, true>(in, out, w, change);
                case HsvChange::kValue: return HsvRowWideOf<HsvChange::kValue, true>(in, out, w, change);
                case HsvChange::kHue: return HsvRowWideOf<HsvChange::kHue, true>(in, out, w, change);
            }
        }
        return HsvRowWideExact(in, out, w, change);
    }
#endif
    HsvRowPlain(in, out, w, change);
}

bool HsvWideAvailable() {
#if LUMORA_WIDE_HSV
    static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return wide;
#else
    return false;
#endif
}

}  // namespace lumora::detail
