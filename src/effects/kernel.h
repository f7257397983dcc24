// SPDX-License-Identifier: MIT
// The 7 x 7 kernel filter and its presets.
#pragma once

#include <cstdint>

#include "image/dib.h"

namespace lumora {

// Process-wide kernel parameters, zero at start. Kernel[dx + 3][dy + 3]: dx (column
// offset) is the outer index, dy (row offset, downwards) the inner one.
extern int32_t Kernel[7][7];
extern int32_t KernelDivisor;
extern int32_t KernelBias;

enum class KernelPreset { Blur7, Blur3, Sharpen3, Edge24, Edge26, Relief, Solid };

// Writes all 49 weights, then the divisor, then the bias.
void LoadKernelPreset(KernelPreset preset);

// Weighted sum over the bounding box of the non-zero weights, truncating division by
// KernelDivisor, plus KernelBias, clamped to 0..255. Edge pixels repeat outwards, so
// every weight finds a pixel. Channel mask: 1 red, 2 green, 4 blue. In place. A zero
// divisor raises "Division by zero" before the image is touched.
void KernelFilter(TNkDIB& image, int channelMask);

}  // namespace lumora
