// SPDX-License-Identifier: MIT
// Point effects: each output pixel follows from the same input pixel (plus the row
// number for TVEffect, a threshold for Binarize, random draws for AddNoise). All work
// on a 24-bit image without copying it first: in place, or, while the undo snapshot
// shares the pixels, from the shared pixels into fresh storage.
#pragma once

#include <cstdint>

#include "image/dib.h"

namespace lumora {

void Monotone(TNkDIB& image);
void Sepia(TNkDIB& image);
void NegaPosi(TNkDIB& image);
// Rows 0, 3, 6, ... brighten (x 1.4), the others darken (x 0.8).
void TVEffect(TNkDIB& image);
// Mean integer luminance rounded half to even; 0 for an image without pixels.
int32_t MeanLuminance(const TNkDIB& image);
// The mean of w x h luminances from their exact sum, rounded as MeanLuminance rounds.
int32_t MeanOfLuminanceSum(uint64_t total, int w, int h);
// Luminance below the threshold gives black, otherwise white.
void Binarize(TNkDIB& image, int32_t threshold);
// The three HSV steps give exactly RGBToHSV, the change, HSVToRGB per pixel; a pixel
// whose hue ends at 360 or more keeps its colour.
void ScaleSaturation(TNkDIB& image, float factor);
void ScaleValue(TNkDIB& image, float factor);
void ShiftHue(TNkDIB& image, float degrees);
void ScaleRGB(TNkDIB& image, float redGain, float greenGain, float blueGain);
// Adds four periods of a sine of up to 40 levels to every channel, from SinTable.
void Plasma(TNkDIB& image);
// Reseeds the shared generator, then draws in row order: Random(100) per pixel and,
// when it is at most percent, Random(256) for red, green and blue.
void AddNoise(TNkDIB& image, int32_t percent);

// 127 x sin(d degrees) rounded, with the four halfway entries as fixed.
extern const int8_t SinTable[360];

namespace detail {
// The table-driven and luminance effects have wide (AVX2) row kernels beside the plain
// ones, chosen at run time; false forces the plain kernels (tests compare the two).
void UseWidePointPaths(bool allowed);
// Whether this processor runs the wide kernels.
bool WidePointPathsAvailable();
}  // namespace detail

}  // namespace lumora
