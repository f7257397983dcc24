// SPDX-License-Identifier: MIT
#include "image/flatten.h"

namespace lumora {

// Lays each four-sample pixel over white and writes blue, green, red bytes; both row functions
// fetch samples through the given offsets, so one loop serves any channel order. Adding 127 before
// dividing by 255 rounds to nearest.
void FlattenRow8(const uint8_t* pixels, SampleOrder order, int width, uint8_t* bgr) {
    for (int x = 0; x < width; ++x, pixels += 4, bgr += 3) {
        const unsigned a = pixels[order.a];
        const int at[3] = {order.b, order.g, order.r};
        for (int c = 0; c < 3; ++c) {
            bgr[c] = uint8_t((pixels[at[c]] * a + 255u * (255u - a) + 127u) / 255u);
        }
    }
}

void FlattenRow16(const uint16_t* pixels, SampleOrder order, int width, uint8_t* bgr) {
    for (int x = 0; x < width; ++x, pixels += 4, bgr += 3) {
        const uint64_t a = pixels[order.a];
        const int at[3] = {order.b, order.g, order.r};
        for (int c = 0; c < 3; ++c) {
            // Black at alpha 32768 gives 32767 here, then 127.
            const uint64_t v = (pixels[at[c]] * a + 65535u * (65535u - a) + 32767u) / 65535u;
            bgr[c] = Round16(uint32_t(v));
        }
    }
}

}  // namespace lumora
