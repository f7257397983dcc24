// SPDX-License-Identifier: MIT
#include "colour/colour_math.h"
#include "colour/extended.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace lumora {

// The colours these routines produce depend on the 80-bit x87 format (64-bit
// significand): a wider or narrower long double changes some channels by one.
static_assert(std::numeric_limits<Ext>::digits == 64, "Ext must have the x87 64-bit significand");

namespace {

// Rounds an extended value to the nearest integer, ties to even. Adding 1.5 x 2^63
// leaves no fraction bits in the 64-bit significand, so the addition itself rounds (in
// the default to-nearest mode); the whole number then passes through double exactly,
// which spares the x87 control-word switch of a direct conversion. The software type
// rounds directly.
int RoundToInt(Ext value) {
    if constexpr (kExtIsLongDouble) {
        constexpr Ext kMagic = 0x1.8p63L;
        if (!(ExtAbs(value) < 0x1p52L)) return static_cast<int>(ExtRound(value));
        return static_cast<int>(static_cast<double>((value + kMagic) - kMagic));
    } else {
        return static_cast<int>(ExtRound(value));
    }
}

// c / 255 for every channel value, computed in extended precision and stored as float,
// as step 1 of RGBToHSV asks; folded at compile time with the same rounding.
struct ChannelFractions {
    float of[256];
    constexpr ChannelFractions() : of() {
        for (int c = 0; c < 256; ++c) of[c] = static_cast<float>(Ext(c) / 255);
    }
};
constexpr ChannelFractions kFractions;

float Fraction(int channel) {
    return channel >= 0 && channel < 256 ? kFractions.of[channel]
                                         : static_cast<float>(Ext(channel) / 255);
}

}  // namespace

void RGBToHSV(int red, int green, int blue, float& h, float& s, float& v) {
    // Each named quantity is formed in extended precision and rounded once to float.
    const float r = Fraction(red);
    const float g = Fraction(green);
    const float b = Fraction(blue);
    const float max = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const float min = r < g ? (r < b ? r : b) : (g < b ? g : b);
    v = max;
    if (max == min) {
        h = 0;
        s = 0;
        return;
    }
    const float delta = static_cast<float>(Ext(max) - Ext(min));
    s = static_cast<float>(Ext(delta) / Ext(max));
    float hue;
    if (max == r) {
        hue = static_cast<float>((Ext(g) - Ext(b)) * 60 / Ext(delta));
        if (hue < 0) hue = static_cast<float>(Ext(hue) + 360);
    } else if (max == g) {
        // The offset is added before the one rounding to float.
        hue = static_cast<float>((Ext(b) - Ext(r)) * 60 / Ext(delta) + 120);
    } else {
        hue = static_cast<float>((Ext(r) - Ext(g)) * 60 / Ext(delta) + 240);
    }
    h = hue;
}

void HSVToRGB(int& r, int& g, int& b, float h, float s, float v) {
    const float c = static_cast<float>(Ext(s) * Ext(v));
    const float m = static_cast<float>(Ext(v) - Ext(c));
    // Sector i = (h / 60) truncated. For a float h the quotient is never within
    // rounding distance of a whole number it does not reach, so comparing h itself and
    // dividing in double give the same sector as the extended quotient.
    // Sectors 0..5 only; a hue of 360 or more (or NaN) leaves the outputs alone.
    if (!(h < 360) || h <= -60) return;
    const int i = static_cast<int>(static_cast<double>(h) / 60);  // truncates toward zero
    const float x = static_cast<float>((Ext(h) - Ext(60 * i)) * Ext(c) / 60);
    const int top = RoundToInt(Ext(v) * 255);
    const int bottom = RoundToInt(Ext(m) * 255);
    const int rising = RoundToInt((Ext(m) + Ext(x)) * 255);
    const int falling = RoundToInt((Ext(v) - Ext(x)) * 255);
    switch (i) {
        case 0: r = top, g = rising, b = bottom; break;
        case 1: r = falling, g = top, b = bottom; break;
        case 2: r = bottom, g = top, b = rising; break;
        case 3: r = bottom, g = falling, b = top; break;
        case 4: r = rising, g = bottom, b = top; break;
        default: r = top, g = bottom, b = falling; break;
    }
}

int QuickSelect(const int* values, int lastIndex, int k) {
    if (k < 0 || k > lastIndex) return -1;
    // The callers' windows (9 and 49 values) fit on the stack; longer arrays are
    // copied to the heap rather than overrun the buffer.
    constexpr int kStack = 64;
    int stack[kStack];
    std::vector<int> heap;
    int* a = stack;
    if (lastIndex >= kStack) {
        heap.assign(values, values + lastIndex + 1);
        a = heap.data();
    } else {
        std::copy_n(values, lastIndex + 1, stack);
    }
    int left = 0, right = lastIndex;
    while (left < right) {
        const int x = a[k];
        int i = left, j = right;
        do {
            while (a[i] < x) ++i;
            while (x < a[j]) --j;
            if (i <= j) {
                const int t = a[i];
                a[i] = a[j];
                a[j] = t;
                ++i;
                --j;
            }
        } while (i <= j);
        if (j < k) left = i;
        if (k < i) right = j;
    }
    return a[k];
}

}  // namespace lumora
