// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "colour/colour_math.h"
#include "effects/hsv_rows.h"
#include "effects/parallel.h"

namespace lumora::detail {
namespace {

// The sanitizer and unoptimised builds run the x87 route too slowly for all 2^24
// colours in each test; they check every 23rd colour (a fixed subset that still
// meets every channel value), the optimised build checks them all.
#if defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
constexpr uint32_t kColourStride = 23;
#else
constexpr uint32_t kColourStride = 1;
#endif

constexpr HsvChange kButtons[] = {
    {HsvChange::kSaturation, 1.1f}, {HsvChange::kSaturation, 0.9f}, {HsvChange::kValue, 1.1f},
    {HsvChange::kValue, 0.9f},      {HsvChange::kHue, 20.0f},       {HsvChange::kHue, -20.0f},
};

std::string Describe(HsvChange change) {
    static const char* const kKinds[] = {"saturation", "value", "hue"};
    std::ostringstream out;
    out << kKinds[change.kind] << " " << change.amount;
    return out.str();
}

uint32_t Pixel(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }

// Colour k is 0xRRGGBB = k * stride; a row of pixels holds `count` of them from `first`.
void FillColours(uint8_t* row, uint32_t first, int count, uint32_t stride) {
    for (int x = 0; x < count; ++x) {
        const uint32_t c = (first + uint32_t(x)) * stride;
        row[3 * x] = uint8_t(c);
        row[3 * x + 1] = uint8_t(c >> 8);
        row[3 * x + 2] = uint8_t(c >> 16);
    }
}

// Compares the plain kernel and the wide one's exact route (into separate rows) and the
// wide kernel with its quick route (in place) with the x87 route on the colours
// k * stride, all cores sharing the rows. The wide ones run where the processor has
// them. Returns the number of differing pixels; `first` describes one.
int64_t CountDifferences(HsvChange change, uint32_t stride, std::string& first) {
    constexpr int kWidth = 4096;
    const uint32_t colours = ((1u << 24) + stride - 1) / stride;
    const int rows = int((colours + kWidth - 1) / kWidth);
    const bool wide = HsvWideAvailable();
    std::atomic<int64_t> differences{0};
    std::mutex firstMutex;
    ParallelRows(0, rows, [&](int y0, int y1) {
        // 16 spare pixels at the end keep every tested colour in the wide kernel's
        // full groups; the row tails have their own test.
        std::vector<uint8_t> in(3 * (kWidth + 16)), plain(in.size()), exact(in.size()), inPlace(in.size());
        for (int y = y0; y < y1; ++y) {
            const uint32_t start = uint32_t(y) * kWidth;
            const int count = int(std::min<uint32_t>(kWidth, colours - start));
            FillColours(in.data(), start, kWidth + 16, stride);
            HsvRowPlain(in.data(), plain.data(), kWidth + 16, change);
            inPlace = in;
            if (wide) {
                HsvRowWide(in.data(), exact.data(), kWidth + 16, change, false);
                HsvRowWide(inPlace.data(), inPlace.data(), kWidth + 16, change);
            }
            for (int x = 0; x < count; ++x) {
                const uint8_t* p = &in[3 * x];
                const uint32_t expected = HsvReference(p[2], p[1], p[0], change);
                const uint32_t fromPlain = Pixel(&plain[3 * x]);
                const uint32_t fromExact = wide ? Pixel(&exact[3 * x]) : expected;
                const uint32_t fromWide = wide ? Pixel(&inPlace[3 * x]) : expected;
                if (fromPlain == expected && fromExact == expected && fromWide == expected) continue;
                if (differences++ == 0) {
                    std::lock_guard<std::mutex> lock(firstMutex);
                    std::ostringstream out;
                    out << std::hex << "colour 0x" << Pixel(p) << ": x87 0x" << expected << ", plain 0x"
                        << fromPlain << ", wide exact 0x" << fromExact << ", wide 0x" << fromWide;
                    first = out.str();
                }
            }
        }
    }, int64_t(1) << 30);
    return differences.load();
}

// The bytes the buttons give, over the whole colour space (see kColourStride).
TEST(HsvRows, EveryColourOfEveryButtonMatchesTheX87Route) {
    for (const HsvChange& change : kButtons) {
        std::string first;
        EXPECT_EQ(CountDifferences(change, kColourStride, first), 0) << Describe(change) << ": " << first;
    }
}

// Amounts beyond the buttons' (which take the exact route): factor 4, a turn either
// way, caps reached by every colour, hues left outside
// (-60, 360), negative factors (channels outside 0..255, composed by their low byte),
// non-finite amounts. A sample of colours each.
TEST(HsvRows, OtherAmountsMatchTheX87Route) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const HsvChange others[] = {
        {HsvChange::kSaturation, 0.0f}, {HsvChange::kSaturation, 0.5f}, {HsvChange::kSaturation, 2.5f},
        {HsvChange::kSaturation, 1e30f}, {HsvChange::kSaturation, -0.7f}, {HsvChange::kSaturation, nan},
        {HsvChange::kValue, 0.0f},      {HsvChange::kValue, 0.3f},      {HsvChange::kValue, 3.0f},
        {HsvChange::kValue, -0.5f},     {HsvChange::kValue, inf},       {HsvChange::kHue, 0.0f},
        {HsvChange::kSaturation, 4.0f}, {HsvChange::kValue, 4.0f},      {HsvChange::kHue, 360.0f},
        {HsvChange::kHue, -360.0f},
        {HsvChange::kHue, 180.0f},      {HsvChange::kHue, 359.5f},      {HsvChange::kHue, 400.0f},
        {HsvChange::kHue, -400.0f},     {HsvChange::kHue, -719.0f},     {HsvChange::kHue, 1e10f},
        {HsvChange::kHue, -inf},
    };
    for (const HsvChange& change : others) {
        std::string first;
        EXPECT_EQ(CountDifferences(change, 997 * kColourStride, first), 0) << Describe(change) << ": " << first;
    }
}

// Widths around the kernel's groups and blocks, in place and into another row: the
// wide kernel gives the plain kernel's bytes and leaves the bytes after the row alone.
TEST(HsvRows, WideKernelMatchesThePlainOneAtEveryRowLength) {
    if (!HsvWideAvailable()) GTEST_SKIP() << "no wide kernel on this processor";
    std::mt19937 rng(3);
    for (const HsvChange& change : kButtons) {
        for (int w = 0; w <= 150; ++w) {
            std::vector<uint8_t> in(3 * w + 8);
            for (uint8_t& byte : in) byte = uint8_t(rng());
            std::vector<uint8_t> plain = in, wide = in, exact = in, inPlace = in;
            HsvRowPlain(in.data(), plain.data(), w, change);
            HsvRowWide(in.data(), wide.data(), w, change);
            HsvRowWide(in.data(), exact.data(), w, change, false);
            HsvRowWide(inPlace.data(), inPlace.data(), w, change);
            ASSERT_EQ(wide, plain) << Describe(change) << ", width " << w;
            ASSERT_EQ(exact, plain) << Describe(change) << ", width " << w << " exact";
            ASSERT_EQ(inPlace, plain) << Describe(change) << ", width " << w << " in place";
        }
    }
}

// Colours whose last rounding lies within a hair of a half go the x87 route. Some lie
// on it: with S at 1 and m = 0 or V = 1, an X of 1/2 gives 127.5.
TEST(HsvRows, RoundingsOnAHalfFollowTheX87Route) {
    struct Case { int r, g, b; HsvChange change; };
    const Case cases[] = {
        {1, 255, 128, {HsvChange::kSaturation, 1.1f}},
        {2, 170, 128, {HsvChange::kSaturation, 1.1f}},
        {0, 115, 240, {HsvChange::kSaturation, 0.9f}},
        {0, 117, 234, {HsvChange::kValue, 1.1f}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> row(3 * 24 + 8, 0);
        for (int x = 0; x < 24; ++x) {
            row[3 * x] = uint8_t(c.b);
            row[3 * x + 1] = uint8_t(c.g);
            row[3 * x + 2] = uint8_t(c.r);
        }
        const uint32_t expected = HsvReference(c.r, c.g, c.b, c.change);
        std::vector<uint8_t> plain = row, wide = row;
        HsvRowPlain(row.data(), plain.data(), 24, c.change);
        // Without the wide kernel its row stays the plain one's.
        if (HsvWideAvailable()) {
            HsvRowWide(row.data(), wide.data(), 24, c.change);
        } else {
            HsvRowPlain(row.data(), wide.data(), 24, c.change);
        }
        for (int x = 0; x < 24; ++x) {
            EXPECT_EQ(Pixel(&plain[3 * x]), expected) << c.r << "," << c.g << "," << c.b;
            EXPECT_EQ(Pixel(&wide[3 * x]), expected) << c.r << "," << c.g << "," << c.b << " wide";
        }
    }
    // 127.5 goes to the even 128.
    EXPECT_EQ(HsvReference(1, 255, 128, {HsvChange::kSaturation, 1.1f}), 0x00FF80u);
}

// A step of -20 degrees takes a hue of 20 to a hair below 0, which the x87 route turns
// into 360 and so keeps the colour: the quick route must not give the hue-0 colour.
TEST(HsvRows, HueStepsRoundedUpToAWholeTurnKeepTheColour) {
    const HsvChange down{HsvChange::kHue, -20.0f};
    for (const uint32_t colour : {0x050302u, 0x080605u, 0x0A0604u}) {
        std::vector<uint8_t> row(3 * 24 + 8, 0);
        for (int x = 0; x < 24; ++x) {
            row[3 * x] = uint8_t(colour);
            row[3 * x + 1] = uint8_t(colour >> 8);
            row[3 * x + 2] = uint8_t(colour >> 16);
        }
        EXPECT_EQ(HsvReference(int(colour >> 16), int(colour >> 8 & 0xFF), int(colour & 0xFF), down), colour);
        std::vector<uint8_t> plain = row, wide = row;
        HsvRowPlain(row.data(), plain.data(), 24, down);
        if (HsvWideAvailable()) HsvRowWide(row.data(), wide.data(), 24, down);
        EXPECT_EQ(plain, row) << std::hex << colour;
        EXPECT_EQ(wide, row) << std::hex << colour << " wide";
    }
}

}  // namespace
}  // namespace lumora::detail
