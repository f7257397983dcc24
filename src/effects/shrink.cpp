// SPDX-License-Identifier: MIT
#include "effects/shrink.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "effects/parallel.h"

namespace lumora {
namespace {

// 7 x n / 10 rounded to nearest, halves to even.
int SeventyPercent(int n) {
    const int64_t p = 7 * static_cast<int64_t>(n);
    int64_t q = p / 10;
    const int64_t r = p % 10;
    if (r > 5 || (r == 5 && (q & 1))) ++q;
    return static_cast<int>(q);
}

}  // namespace

void ShrinkImage(TNkDIB& image) {
    const int w = image.Width();
    const int h = image.Height();
    const int w2 = SeventyPercent(w);
    const int h2 = SeventyPercent(h);

    TNkDIB target = TNkDIB::Make24(w2, h2, false);
    // The header values follow the image, except the row order a resize resets.
    target.MutInfo() = image.Info();
    target.MutInfo().topDown = false;
    target.MutInfo().sizeImage = 0;

    std::vector<int> srcX(w2);
    for (int x = 0; x < w2; ++x) srcX[x] = static_cast<int>(int64_t(x) * w / w2);

    const TNkDIB& source = image;
    uint8_t* const bits = target.MutBits();
    const size_t stride = target.Stride();
    ParallelRows(0, h2, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const uint8_t* src = source.Row(static_cast<int>(int64_t(y) * h / h2));
            uint8_t* dst = bits + stride * size_t(y);
            for (int x = 0; x < w2; ++x) std::memcpy(dst + 3 * x, src + 3 * size_t(srcX[x]), 3);
        }
    }, w2);
    image = std::move(target);
}

}  // namespace lumora
