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

    // srcX rises with x, so every pixel before the first whose source is the last
    // column reads inside its row; the last target pixel is left to the plain copy.
    int fourByteEnd = w2 - 1;
    while (fourByteEnd > 0 && srcX[fourByteEnd - 1] >= w - 1) --fourByteEnd;

    const TNkDIB& source = image;
    uint8_t* const bits = target.MutBits();
    const size_t stride = target.Stride();
    ParallelRows(0, h2, [&](int y0, int y1) {
        // Locals, since the byte stores below may alias anything the lambda refers to.
        const int* const sx = srcX.data();
        const int end = fourByteEnd;
        for (int y = y0; y < y1; ++y) {
            const uint8_t* src = source.Row(static_cast<int>(int64_t(y) * h / h2));
            uint8_t* dst = bits + stride * size_t(y);
            // Four bytes per pixel: the spare byte lands on the next pixel, which is
            // written after it. Pixels whose four bytes could pass the end of the
            // source row, or of the target row, take three.
            int x = 0;
            for (; x < end; ++x) {
                uint32_t v;
                std::memcpy(&v, src + 3 * size_t(sx[x]), 4);
                std::memcpy(dst + 3 * x, &v, 4);
            }
            for (; x < w2; ++x) std::memcpy(dst + 3 * x, src + 3 * size_t(sx[x]), 3);
        }
    }, w2);
    image = std::move(target);
}

}  // namespace lumora
