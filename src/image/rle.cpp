// SPDX-License-Identifier: MIT
// Run-length decoding of 8-bit (compression 1) and 4-bit (compression 2) bitmaps.
#include <algorithm>
#include <cstring>
#include <string>

#include "image/dib.h"

namespace lumora {

// Numbering of the refusals (4-bit streams add 4): 1 a run past the row end, 2 an
// absolute run past the row end, 3 a delta or end of line moving past the image, 4 pixel
// data after the last row. Pixels the stream skips keep index 0, and a stream that ends
// without an end-of-bitmap code leaves the rest at 0; nothing past the stream is read.
PixelBuffer DecodeRle(const TNkDIB& image) {
    const int width = image.Width();
    const int height = image.Height();
    const bool four = image.BitCount() == 4;
    const bool topDown = image.Info().topDown;
    PixelBuffer out(size_t(width) * size_t(height), true);

    auto fail = [four](int n) {
        throw DataError("BMP", four ? "Convert4BitRLETo4BitRGB: Bad RLE Data " + std::to_string(n + 4)
                                    : "Convert8BitRLETo8BitRGB: Bad RLE Data " + std::to_string(n));
    };
    // y counts rows in stream order: from the bottom unless the image is stored top first.
    auto row = [&](int y) {
        return out.data() + size_t(topDown ? y : height - 1 - y) * size_t(width);
    };

    const uint8_t* p = image.Bits();
    const uint8_t* const end = p + image.BitsSize();
    int x = 0;
    int y = 0;
    while (end - p >= 2) {
        const int n = p[0];
        const int code = p[1];
        p += 2;
        if (n > 0) {
            if (y >= height) fail(4);
            if (n > width - x) fail(1);
            uint8_t* d = row(y) + x;
            if (four) {
                const uint8_t hi = uint8_t(code >> 4), lo = uint8_t(code & 0x0F);
                for (int i = 0; i < n; ++i) d[i] = (i & 1) ? lo : hi;
            } else {
                std::memset(d, code, size_t(n));
            }
            x += n;
            continue;
        }
        if (code == 0) {  // end of line
            if (y >= height) fail(3);
            x = 0;
            ++y;
            continue;
        }
        if (code == 1) break;  // end of bitmap
        if (code == 2) {       // delta
            if (end - p < 2) break;
            const int dx = p[0], dy = p[1];
            p += 2;
            if (dx > width - x || dy > height - y) fail(3);
            x += dx;
            y += dy;
            continue;
        }
        // Absolute run of `code` pixels, padded to a 16-bit boundary.
        const int count = code;
        if (y >= height) fail(4);
        if (count > width - x) fail(2);
        const size_t bytes = four ? size_t(count + 1) / 2 : size_t(count);
        const size_t avail = std::min(bytes, size_t(end - p));
        uint8_t* d = row(y) + x;
        if (four) {
            const int pixels = std::min(count, int(avail) * 2);
            for (int i = 0; i < pixels; ++i) {
                d[i] = (i & 1) ? (p[i >> 1] & 0x0F) : (p[i >> 1] >> 4);
            }
        } else {
            std::memcpy(d, p, avail);
        }
        if (avail < bytes) break;  // the stream ends inside the run
        x += count;
        p += std::min((bytes + 1) & ~size_t(1), size_t(end - p));
    }
    return out;
}

}  // namespace lumora
