// SPDX-License-Identifier: MIT
// Colour math and selection: small pure functions, no state, no heap.
#pragma once

#include <cstdint>

namespace lumora {

// Channels of a colour value 0x00BBGGRR; the top byte is ignored.
inline void SplitRGB(uint32_t colour, int& r, int& g, int& b) {
    r = static_cast<int>(colour & 0xFF);
    g = static_cast<int>((colour >> 8) & 0xFF);
    b = static_cast<int>((colour >> 16) & 0xFF);
}

// Integer luminance: (306 r + 601 g + 117 b) >> 10, a logical shift, no rounding term.
inline int Luminance(int r, int g, int b) {
    return static_cast<int>(static_cast<uint32_t>(306 * r + 601 * g + 117 * b) >> 10);
}

// Every named quantity is computed in x87 extended precision and stored as float.
void RGBToHSV(int r, int g, int b, float& h, float& s, float& v);
// Writes r, g, b only for hues below 360; otherwise the caller's values stay.
void HSVToRGB(int& r, int& g, int& b, float h, float s, float v);

// k-th smallest (from 0) of values[0..lastIndex] by Hoare's FIND on a private copy of
// at most 49 values; -1 when k is outside 0..lastIndex. values is never changed.
int QuickSelect(const int* values, int lastIndex, int k);

}  // namespace lumora
