// SPDX-License-Identifier: MIT
// Point effects: each output pixel follows from the same input pixel (plus the row
// number for TVEffect, a threshold for Binarize, random draws for AddNoise). All work
// in place on a 24-bit image and make no copy.
#pragma once

#include <cstdint>

#include "image/dib.h"

namespace lumora {

void Monotone(TNkDIB& image);
void Sepia(TNkDIB& image);
void NegaPosi(TNkDIB& image);
void TVEffect(TNkDIB& image);
int32_t MeanLuminance(const TNkDIB& image);
void Binarize(TNkDIB& image, int32_t threshold);
void ScaleSaturation(TNkDIB& image, float factor);
void ScaleValue(TNkDIB& image, float factor);
void ShiftHue(TNkDIB& image, float degrees);
void ScaleRGB(TNkDIB& image, float redGain, float greenGain, float blueGain);
void Plasma(TNkDIB& image);
// Reseeds the shared generator, then draws in row order.
void AddNoise(TNkDIB& image, int32_t percent);

// 127 x sin(d degrees) rounded, with the four halfway entries as fixed.
extern const int8_t SinTable[360];

}  // namespace lumora
