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
    if (step < 1) throw LumoraError("Smudge: step must be at least 1");
    Randomize();
    const int width = image.Width(), height = image.Height();
    const int nx = RoundHalfEven(width, step), ny = RoundHalfEven(height, step);
    if (nx <= 0 || ny <= 0) return;

    // All offsets first, in drawing order (block rows, then blocks left to right).
    std::vector<int8_t> offX(size_t(nx) * ny), offY(size_t(nx) * ny);
    for (size_t i = 0; i < offX.size(); ++i) {
        offX[i] = int8_t(Random(3) - 1);
        offY[i] = int8_t(Random(3) - 1);
    }

    // Each destination row takes, pixel by pixel, the last block in drawing order that
    // reaches it; its sources lie in the original rows y - 1 .. y + 1.
    constexpr int kBlock = 8;
    auto makeWorker = [&] {
        return [&, width, height, nx, ny, step](const uint8_t* const* rows, uint8_t* out, int y) {
            // Block rows whose top lies in y - 8 .. y + 1.
            const long long lowest = std::max(0LL, (static_cast<long long>(y) - kBlock + step - 1) / step);
            const long long highest = std::min<long long>(ny - 1, (static_cast<long long>(y) + 1) / step);
            for (long long by = lowest; by <= highest; ++by) {
                const long long top = by * step;
                const int8_t* ox = offX.data() + by * nx;
                const int8_t* oy = offY.data() + by * nx;
                for (int bx = 0; bx < nx; ++bx) {
                    const int sy = y - oy[bx];
                    if (sy < top || sy >= top + kBlock || sy >= height) continue;
                    const long long left = static_cast<long long>(bx) * step;
                    if (left >= width) break;
                    // Source columns left .. left + 7 inside the image whose destination
                    // column (source + ox) is inside too.
                    const long long from = std::max(left, -static_cast<long long>(ox[bx]));
                    const long long to = std::min({left + kBlock, static_cast<long long>(width),
                                                   static_cast<long long>(width) - ox[bx]});
                    const uint8_t* src = rows[1 + sy - y];
                    if (to - from == kBlock) {
                        std::memcpy(out + 3 * (from + ox[bx]), src + 3 * from, 3 * kBlock);  // inlined
                    } else if (from < to) {
                        std::memcpy(out + 3 * (from + ox[bx]), src + 3 * from, size_t(3 * (to - from)));
                    }
                }
            }
        };
    };
    detail::RunRowPass(image, 1, 1, 0, height, makeWorker);
}

}  // namespace lumora
