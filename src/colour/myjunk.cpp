// SPDX-License-Identifier: MIT
#include "colour/myjunk.h"

#include <cmath>
#include <limits>
#include <vector>

namespace lumora {

// The colours these routines produce depend on the 80-bit x87 format (64-bit
// significand): a wider or narrower long double changes some channels by one.
static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the x87 80-bit extended format");

namespace {

using Ext = long double;

// Rounds an extended value to the nearest integer, ties to even (the default mode).
int RoundToInt(Ext value) { return static_cast<int>(std::lrint(value)); }

}  // namespace

void RGBToHSV(int red, int green, int blue, float& h, float& s, float& v) {
    // Each named quantity is formed in extended precision and rounded once to float.
    const float r = static_cast<float>(Ext(red) / 255);
    const float g = static_cast<float>(Ext(green) / 255);
    const float b = static_cast<float>(Ext(blue) / 255);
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
    const Ext q = Ext(h) / 60;
    // Sectors 0..5 only; a hue of 360 or more (or NaN) leaves the outputs alone.
    if (!(q < 6) || q <= -1) return;
    const int i = static_cast<int>(q);  // truncates toward zero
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
        for (int n = 0; n <= lastIndex; ++n) a[n] = values[n];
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
