// SPDX-License-Identifier: MIT
// The software extended type against the x87 long double: every operation the effects
// use, on random operands over the ranges they meet and on the cases where rounding is
// decided (exact ties, carries out of the significand, cancellation, subnormal floats).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "colour/extended.h"

#if LDBL_MANT_DIG == 64
namespace lumora {
namespace {

using Soft = SoftExtended;

std::string Show(long double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%La", v);
    return text;
}

void ExpectSame(const Soft& soft, long double native, const char* what, long double a, long double b) {
    ASSERT_TRUE(soft.Identical(Soft(native)))
        << what << " of " << Show(a) << " and " << Show(b) << " should be " << Show(native);
}

// A long double from a significand and a power of two, exactly.
long double Make(uint64_t sig, int exp) { return std::ldexp(static_cast<long double>(sig), exp); }

// Operands: random significands at exponents within +-48 (the effects' values lie
// between 2^-32 and 2^36), and significands with long runs of ones or zeros, which put
// sums, products and quotients on or next to the halfway points.
std::vector<long double> Operands(std::mt19937_64& rng, int count) {
    std::vector<long double> out = {0.0L, -0.0L, 1.0L, -1.0L, 255.0L, 60.0L, 360.0L, 0.1L, 1.3L, 0.7L,
                                    Make(~0ull, -63), Make(1ull << 63, -63), Make((1ull << 63) | 1, -63)};
    std::uniform_int_distribution<int> exponent(-48, 48), run(0, 63);
    for (int i = 0; i < count; ++i) {
        uint64_t sig = rng() | 1ull << 63;
        switch (i % 4) {
            case 1: sig = ~0ull << run(rng); break;                         // ones, then zeros
            case 2: sig = (1ull << 63) | (rng() & ((1ull << run(rng)) - 1)); break;  // a leading one, low bits
            case 3: sig = (rng() >> run(rng)) | 1; break;                  // small integers
            default: break;
        }
        const long double v = Make(sig, exponent(rng) - 63 + (i % 4 == 3 ? 63 : 0));
        out.push_back(rng() & 1 ? -v : v);
    }
    return out;
}

TEST(SoftExtended, ArithmeticMatchesTheX87BitForBit) {
    std::mt19937_64 rng(20261218);
    const std::vector<long double> v = Operands(rng, 1500);
    for (const long double a : v) {
        for (size_t k = 0; k < 60; ++k) {
            const long double b = v[rng() % v.size()];
            const Soft sa(a), sb(b);
            ExpectSame(sa + sb, a + b, "sum", a, b);
            ExpectSame(sa - sb, a - b, "difference", a, b);
            ExpectSame(sa * sb, a * b, "product", a, b);
            if (b != 0) ExpectSame(sa / sb, a / b, "quotient", a, b);
            ASSERT_EQ(sa < sb, a < b) << Show(a) << " < " << Show(b);
            ASSERT_EQ(sa > sb, a > b) << Show(a) << " > " << Show(b);
            ASSERT_EQ(sa == sb, a == b) << Show(a) << " == " << Show(b);
            ASSERT_EQ(sa <= sb, a <= b) << Show(a) << " <= " << Show(b);
            ASSERT_EQ(sa >= sb, a >= b) << Show(a) << " >= " << Show(b);
        }
    }
}

TEST(SoftExtended, OperandsFarApartAndExactTies) {
    // A unit in the last place of 1 against halves and quarters of it, and operands so
    // far apart that only a sticky bit is left of the smaller one.
    const long double ulp = Make(1, -63);
    for (const long double a : {1.0L, 1.0L + ulp, 2.0L - ulp, Make(~0ull, 0), 3.0L}) {
        for (const long double b : {ulp / 2, ulp / 4, 3 * ulp / 4, ulp * 1.5L, ulp / 2 + ulp / 1024, Make(1, -200),
                                    Make(3, -130), a, a / 2}) {
            for (const long double sb : {b, -b}) {
                ExpectSame(Soft(a) + Soft(sb), a + sb, "sum", a, sb);
                ExpectSame(Soft(a) - Soft(sb), a - sb, "difference", a, sb);
                ExpectSame(Soft(a) * Soft(sb), a * sb, "product", a, sb);
                ExpectSame(Soft(a) / Soft(sb), a / sb, "quotient", a, sb);
            }
        }
    }
    // Exact ties of products: (2^32 + 1)^2 needs 65 bits with a final 1.
    for (uint64_t m = (1ull << 32) - 5; m < (1ull << 32) + 5; ++m) {
        const long double a = static_cast<long double>(m);
        ExpectSame(Soft(a) * Soft(a), a * a, "product", a, a);
        ExpectSame(Soft(a) * Soft(a + 2), a * (a + 2), "product", a, a + 2);
    }
}

TEST(SoftExtended, ConversionsRoundOnceAsTheX87Does) {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> exponent(-160, 140);
    std::vector<long double> values;
    for (int i = 0; i < 200000; ++i) {
        uint64_t sig = rng() | 1ull << 63;
        // Every few values sit exactly on a float's or a double's halfway point, or next to it.
        if (i % 3 == 1) sig = (sig & ~((1ull << 40) - 1)) | (1ull << 39) | (i % 2 ? 0 : 1);
        if (i % 3 == 2) sig = (sig & ~((1ull << 11) - 1)) | (1ull << 10) | (i % 2 ? 0 : 1);
        const long double v = Make(sig, exponent(rng) - 63);
        values.push_back(rng() & 1 ? -v : v);
    }
    for (const long double v : {0.0L, -0.0L, 1e-50L, 1e-40L, 1e-39L, 0x1p-149L, 0x1.8p-150L, 0x1p-150L,
                                0x1.fffffep127L, 0x1.ffffffp127L, 0x1p-1074L, 0x1p-1075L, 0x1.8p-1075L}) {
        values.push_back(v);
    }
    for (const long double v : values) {
        const Soft s(v);
        const float f = static_cast<float>(v);
        const double d = static_cast<double>(v);
        const float sf = static_cast<float>(s);
        const double sd = static_cast<double>(s);
        ASSERT_EQ(std::memcmp(&f, &sf, sizeof f), 0) << Show(v) << " to float";
        ASSERT_EQ(std::memcmp(&d, &sd, sizeof d), 0) << Show(v) << " to double";
        // And back: float and double are exact in extended precision.
        ASSERT_TRUE(Soft(f).Identical(Soft(static_cast<long double>(f)))) << Show(v);
        ASSERT_TRUE(Soft(d).Identical(Soft(static_cast<long double>(d)))) << Show(v);
    }
    for (const long long n : {0ll, 1ll, -1ll, 255ll, 1ll << 40, -(1ll << 62),
                              std::numeric_limits<long long>::max(), -(1ll << 62) - 3}) {
        ASSERT_TRUE(Soft(n).Identical(Soft(static_cast<long double>(n)))) << n;
    }
    ASSERT_TRUE(Soft(~0ull).Identical(Soft(static_cast<long double>(~0ull))));
    const float tiny = 0x1p-140f;  // a subnormal float
    ASSERT_TRUE(Soft(tiny).Identical(Soft(static_cast<long double>(tiny))));
}

TEST(SoftExtended, RoundsToIntegersTiesToEven) {
    std::mt19937_64 rng(11);
    std::vector<long double> values = {0.5L, 1.5L, 2.5L, -0.5L, -1.5L, -2.5L, 0.49999999999999999997L,
                                       Make(1, -64), Make((1ull << 63) + 1, -63), 255.5L, 254.5L, -0.0L};
    std::uniform_int_distribution<int> exponent(-70, 60);
    for (int i = 0; i < 100000; ++i) {
        long double v = Make(rng() | 1ull << 63, exponent(rng) - 63);
        if (i % 2) v = std::floor(v) + 0.5L;  // a tie wherever it can be held
        values.push_back(rng() & 1 ? -v : v);
    }
    for (const long double v : values) ASSERT_EQ(ExtRound(Soft(v)), std::llrint(v)) << Show(v);
}

// The effects' long double constants reach the software type through binary128 (the
// long double of WebAssembly): one rounding from 113 bits must give the x87 constant.
TEST(SoftExtended, Binary128ConstantsRoundToTheX87Ones) {
    struct Constant { int numerator, denominator; long double x87; };
    for (const Constant& c : {Constant{13, 10, 1.3L}, {7, 10, 0.7L}, {14, 10, 1.4L}, {8, 10, 0.8L},
                              {1, 10, 0.1L}, {255, 1, 255.0L}, {1, 3, 1.0L / 3}}) {
        const __float128 quad = static_cast<__float128>(c.numerator) / c.denominator;
        unsigned __int128 bits;
        std::memcpy(&bits, &quad, sizeof bits);
        EXPECT_TRUE(Soft::FromBinary128(bits).Identical(Soft(c.x87))) << c.numerator << "/" << c.denominator;
    }
}

TEST(SoftExtended, InfinitiesAndNaNsAsIeee) {
    const long double inf = INFINITY, nan = NAN;
    for (const long double a : {inf, -inf, nan, 0.0L, -0.0L, 2.0L}) {
        for (const long double b : {inf, -inf, nan, 0.0L, -0.0L, -3.0L}) {
            ExpectSame(Soft(a) + Soft(b), a + b, "sum", a, b);
            ExpectSame(Soft(a) - Soft(b), a - b, "difference", a, b);
            ExpectSame(Soft(a) * Soft(b), a * b, "product", a, b);
            ExpectSame(Soft(a) / Soft(b), a / b, "quotient", a, b);
            EXPECT_EQ(Soft(a) < Soft(b), a < b);
            EXPECT_EQ(Soft(a) == Soft(b), a == b);
            EXPECT_EQ(std::isnan(static_cast<float>(Soft(a) * Soft(b))), std::isnan(static_cast<float>(a * b)));
        }
    }
}

}  // namespace
}  // namespace lumora
#endif
