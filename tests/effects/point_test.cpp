// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "colour/colour_math.h"
#include "effects/effect_table.h"
#include "effects/parallel.h"
#include "effects/point.h"
#include "effects/random.h"
#include "support/test_support.h"

namespace lumora {
namespace {

using test::Rgb;

// ---- Plain references: pixel by pixel through the pixel access, straight from the
// written rules. The fast routines must agree with them on every pixel.

using Ext = long double;
int RoundExt(Ext v) { return static_cast<int>(std::lrint(v)); }

void ForEachPixel(TNkDIB& image, const std::function<void(int&, int&, int&, int)>& fn) {
    const int w = image.Width(), h = image.Height();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int r, g, b;
            SplitRGB(image.GetPixels(x, y), r, g, b);
            fn(r, g, b, y);
            image.SetPixels(x, y, Rgb(r, g, b));
        }
    }
}

void RefMonotone(TNkDIB& image) {
    ForEachPixel(image, [](int& r, int& g, int& b, int) { r = g = b = Luminance(r, g, b); });
}

void RefSepia(TNkDIB& image) {
    ForEachPixel(image, [](int& r, int& g, int& b, int) {
        const int a = (r + g + b) / 3;
        r = std::min(255, RoundExt(a * 1.3L));
        g = a;
        b = RoundExt(a * 0.7L);
    });
}

void RefNegaPosi(TNkDIB& image) {
    ForEachPixel(image, [](int& r, int& g, int& b, int) {
        r = 255 - r;
        g = 255 - g;
        b = 255 - b;
    });
}

void RefTVEffect(TNkDIB& image) {
    ForEachPixel(image, [](int& r, int& g, int& b, int y) {
        for (int* c : {&r, &g, &b}) {
            *c = y % 3 == 0 ? std::min(255, RoundExt(*c * 1.4L)) : RoundExt(*c * 0.8L);
        }
    });
}

int RefMeanLuminance(const TNkDIB& image) {
    Ext sum = 0;
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            int r, g, b;
            SplitRGB(image.GetPixels(x, y), r, g, b);
            sum += Luminance(r, g, b);
        }
    }
    return RoundExt((sum / image.Width()) / image.Height());
}

void RefBinarize(TNkDIB& image, int threshold) {
    ForEachPixel(image, [threshold](int& r, int& g, int& b, int) {
        r = g = b = Luminance(r, g, b) < threshold ? 0 : 255;
    });
}

void RefHsv(TNkDIB& image, const std::function<void(float&, float&, float&)>& change) {
    ForEachPixel(image, [&](int& r, int& g, int& b, int) {
        float h, s, v;
        RGBToHSV(r, g, b, h, s, v);
        change(h, s, v);
        HSVToRGB(r, g, b, h, s, v);
    });
}

void RefScaleSaturation(TNkDIB& image, float f) {
    RefHsv(image, [f](float&, float& s, float&) {
        s = float(Ext(s) * f);
        if (s > 1) s = 1;
    });
}

void RefScaleValue(TNkDIB& image, float f) {
    RefHsv(image, [f](float&, float&, float& v) {
        v = float(Ext(v) * f);
        if (v > 1) v = 1;
    });
}

void RefShiftHue(TNkDIB& image, float d) {
    RefHsv(image, [d](float& h, float&, float&) {
        h = float(Ext(h) + d);
        if (h >= 360) h = float(Ext(h) - 360);
        if (h < 0) h = float(Ext(h) + 360);
    });
}

void RefScaleRGB(TNkDIB& image, float rg, float gg, float bg) {
    const auto scale = [](int c, float gain) {
        const Ext product = c * Ext(gain);
        return product > 255 ? 255 : RoundExt(product);
    };
    ForEachPixel(image, [=](int& r, int& g, int& b, int) {
        r = scale(r, rg);
        g = scale(g, gg);
        b = scale(b, bg);
    });
}

void RefPlasma(TNkDIB& image) {
    int curve[256];
    for (int i = 0; i < 256; ++i) {
        const int deg = (i * 1440) / 255;
        const int off = (SinTable[deg % 360] * 40) / 127;
        curve[i] = std::clamp(i + off, 0, 255);
    }
    ForEachPixel(image, [&](int& r, int& g, int& b, int) {
        r = curve[r];
        g = curve[g];
        b = curve[b];
    });
}

