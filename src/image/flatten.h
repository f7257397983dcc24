// SPDX-License-Identifier: MIT
// Rows with alpha laid over white, as every reader of lumora-fx does it (the PNG
// reader's arithmetic): 8-bit exact, 16-bit composed at 16 bits and then rounded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumora {

// `order` gives the byte offsets of red, green, blue and alpha within each 4-sample
// pixel: {0, 1, 2, 3} for RGBA, {2, 1, 0, 3} for BGRA.
struct SampleOrder {
    int r = 0, g = 1, b = 2, a = 3;
};

void FlattenRow8(const uint8_t* pixels, SampleOrder order, int width, uint8_t* bgr);
// Native-order 16-bit samples.
void FlattenRow16(const uint16_t* pixels, SampleOrder order, int width, uint8_t* bgr);

// One 16-bit sample to 8 bits, rounded.
inline uint8_t Round16(uint32_t v) { return uint8_t((v * 255u + 32767u) / 65535u); }

}  // namespace lumora
