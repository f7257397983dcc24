// SPDX-License-Identifier: MIT
// The extended precision the effects are defined in: a 64-bit significand, every
// operation rounded to nearest, ties to even (the x87 80-bit format). On x86-64 that is
// the machine's long double. Elsewhere (WebAssembly, where long double is a 113-bit
// software type) SoftExtended does the same arithmetic in integers, bit for bit; the
// tests hold it against the x87 long double over many operands.
#pragma once

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

namespace lumora {

// std::bit_cast is missing from the emscripten's C++ library; both compilers have the builtin.
template <class To, class From>
constexpr To BitCast(const From& from) {
    return __builtin_bit_cast(To, from);
}

// Only what the effects use: + - * /, comparisons, conversions from integers, float,
// double and long double, to float and double (one rounding), and rounding to an
// integer. Infinities and NaN pass through as IEEE arithmetic has them. The exponent
// is a plain int: the values met are far from any overflow or underflow of the x87
// format, so that format's range limits are not modelled.
class SoftExtended {
public:
    constexpr SoftExtended() = default;
    constexpr SoftExtended(int v) : SoftExtended(static_cast<long long>(v)) {}
    constexpr SoftExtended(long v) : SoftExtended(static_cast<long long>(v)) {}
    constexpr SoftExtended(long long v) {
        const bool neg = v < 0;
        FromMagnitude(neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v), neg);
    }
    constexpr SoftExtended(unsigned v) : SoftExtended(static_cast<unsigned long long>(v)) {}
    constexpr SoftExtended(unsigned long v) : SoftExtended(static_cast<unsigned long long>(v)) {}
    constexpr SoftExtended(unsigned long long v) { FromMagnitude(v, false); }
    constexpr SoftExtended(float v) { FromBinary<uint32_t, 24, 8>(BitCast<uint32_t>(v)); }
    constexpr SoftExtended(double v) { FromBinary<uint64_t, 53, 11>(BitCast<uint64_t>(v)); }
#if LDBL_MANT_DIG == 64
    // Exact: the x87 value's own significand and exponent (a native build can run the
    // software type this way).
    SoftExtended(long double v) {
        const unsigned __int128 bits = BitCast<unsigned __int128>(v);
        const uint64_t sig = static_cast<uint64_t>(bits);
        const int e = static_cast<int>((bits >> 64) & 0x7FFF);
        neg_ = ((bits >> 79) & 1) != 0;
        if (e == 0x7FFF) {
            kind_ = (sig << 1) ? kNaN : kInf;
            return;
        }
        if (sig == 0) return;
        const int lead = std::countl_zero(sig);
        kind_ = kFinite;
        sig_ = sig << lead;
        exp_ = (e ? e : 1) - 16383 - lead;
    }
#endif
#if LDBL_MANT_DIG == 113
    // The effects' long double constants (1.3L and the like), correctly rounded.
    constexpr SoftExtended(long double v) { *this = FromBinary128(BitCast<unsigned __int128>(v)); }
#endif

    // An IEEE binary128 value given by its bits, rounded to 64 bits once.
    static constexpr SoftExtended FromBinary128(unsigned __int128 bits) {
        const bool neg = (bits >> 127) != 0;
        const int e = static_cast<int>((bits >> 112) & 0x7FFF);
        const unsigned __int128 fraction = bits & ((static_cast<unsigned __int128>(1) << 112) - 1);
        SoftExtended r;
        r.neg_ = neg;
        if (e == 0x7FFF) {
            r.kind_ = fraction ? kNaN : kInf;
            return r;
        }
        if (e == 0 && fraction == 0) return r;  // a signed zero
        const unsigned __int128 sig = e ? fraction | static_cast<unsigned __int128>(1) << 112 : fraction;
        return Pack(neg, sig, (e ? e : 1) - 16383 - 112);
    }

    constexpr explicit operator float() const;
    constexpr explicit operator double() const;

    constexpr bool IsNaN() const { return kind_ == kNaN; }
    // The same value and sign (zeros by sign too; any NaN the same).
    constexpr bool Identical(SoftExtended o) const {
        if (kind_ != o.kind_) return false;
        if (kind_ == kNaN) return true;
        return neg_ == o.neg_ && (kind_ != kFinite || (sig_ == o.sig_ && exp_ == o.exp_));
    }