void RefAddNoise(TNkDIB& image, int percent) {
    Randomize();
    for (int y = 0; y < image.Height(); ++y) {
        for (int x = 0; x < image.Width(); ++x) {
            if (Random(100) <= percent) {
                const int r = Random(256), g = Random(256), b = Random(256);
                image.SetPixels(x, y, Rgb(r, g, b));
            }
        }
    }
}

// ---- Worked values

struct Worked {
    const char* effect;  // id in the effect table: the button's own run step
    TColor in;
    TColor out;
};

// Runs a button's step on a one-pixel image.
TColor RunOn(const char* id, TColor in) {
    const EffectEntry* e = FindEffect(id);
    EXPECT_NE(e, nullptr) << id;
    TNkDIB image = test::Flat(1, 1, in);
    e->run(image);
    return image.GetPixels(0, 0);
}

std::string Show(TColor c) {
    int r, g, b;
    SplitRGB(c, r, g, b);
    std::ostringstream text;
    text << '(' << r << ", " << g << ", " << b << ')';
    return text.str();
}

TEST(PointEffects, ButtonsGiveTheWorkedValues) {
    const Worked cases[] = {
        {"monotone", Rgb(255, 0, 0), Rgb(76, 76, 76)},
        {"monotone", Rgb(128, 128, 128), Rgb(128, 128, 128)},
        {"sepia", Rgb(100, 150, 200), Rgb(195, 150, 105)},
        {"sepia", Rgb(95, 95, 95), Rgb(123, 95, 66)},  // 95 x 1.3 lies just below 123.5
        {"sepia", Rgb(175, 175, 175), Rgb(227, 175, 122)},
        {"sepia", Rgb(195, 195, 195), Rgb(253, 195, 136)},
        {"sepia", Rgb(5, 5, 5), Rgb(6, 5, 4)},  // halfway products go to even
        {"sepia", Rgb(15, 15, 15), Rgb(20, 15, 10)},
        {"sepia", Rgb(196, 196, 196), Rgb(255, 196, 137)},
        {"sepia", Rgb(255, 255, 255), Rgb(255, 255, 178)},
        {"sepia", Rgb(0, 0, 0), Rgb(0, 0, 0)},
        {"negative", Rgb(10, 20, 30), Rgb(245, 235, 225)},
        {"tv", Rgb(200, 100, 50), Rgb(255, 140, 70)},  // row 0 is a bright row
        {"saturation-up", Rgb(200, 100, 50), Rgb(200, 90, 35)},
        {"saturation-down", Rgb(200, 100, 50), Rgb(200, 110, 65)},
        {"saturation-up", Rgb(255, 0, 0), Rgb(255, 0, 0)},  // saturation capped at 1
        {"saturation-down", Rgb(255, 0, 0), Rgb(255, 26, 26)},
        {"saturation-up", Rgb(77, 77, 77), Rgb(77, 77, 77)},
        {"brightness-up", Rgb(200, 100, 50), Rgb(220, 110, 55)},
        {"brightness-up", Rgb(250, 100, 50), Rgb(255, 102, 51)},  // value capped at 1
        {"brightness-up", Rgb(128, 128, 128), Rgb(141, 141, 141)},
        {"brightness-down", Rgb(200, 100, 50), Rgb(180, 90, 45)},
        {"brightness-down", Rgb(128, 128, 128), Rgb(115, 115, 115)},
        {"hue-up", Rgb(255, 0, 0), Rgb(255, 85, 0)},
        {"hue-up", Rgb(200, 100, 50), Rgb(200, 150, 50)},
        {"hue-down", Rgb(255, 0, 0), Rgb(255, 0, 85)},
        {"hue-down", Rgb(200, 100, 50), Rgb(200, 50, 50)},
        // Hue a hair below 20: minus 20 is a tiny negative, plus 360 stores 360, and
        // the conversion back writes nothing.
        {"hue-down", Rgb(5, 3, 2), Rgb(5, 3, 2)},
        {"hue-down", Rgb(90, 90, 90), Rgb(90, 90, 90)},
        {"red-up", Rgb(15, 15, 15), Rgb(17, 15, 15)},  // just above 16.5
        {"red-down", Rgb(15, 15, 15), Rgb(13, 15, 15)},  // just below 13.5
        {"red-up", Rgb(240, 0, 0), Rgb(255, 0, 0)},
        {"green-up", Rgb(15, 15, 15), Rgb(15, 17, 15)},
        {"green-down", Rgb(15, 15, 15), Rgb(15, 13, 15)},
        {"blue-up", Rgb(15, 15, 15), Rgb(15, 15, 17)},
        {"blue-down", Rgb(15, 15, 15), Rgb(15, 15, 13)},
        {"plasma", Rgb(0, 1, 101), Rgb(0, 4, 82)},  // SinTable[210] = -63 gives -19
        {"black-white", Rgb(37, 201, 90), Rgb(255, 255, 255)},  // nothing below the mean
    };
    for (const Worked& c : cases) {
        EXPECT_EQ(Show(RunOn(c.effect, c.in)), Show(c.out)) << c.effect << " on " << Show(c.in);
    }
}

