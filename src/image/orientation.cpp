// SPDX-License-Identifier: MIT
#include "image/orientation.h"

#include <algorithm>
#include <cstring>

namespace lumora {

TNkDIB Oriented(const TNkDIB& stored, int orientation) {
    if (orientation < 2 || orientation > 8) return stored;
    const int sw = stored.Width(), sh = stored.Height();
    const bool transpose = orientation >= 5;
    const int w = transpose ? sh : sw, h = transpose ? sw : sh;
    TNkDIB out = TNkDIB::Make24(w, h, false);
    const size_t used = 3 * size_t(w);
    // Upright (x, y) comes from stored (c, r): 2: (sw-1-x, y), 3: (sw-1-x, sh-1-y),
    // 4: (x, sh-1-y), 5: (y, x), 6: (y, sh-1-x), 7: (sw-1-y, sh-1-x), 8: (sw-1-y, x).
    for (int y = 0; y < h && !transpose; ++y) {
        uint8_t* row = out.MutRow(y);
        std::memset(row + used, 0, out.Stride() - used);
        const uint8_t* src = stored.Row(orientation == 2 ? y : sh - 1 - y);
        if (orientation == 4) {
            std::memcpy(row, src, used);
            continue;
        }
        for (int x = 0; x < w; ++x) std::memcpy(row + 3 * x, src + 3 * size_t(sw - 1 - x), 3);
    }
    if (!transpose) {
        out.MutInfo() = stored.Info();
        out.MutInfo().topDown = false;
        return out;
    }
    // Transposed in bands of kBand output rows, so that each stored row is read kBand
    // pixels at a time and the band's rows stay in cache.
    constexpr int kBand = 16;
    const bool reverse = orientation == 6 || orientation == 7;
    const size_t stride = stored.Stride();
    for (int y0 = 0; y0 < h; y0 += kBand) {
        const int n = std::min(kBand, h - y0);
        uint8_t* rows[kBand];
        for (int i = 0; i < n; ++i) {
            rows[i] = out.MutRow(y0 + i);
            std::memset(rows[i] + used, 0, out.Stride() - used);
        }
        for (int x = 0; x < w; ++x) {
            const int r = reverse ? sh - 1 - x : x;
            const uint8_t* src = stored.Bits() + stride * size_t(r);
            for (int i = 0; i < n; ++i) {
                const int c = orientation <= 6 ? y0 + i : sw - 1 - (y0 + i);
                std::memcpy(rows[i] + 3 * x, src + 3 * size_t(c), 3);
            }
        }
    }
    out.MutInfo() = stored.Info();
    out.MutInfo().topDown = false;
    return out;
}

}  // namespace lumora