    // Nearest integer, ties to even (lrint in the default rounding mode). Out of range
    // or NaN gives the x87's "integer indefinite", the smallest long long.
    constexpr long long Lrint() const {
        constexpr long long kIndefinite = std::numeric_limits<long long>::min();
        if (kind_ == kZero) return 0;
        if (kind_ != kFinite || exp_ > 62) return kIndefinite;
        if (exp_ < -1) return 0;  // below one half
        const int shift = 63 - exp_;  // 1..64
        const unsigned __int128 s = sig_;
        uint64_t whole = static_cast<uint64_t>(s >> shift);
        const unsigned __int128 rest = s & ((static_cast<unsigned __int128>(1) << shift) - 1);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        if (rest > half || (rest == half && (whole & 1))) ++whole;
        return neg_ ? -static_cast<long long>(whole) : static_cast<long long>(whole);
    }

    friend constexpr SoftExtended operator-(SoftExtended a) {
        a.neg_ = !a.neg_;
        return a;
    }
    friend constexpr SoftExtended Abs(SoftExtended a) {
        a.neg_ = false;
        return a;
    }

    friend constexpr SoftExtended operator+(SoftExtended a, SoftExtended b) { return Add(a, b, false); }
    friend constexpr SoftExtended operator-(SoftExtended a, SoftExtended b) { return Add(a, b, true); }

    friend constexpr SoftExtended operator*(SoftExtended a, SoftExtended b) {
        const bool neg = a.neg_ != b.neg_;
        if (a.kind_ == kNaN || b.kind_ == kNaN) return Special(kNaN, false);
        if (a.kind_ == kInf || b.kind_ == kInf) {
            if (a.kind_ == kZero || b.kind_ == kZero) return Special(kNaN, true);
            return Special(kInf, neg);
        }
        if (a.kind_ == kZero || b.kind_ == kZero) return Special(kZero, neg);
        const unsigned __int128 p = static_cast<unsigned __int128>(a.sig_) * b.sig_;
        return Pack(neg, p, a.exp_ + b.exp_ - 126);
    }

    friend constexpr SoftExtended operator/(SoftExtended a, SoftExtended b) {
        const bool neg = a.neg_ != b.neg_;
        if (a.kind_ == kNaN || b.kind_ == kNaN) return Special(kNaN, false);
        if (a.kind_ == kInf) return b.kind_ == kInf ? Special(kNaN, true) : Special(kInf, neg);
        if (b.kind_ == kInf) return Special(kZero, neg);
        if (b.kind_ == kZero) return a.kind_ == kZero ? Special(kNaN, true) : Special(kInf, neg);
        if (a.kind_ == kZero) return Special(kZero, neg);
        // 64 + 3 quotient bits, and a last bit that is set when anything remains, which
        // is all rounding needs to know about the rest.
        const unsigned __int128 n = static_cast<unsigned __int128>(a.sig_) << 64;
        const unsigned __int128 q = n / b.sig_, r = n % b.sig_;
        const unsigned __int128 q2 = q << 2 | (r << 2) / b.sig_, r2 = (r << 2) % b.sig_;
        return Pack(neg, q2 << 1 | (r2 != 0), a.exp_ - b.exp_ - 67);
    }

    SoftExtended& operator+=(SoftExtended b) { return *this = *this + b; }
    SoftExtended& operator-=(SoftExtended b) { return *this = *this - b; }
    SoftExtended& operator*=(SoftExtended b) { return *this = *this * b; }
    SoftExtended& operator/=(SoftExtended b) { return *this = *this / b; }

    friend constexpr bool operator==(SoftExtended a, SoftExtended b) { return Compare(a, b) == 0; }
    friend constexpr bool operator!=(SoftExtended a, SoftExtended b) { return !(a == b); }
    friend constexpr bool operator<(SoftExtended a, SoftExtended b) { return Compare(a, b) == -1; }
    friend constexpr bool operator>(SoftExtended a, SoftExtended b) { return Compare(a, b) == 1; }
    friend constexpr bool operator<=(SoftExtended a, SoftExtended b) {
        const int c = Compare(a, b);
        return c == -1 || c == 0;
    }
    friend constexpr bool operator>=(SoftExtended a, SoftExtended b) {
        const int c = Compare(a, b);
        return c == 1 || c == 0;
    }

private:
    enum Kind : uint8_t { kZero, kFinite, kInf, kNaN };
    // Finite values are (-1)^neg_ x sig_ x 2^(exp_ - 63), bit 63 of sig_ set.
    uint64_t sig_ = 0;
    int exp_ = 0;
    Kind kind_ = kZero;
    bool neg_ = false;

