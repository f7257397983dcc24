// SPDX-License-Identifier: MIT
// Row kernels of the hue, saturation and value effects: every pixel through RGBToHSV,
// one change, HSVToRGB. The x87 route of those two routines defines the result; the
// kernels here reach the same bytes with float and double arithmetic (plain, and AVX2
// eight pixels at a time), falling back to the x87 route for the rare pixel whose
// rounding they cannot settle. The tests prove them equal on every 24-bit colour.
#pragma once

#include <cstdint>

namespace lumora::detail {

// The change between the two conversions.
struct HsvChange {
    enum Kind : uint8_t { kSaturation, kValue, kHue };
    Kind kind;
    float amount;  // factor for saturation and value, degrees for hue
};

// One colour (channels 0..255) by the x87 route: the result as B | G << 8 | R << 16,
// each channel's low 8 bits. A hue left at 360 or more keeps the colour.
uint32_t HsvReference(int r, int g, int b, HsvChange change);
// The same by the float and double route, one colour at a time (the x87 route where
// that cannot settle it): what the row kernels' fast routes are checked against.
uint32_t HsvScalar(int r, int g, int b, HsvChange change);

// Rows of B, G, R pixels; `in` and `out` are the same row or separate rows.
void HsvRowPlain(const uint8_t* in, uint8_t* out, int w, HsvChange change);
// Needs AVX2 and FMA (HsvWideAvailable); the same bytes as the plain kernel. Without
// `quick` every group takes the exact route (the tests compare both).
void HsvRowWide(const uint8_t* in, uint8_t* out, int w, HsvChange change, bool quick = true);
bool HsvWideAvailable();

}  // namespace lumora::detail