TEST(PointEffects, TVEffectBrightensEveryThirdRow) {
    TNkDIB image = test::Flat(2, 7, Rgb(200, 100, 50));
    TVEffect(image);
    TNkDIB white = test::Flat(1, 3, Rgb(255, 255, 255));
    TVEffect(white);
    for (int y = 0; y < 7; ++y) {
        const TColor expected = y % 3 == 0 ? Rgb(255, 140, 70) : Rgb(160, 80, 40);
        EXPECT_EQ(Show(image.GetPixels(1, y)), Show(expected)) << "row " << y;
    }
    EXPECT_EQ(Show(white.GetPixels(0, 0)), Show(Rgb(255, 255, 255)));
    EXPECT_EQ(Show(white.GetPixels(0, 2)), Show(Rgb(204, 204, 204)));
}

TEST(PointEffects, PlasmaCurveAndSinTable) {
    const int in[] = {0, 1, 18, 45, 100, 101, 127, 128, 200, 255};
    const int out[] = {0, 4, 57, 7, 84, 82, 125, 129, 230, 255};
    TNkDIB image = test::Flat(10, 1, 0);
    for (int i = 0; i < 10; ++i) image.SetPixels(i, 0, Rgb(in[i], in[i], in[i]));
    Plasma(image);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(Show(image.GetPixels(i, 0)), Show(Rgb(out[i], out[i], out[i]))) << in[i];
    }

    EXPECT_EQ(SinTable[30], 63);
    EXPECT_EQ(SinTable[150], 64);
    EXPECT_EQ(SinTable[210], -63);
    EXPECT_EQ(SinTable[330], -64);
    for (int d = 0; d < 360; ++d) {
        if (d % 180 == 30 || d % 180 == 150) continue;  // the halfway entries above
        EXPECT_EQ(SinTable[d], std::lround(127 * std::sin(d * std::acos(-1.0) / 180))) << d;
    }
}

TEST(PointEffects, MeanLuminanceRoundsHalvesToEvenAndBinarizeSplitsAtIt) {
    EXPECT_EQ(MeanLuminance(test::MakeImage(2, 1, {Rgb(255, 255, 255), Rgb(0, 0, 0)})), 128);
    EXPECT_EQ(MeanLuminance(test::MakeImage(2, 1, {Rgb(0, 0, 0), Rgb(0, 2, 0)})), 0);  // 0.5
    EXPECT_EQ(MeanLuminance(test::Flat(3, 3, Rgb(200, 100, 50))), 124);

    TNkDIB image = test::MakeImage(2, 1, {Rgb(127, 127, 127), Rgb(128, 128, 128)});
    Binarize(image, 128);
    EXPECT_EQ(image.GetPixels(0, 0), 0x000000u);
    EXPECT_EQ(image.GetPixels(1, 0), 0xFFFFFFu);
}

TEST(PointEffects, NegaPosiTwiceRestoresTheImage) {
    const TNkDIB original = test::RandomImage(13, 5, 3);
    TNkDIB image = original;
    NegaPosi(image);
    NegaPosi(image);
    EXPECT_TRUE(test::SamePixels(original, image));
}

// ---- Fast paths against the references on random images: 1 x 1, widths that leave
// row padding, and sizes large enough for the colour memo and for both workers.

struct Named {
    const char* name;
    std::function<void(TNkDIB&)> fast;
    std::function<void(TNkDIB&)> reference;
};

