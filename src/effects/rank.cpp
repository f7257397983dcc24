// SPDX-License-Identifier: MIT
// Roberts edge, unsharp mask and smudge; the medians live in median.cpp.
#include "effects/rank.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "effects/kernel.h"
#include "effects/kernel_rows.h"
#include "effects/random.h"
#include "effects/rowpass.h"
#include "effects/vectorize.h"

namespace lumora {
namespace {

// |A - D| + |C - B| per channel in byte arithmetic, which keeps exactly the low 8 bits.
LUMORA_VECTOR_CLONES
void RobertsRow(const uint8_t* __restrict top, const uint8_t* __restrict bottom, uint8_t* __restrict out, int n) {
    for (int i = 0; i < n; ++i) {
        const uint8_t a = top[i], b = top[i + 3], c = bottom[i], d = bottom[i + 3];
        const uint8_t ad = a < d ? uint8_t(d - a) : uint8_t(a - d);
        const uint8_t cb = c < b ? uint8_t(b - c) : uint8_t(c - b);
        out[i] = uint8_t(ad + cb);
    }
}

LUMORA_VECTOR_CLONES
void SharpenAgainstBlur(const uint8_t* __restrict original, const uint8_t* __restrict blurred,
                        uint8_t* __restrict out, int n) {
    for (int i = 0; i < n; ++i) {
        const int v = 2 * original[i] - blurred[i];
        out[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

// round(a / b) with halves to the even neighbour, for a >= 0 and b >= 1; the same as
// rounding the floating-point quotient, which is never a false half at these sizes.
int RoundHalfEven(int a, int b) {
    const int q = a / b, r = a % b;
    if (2LL * r > b || (2LL * r == b && (q & 1))) return q + 1;
    return q;
}

}  // namespace

void RobertsEdge(TNkDIB& image) {
    const int width = image.Width(), height = image.Height();
    if (width < 2 || height < 2) return;
    // Rows 0 .. H - 2, columns 0 .. W - 2; the last row and column keep their values.
    auto makeWorker = [&] {
        return [width](const uint8_t* const* rows, uint8_t* out, int) {
            RobertsRow(rows[0], rows[1], out, 3 * (width - 1));
            std::memcpy(out + 3 * (width - 1), rows[0] + 3 * (width - 1), 3);
        };
    };
    detail::RunRowPass(image, 0, 1, 0, height - 1, makeWorker);
}

void UnsharpMask(TNkDIB& image) {
    LoadKernelPreset(KernelPreset::Blur7);
    const int width = image.Width();
    // One pass: each row's 7 x 7 box blur L is set against the same row's original O.
    auto makeWorker = [&] {
        return [blur = detail::KernelRows(width), line = std::vector<uint8_t>(3 * size_t(width)),
                width](const uint8_t* const* rows, uint8_t* out, int) mutable {
            blur.Run(rows, line.data());
            SharpenAgainstBlur(rows[blur.Up()], line.data(), out, 3 * width);
        };
    };
    detail::RunRowPass(image, 3, 3, 0, image.Height(), makeWorker, 8);
}

void Smudge(TNkDIB& image, int step) {
    // A zero step would divide by zero; a negative one gives no blocks at all.
    if (step == 0) throw LumoraError("Smudge: step must be at least 1");
    Randomize();
    if (step < 0) return;
    const int width = image.Width(), height = image.Height();
    const int nx = RoundHalfEven(width, step), ny = RoundHalfEven(height, step);
    if (nx <= 0 || ny <= 0) return;

    // All offsets first, in drawing order (block rows, then blocks left to right), one
    // byte per block: ox + 1 in bits 0-1, oy + 1 in bits 2-3.
    std::vector<uint8_t> offsets(size_t(nx) * ny);
    for (uint8_t& o : offsets) {
        const int ox = Random(3);
        const int oy = Random(3);
        o = uint8_t(ox | oy << 2);
    }

    // Each destination row takes, pixel by pixel, the last block in drawing order that
    // reaches it; its sources lie in the original rows y - 1 .. y + 1.
    constexpr int kBlock = 8;
    // Blocks from bx = 1 up to this one lie, shifted by one pixel either way, inside the
    // image, so their copies need no column clipping.
    const int lastInside = width >= kBlock + 1 ? std::min(nx - 1, (width - kBlock - 1) / step) : 0;
    auto makeWorker = [&] {
        return [&, width, height, nx, ny, step, lastInside](const uint8_t* const* rows, uint8_t* out, int y) {
            // Block rows whose top lies in y - 8 .. y + 1.
            const long long lowest = std::max(0LL, (static_cast<long long>(y) - kBlock + step - 1) / step);
            const long long highest = std::min<long long>(ny - 1, (static_cast<long long>(y) + 1) / step);
            std::memcpy(out, rows[1], 3 * size_t(width));  // pixels no block reaches
            for (long long by = lowest; by <= highest; ++by) {
                const long long top = by * step;
                const uint8_t* off = offsets.data() + by * nx;
                // Source row y - oy must lie in the block and in the image.
                auto rowOk = [&](int oy) {
                    const long long sy = y - oy;
                    return sy >= top && sy < top + kBlock && sy < height;
                };
                auto copyClipped = [&](int bx) {
                    const int ox = (off[bx] & 3) - 1, oy = (off[bx] >> 2) - 1;
                    if (!rowOk(oy)) return;
                    const long long left = static_cast<long long>(bx) * step;
                    // Source columns inside the image whose destination is inside too.
                    const long long from = std::max<long long>(left, -ox);
                    const long long to = std::min<long long>({left + kBlock, width, width - ox});
                    if (from < to)
                        std::memcpy(out + 3 * (from + ox), rows[1 - oy] + 3 * from, size_t(3 * (to - from)));
                };
                const bool everyRow = rowOk(-1) && rowOk(0) && rowOk(1);
                int bx = 0;
                if (lastInside >= 1) {
                    copyClipped(0);
                    for (bx = 1; bx <= lastInside; ++bx) {
                        const int ox = (off[bx] & 3) - 1, oy = (off[bx] >> 2) - 1;
                        if (!everyRow && !rowOk(oy)) continue;
                        const int left = bx * step;
                        std::memcpy(out + 3 * (left + ox), rows[1 - oy] + 3 * left, 3 * kBlock);  // inlined
                    }
                }
                for (; bx < nx && static_cast<long long>(bx) * step < width; ++bx) copyClipped(bx);
            }
        };
    };
    detail::RunRowPass(image, 1, 1, 0, height, makeWorker);
}

}  // namespace lumora