    static constexpr SoftExtended Special(Kind kind, bool neg) {
        SoftExtended r;
        r.kind_ = kind;
        r.neg_ = neg;
        return r;
    }

    constexpr void FromMagnitude(uint64_t m, bool neg) {
        neg_ = neg;
        if (m == 0) {
            neg_ = false;
            return;
        }
        const int lead = std::countl_zero(m);
        kind_ = kFinite;
        sig_ = m << lead;
        exp_ = 63 - lead;
    }

    template <class Bits, int kPrecision, int kExponentBits>
    constexpr void FromBinary(Bits bits) {
        constexpr int kTotal = 8 * sizeof(Bits);
        constexpr int kBias = (1 << (kExponentBits - 1)) - 1;
        neg_ = (bits >> (kTotal - 1)) != 0;
        const int e = static_cast<int>((bits >> (kPrecision - 1)) & ((Bits(1) << kExponentBits) - 1));
        const uint64_t fraction = bits & ((Bits(1) << (kPrecision - 1)) - 1);
        if (e == (1 << kExponentBits) - 1) {
            kind_ = fraction ? kNaN : kInf;
            return;
        }
        if (e == 0 && fraction == 0) return;
        const uint64_t sig = e ? fraction | uint64_t(1) << (kPrecision - 1) : fraction;
        const int lead = std::countl_zero(sig);
        kind_ = kFinite;
        sig_ = sig << lead;
        // The value is sig x 2^(e' - bias - (precision - 1)), e' = e or 1 for subnormals.
        exp_ = (e ? e : 1) - kBias - (kPrecision - 1) + 63 - lead;
    }

    // The nearest extended value (ties to even) to sig x 2^e, sig > 0. A caller whose sig
    // stands for a value with more bits below marks that in bit 0 (which then must lie
    // below the rounding position, so sig needs 66 bits or more).
    static constexpr SoftExtended Pack(bool neg, unsigned __int128 sig, int e) {
        const int n = 128 - (sig >> 64 ? std::countl_zero(static_cast<uint64_t>(sig >> 64))
                                       : 64 + std::countl_zero(static_cast<uint64_t>(sig)));
        uint64_t keep;
        if (n > 64) {
            const int shift = n - 64;
            keep = static_cast<uint64_t>(sig >> shift);
            const unsigned __int128 rest = sig & ((static_cast<unsigned __int128>(1) << shift) - 1);
            const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
            e += shift;
            if (rest > half || (rest == half && (keep & 1))) {
                if (++keep == 0) {
                    keep = uint64_t(1) << 63;
                    ++e;
                }
            }
        } else {
            keep = static_cast<uint64_t>(sig) << (64 - n);
            e -= 64 - n;
        }
        SoftExtended r;
        r.kind_ = kFinite;
        r.neg_ = neg;
        r.sig_ = keep;
        r.exp_ = e + 63;
        return r;
    }

    static constexpr SoftExtended Add(SoftExtended a, SoftExtended b, bool subtract) {
        if (subtract) b.neg_ = !b.neg_;
        if (a.kind_ == kNaN || b.kind_ == kNaN) return Special(kNaN, false);
        if (a.kind_ == kInf || b.kind_ == kInf) {
            if (a.kind_ == kInf && b.kind_ == kInf && a.neg_ != b.neg_) return Special(kNaN, true);
            return a.kind_ == kInf ? a : b;
        }
        if (b.kind_ == kZero) return a.kind_ == kZero ? Special(kZero, a.neg_ && b.neg_) : a;
        if (a.kind_ == kZero) return b;
        if (b.exp_ > a.exp_ || (b.exp_ == a.exp_ && b.sig_ > a.sig_)) {
            const SoftExtended t = a;
            a = b;
            b = t;
        }
        // The larger operand at bit 125, the smaller shifted to it; bits shifted out set
        // bit 0, which lies far enough below the 64 kept bits to stand for them.
        const unsigned __int128 big = static_cast<unsigned __int128>(a.sig_) << 62;
        unsigned __int128 small = static_cast<unsigned __int128>(b.sig_) << 62;
        const int d = a.exp_ - b.exp_;
        if (d >= 126) {
            small = 1;
        } else if (d > 0) {
            const bool lost = (small & ((static_cast<unsigned __int128>(1) << d) - 1)) != 0;
            small = small >> d | (lost ? 1 : 0);
        }
        if (a.neg_ == b.neg_) return Pack(a.neg_, big + small, a.exp_ - 63 - 62);
        const unsigned __int128 diff = big - small;
        if (diff == 0) return Special(kZero, false);
        return Pack(a.neg_, diff, a.exp_ - 63 - 62);
    }