const std::vector<Named>& AllEffects() {
    static const std::vector<Named> effects = {
        {"Monotone", Monotone, RefMonotone},
        {"Sepia", Sepia, RefSepia},
        {"NegaPosi", NegaPosi, RefNegaPosi},
        {"TVEffect", TVEffect, RefTVEffect},
        {"Binarize 100", [](TNkDIB& i) { Binarize(i, 100); }, [](TNkDIB& i) { RefBinarize(i, 100); }},
        {"Binarize -5", [](TNkDIB& i) { Binarize(i, -5); }, [](TNkDIB& i) { RefBinarize(i, -5); }},
        {"ScaleSaturation 1.1", [](TNkDIB& i) { ScaleSaturation(i, 1.1f); },
         [](TNkDIB& i) { RefScaleSaturation(i, 1.1f); }},
        {"ScaleSaturation 0.9", [](TNkDIB& i) { ScaleSaturation(i, 0.9f); },
         [](TNkDIB& i) { RefScaleSaturation(i, 0.9f); }},
        {"ScaleValue 1.1", [](TNkDIB& i) { ScaleValue(i, 1.1f); },
         [](TNkDIB& i) { RefScaleValue(i, 1.1f); }},
        {"ScaleValue 0.9", [](TNkDIB& i) { ScaleValue(i, 0.9f); },
         [](TNkDIB& i) { RefScaleValue(i, 0.9f); }},
        {"ShiftHue 20", [](TNkDIB& i) { ShiftHue(i, 20); }, [](TNkDIB& i) { RefShiftHue(i, 20); }},
        {"ShiftHue -20", [](TNkDIB& i) { ShiftHue(i, -20); }, [](TNkDIB& i) { RefShiftHue(i, -20); }},
        // Angles beyond the buttons': hues left at 360 or more, or below 0.
        {"ShiftHue 400", [](TNkDIB& i) { ShiftHue(i, 400); }, [](TNkDIB& i) { RefShiftHue(i, 400); }},
        {"ShiftHue -400", [](TNkDIB& i) { ShiftHue(i, -400); },
         [](TNkDIB& i) { RefShiftHue(i, -400); }},
        {"ScaleRGB", [](TNkDIB& i) { ScaleRGB(i, 1.1f, 0.9f, 2.5f); },
         [](TNkDIB& i) { RefScaleRGB(i, 1.1f, 0.9f, 2.5f); }},
        {"ScaleRGB huge", [](TNkDIB& i) { ScaleRGB(i, 1e30f, 0.5f, 1); },
         [](TNkDIB& i) { RefScaleRGB(i, 1e30f, 0.5f, 1); }},
        {"Plasma", Plasma, RefPlasma},
    };
    return effects;
}

struct Size { int w, h; };
constexpr Size kSizes[] = {{1, 1}, {7, 3}, {5, 4}, {301, 250}};

TEST(PointEffects, FastPathsMatchThePlainReferences) {
    for (const Named& e : AllEffects()) {
        for (const Size& s : kSizes) {
            const TNkDIB input = test::RandomImage(s.w, s.h, uint32_t(s.w * 31 + s.h));
            TNkDIB expected = input, actual = input;
            e.reference(expected);
            e.fast(actual);
            EXPECT_TRUE(test::SamePixels(expected, actual)) << e.name << " " << s.w << "x" << s.h;
        }
    }
}

TEST(PointEffects, MeanLuminanceMatchesThePlainSum) {
    for (const Size& s : kSizes) {
        const TNkDIB input = test::RandomImage(s.w, s.h, 11);
        EXPECT_EQ(MeanLuminance(input), RefMeanLuminance(input)) << s.w << "x" << s.h;
    }
}

// An HSV call's result never depends on earlier calls with another factor, however
// many (a cache of results by colour would have to tell the calls apart).
TEST(PointEffects, ColourMemoNeverServesAnEarlierCall) {
    const TColor once = Rgb(200, 100, 50), other = Rgb(10, 20, 30);
    TNkDIB a = test::Flat(256, 256, once);
    ScaleValue(a, 1.1f);
    EXPECT_EQ(Show(a.GetPixels(5, 5)), Show(Rgb(220, 110, 55)));
    const TNkDIB otherImage = test::Flat(256, 256, other);
    for (int i = 0; i < 254; ++i) {
        TNkDIB b = otherImage;
        ScaleValue(b, 0.9f);
    }
    TNkDIB c = test::Flat(256, 256, once);
    ScaleValue(c, 0.9f);
    EXPECT_EQ(Show(c.GetPixels(255, 255)), Show(Rgb(180, 90, 45)));
}

TEST(PointEffects, ResultsDoNotDependOnTheThreadCount) {
    const TNkDIB input = test::RandomImage(333, 401, 5);
    for (const Named& e : AllEffects()) {
        TNkDIB one = input, two = input;
        SetEffectThreads(1);
        e.fast(one);
        SetEffectThreads(2);
        e.fast(two);
        EXPECT_TRUE(test::SamePixels(one, two)) << e.name;
    }
    SetEffectThreads(0);
}

// ---- Wide row kernels against the plain ones

// Every 24-bit colour once, row by row, in a width that is no multiple of a vector.
TNkDIB EveryColour() {
    constexpr int kWidth = 4093;
    constexpr int kColours = 1 << 24;
    TNkDIB image = TNkDIB::Make24(kWidth, (kColours + kWidth - 1) / kWidth);
    for (int y = 0; y < image.Height(); ++y) {
        uint8_t* row = image.MutRow(y);
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t c = uint32_t(y * kWidth + x) % kColours;
            std::memcpy(row + 3 * x, &c, 3);
        }
    }
    return image;
}

struct Restore {
    ~Restore() {
        detail::UseWidePointPaths(true);
        SetEffectThreads(0);
    }
};

// The table-driven and luminance effects, with tables that make the wide kernels take
// each of their shapes: one table for all channels, one changed channel, three tables.
const std::vector<Named>& WideEffects() {
    static const std::vector<Named> effects = [] {
        std::vector<Named> all;
        for (const char* name : {"Monotone", "Sepia", "NegaPosi", "TVEffect", "Plasma"}) {
            for (const Named& e : AllEffects()) {
                if (e.name == std::string(name)) all.push_back(e);
            }
        }
        for (int t : {INT_MIN, -5, 0, 1, 100, 128, 255, 256, INT_MAX}) {
            all.push_back({"Binarize", [t](TNkDIB& i) { Binarize(i, t); }, nullptr});
        }
        const float gains[][3] = {{1.1f, 1, 1}, {1, 0.9f, 1}, {1, 1, 1.1f}, {1.1f, 0.9f, 2.5f},
                                  {0.5f, 0.5f, 3}, {1, 1, 1}, {1e30f, 0.0f, 1.7f}};
        for (const auto& g : gains) {
            all.push_back({"ScaleRGB with other gains", [g](TNkDIB& i) { ScaleRGB(i, g[0], g[1], g[2]); },
                           nullptr});
        }
        return all;
    }();
    return effects;
}

// Every wide effect and the wide mean against the plain kernels on one input.
::testing::AssertionResult WideMatchesPlain(const TNkDIB& input) {
    for (const Named& e : WideEffects()) {
        TNkDIB plain = input, wide = input;
        detail::UseWidePointPaths(false);
        e.fast(plain);
        detail::UseWidePointPaths(true);
        e.fast(wide);
        if (auto same = test::SamePixels(plain, wide); !same) return same << " (" << e.name << ")";
    }
    detail::UseWidePointPaths(false);
    const int plainMean = MeanLuminance(input);
    detail::UseWidePointPaths(true);
    const int wideMean = MeanLuminance(input);
    if (wideMean != plainMean) {
        return ::testing::AssertionFailure() << "mean " << wideMean << ", plain " << plainMean;
    }
    return ::testing::AssertionSuccess();
}

TEST(WidePointKernels, MatchThePlainOnesOnEveryColour) {
    if (!detail::WidePointPathsAvailable()) GTEST_SKIP() << "no wide kernels on this processor";
    Restore restore;
    EXPECT_TRUE(WideMatchesPlain(EveryColour()));
}

// Row ends: every width up to a few vectors, on one and two threads.
TEST(WidePointKernels, MatchThePlainOnesAtEveryRowLength) {
    if (!detail::WidePointPathsAvailable()) GTEST_SKIP() << "no wide kernels on this processor";
    Restore restore;
    for (int threads : {1, 2}) {
        SetEffectThreads(threads);
        for (int w = 1; w <= 70; ++w) {
            ASSERT_TRUE(WideMatchesPlain(test::RandomImage(w, 3000 / w + 2, uint32_t(w))))
                << "width " << w << " on " << threads;
        }
    }
}