    // -1, 0 or 1, or 2 when either is NaN.
    static constexpr int Compare(SoftExtended a, SoftExtended b) {
        if (a.kind_ == kNaN || b.kind_ == kNaN) return 2;
        if (a.kind_ == kZero && b.kind_ == kZero) return 0;
        if (a.kind_ != kZero && b.kind_ != kZero && a.neg_ != b.neg_) return a.neg_ ? -1 : 1;
        if (a.kind_ == kZero) return b.neg_ ? 1 : -1;
        if (b.kind_ == kZero) return a.neg_ ? -1 : 1;
        const int mag = CompareMagnitude(a, b);  // same sign here
        return a.neg_ ? -mag : mag;
    }

    static constexpr int CompareMagnitude(SoftExtended a, SoftExtended b) {
        if (a.kind_ != b.kind_) return a.kind_ == kInf ? 1 : -1;  // finite against infinite
        if (a.kind_ == kInf) return 0;
        if (a.exp_ != b.exp_) return a.exp_ < b.exp_ ? -1 : 1;
        if (a.sig_ != b.sig_) return a.sig_ < b.sig_ ? -1 : 1;
        return 0;
    }

    // The nearest IEEE value with a kPrecision-bit significand, subnormals included.
    template <class Float, class Bits, int kPrecision, int kMinExp, int kMaxExp>
    constexpr Float ToBinary() const {
        constexpr int kTotal = 8 * sizeof(Bits);
        const Bits sign = neg_ ? Bits(1) << (kTotal - 1) : 0;
        constexpr Bits kInfBits = Bits((kMaxExp + 1) + (kMaxExp)) << (kPrecision - 1);  // all ones
        if (kind_ == kNaN) return BitCast<Float>(Bits(sign | kInfBits | Bits(1) << (kPrecision - 2)));
        if (kind_ == kInf) return BitCast<Float>(Bits(sign | kInfBits));
        if (kind_ == kZero) return BitCast<Float>(sign);
        // Bits dropped from the 64: more below the smallest normal exponent.
        const int shift = 64 - kPrecision + (exp_ < kMinExp ? kMinExp - exp_ : 0);
        uint64_t keep = 0;
        int scale = exp_ - 63 + shift;  // the value is keep x 2^scale
        if (shift >= 66) {
            keep = 0;  // far below the smallest subnormal's half
        } else {
            const unsigned __int128 s = sig_;
            keep = static_cast<uint64_t>(s >> shift);
            const unsigned __int128 rest = s & ((static_cast<unsigned __int128>(1) << shift) - 1);
            const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
            if (rest > half || (rest == half && (keep & 1))) ++keep;
        }
        if (keep == uint64_t(1) << kPrecision) {
            keep >>= 1;
            ++scale;
        }
        if (keep == 0) return BitCast<Float>(sign);
        if (keep >> (kPrecision - 1)) {
            const int e = scale + kPrecision - 1;
            if (e > kMaxExp) return BitCast<Float>(Bits(sign | kInfBits));
            const Bits biased = Bits(e + kMaxExp);
            return BitCast<Float>(
                Bits(sign | biased << (kPrecision - 1) | (Bits(keep) & ((Bits(1) << (kPrecision - 1)) - 1))));
        }
        return BitCast<Float>(Bits(sign | Bits(keep)));  // subnormal
    }
};

// Defined after the class: clang 14 does not see a member template defined later in the
// class from a constant expression.
constexpr SoftExtended::operator float() const { return ToBinary<float, uint32_t, 24, -126, 127>(); }
constexpr SoftExtended::operator double() const { return ToBinary<double, uint64_t, 53, -1022, 1023>(); }

#if defined(LUMORA_SOFT_EXTENDED) || LDBL_MANT_DIG != 64
using Ext = SoftExtended;
inline constexpr bool kExtIsLongDouble = false;
#else
using Ext = long double;
inline constexpr bool kExtIsLongDouble = true;
#endif

// Nearest integer, ties to even.
inline long long ExtRound(long double v) { return std::llrint(v); }
constexpr long long ExtRound(SoftExtended v) { return v.Lrint(); }
inline long double ExtAbs(long double v) { return std::fabs(v); }
constexpr SoftExtended ExtAbs(SoftExtended v) { return Abs(v); }

}  // namespace lumora

template <>
struct std::numeric_limits<lumora::SoftExtended> {
public:
    static constexpr bool is_specialized = true;
    static constexpr int digits = 64;
};