// While the undo snapshot shares the pixels, an effect reads them and writes fresh
// storage: the snapshot keeps every byte, row padding included, and the result is the
// same as in place.
TEST(PointEffects, ASharedSnapshotKeepsItsPixelsAndTheResultIsTheSame) {
    Restore restore;
    for (bool wide : {false, true}) {
        detail::UseWidePointPaths(wide);
        for (const Size& s : {Size{7, 5}, Size{301, 250}}) {  // 7 pixels leave row padding
            TNkDIB input = test::RandomImage(s.w, s.h, 17);
            for (int y = 0; y < s.h; ++y) {
                for (size_t i = size_t(3) * s.w; i < input.Stride(); ++i) input.MutRow(y)[i] = uint8_t(i + y);
            }
            const std::vector<uint8_t> before(input.Bits(), input.Bits() + input.BitsSize());
            for (const Named& e : AllEffects()) {
                TNkDIB inPlace = input;
                inPlace.MutBits();  // private storage: in place
                e.fast(inPlace);
                TNkDIB snapshot = input;
                TNkDIB image = snapshot;
                e.fast(image);
                EXPECT_FALSE(image.SharesStorageWith(snapshot)) << e.name;
                EXPECT_TRUE(std::equal(before.begin(), before.end(), snapshot.Bits())) << e.name;
                EXPECT_TRUE(std::equal(inPlace.Bits(), inPlace.Bits() + inPlace.BitsSize(), image.Bits()))
                    << e.name << " " << s.w << "x" << s.h << (wide ? " wide" : " plain");
            }
        }
    }
}

TEST(AddNoise, DrawsInRowOrderLikeThePlainLoop) {
    // 257 x 67 spans several draw blocks; 1500 x 1500 several rounds of scanned draws,
    // with rounds split between threads.
    const Size sizes[] = {{1, 1}, {7, 3}, {257, 67}, {1500, 1500}};
    for (int threads : {1, 2}) {
        SetEffectThreads(threads);
        for (int percent : {-1, 0, 2, 50, 98, 99, 150}) {
            for (const Size& s : sizes) {
                if (s.w > 1000 && percent != 2 && percent != 99) continue;  // keeps the test short
                SetFixedRandomizeSeed(uint32_t(1000 + percent));
                const TNkDIB input = test::RandomImage(s.w, s.h, 9);
                TNkDIB expected = input, actual = input;
                RefAddNoise(expected, percent);
                const uint32_t seedAfter = RandSeed();
                SetRandSeed(12345);  // AddNoise must reseed itself
                AddNoise(actual, percent);
                const std::string where = std::to_string(percent) + "% " + std::to_string(s.w) + "x" +
                                          std::to_string(s.h) + " on " + std::to_string(threads);
                EXPECT_TRUE(test::SamePixels(expected, actual)) << where;
                EXPECT_EQ(RandSeed(), seedAfter) << where;
                EXPECT_TRUE(test::SamePixels(test::RandomImage(s.w, s.h, 9), input))
                    << where << ": the image that shared the pixels changed";
            }
        }
    }
    SetEffectThreads(0);
    SetFixedRandomizeSeed(std::nullopt);
}

TEST(AddNoise, ReplacesAboutPercentPlusOneOfThePixels) {
    SetFixedRandomizeSeed(77);
    TNkDIB image = test::Flat(200, 200, Rgb(1, 2, 3));
    AddNoise(image, 2);
    int replaced = 0;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 200; ++x) replaced += image.GetPixels(x, y) != Rgb(1, 2, 3);
    }
    EXPECT_GT(replaced, 1000);  // about 3 % of 40000
    EXPECT_LT(replaced, 1400);
    TNkDIB all = test::Flat(9, 9, Rgb(1, 2, 3));
    AddNoise(all, 99);
    int kept = 0;
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 9; ++x) kept += all.GetPixels(x, y) == Rgb(1, 2, 3);
    }
    EXPECT_LE(kept, 1);  // every pixel is redrawn; a redraw may hit the old colour
    SetFixedRandomizeSeed(std::nullopt);
}

}  // namespace
}  // namespace lumora
