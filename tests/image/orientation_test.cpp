// SPDX-License-Identifier: MIT
// Turning pictures upright by EXIF orientation, against the per-pixel definition, on
// sizes that are not a multiple of the transposing band.
#include <gtest/gtest.h>

#include "image/orientation.h"
#include "support/test_support.h"

namespace lumora {
namespace {

// Upright (x, y) from stored (c, r), one pixel at a time.
TNkDIB Reference(const TNkDIB& s, int o) {
    const int sw = s.Width(), sh = s.Height();
    const bool t = o >= 5 && o <= 8;
    TNkDIB out = TNkDIB::Make24(t ? sh : sw, t ? sw : sh);
    for (int y = 0; y < out.Height(); ++y) {
        for (int x = 0; x < out.Width(); ++x) {
            int c = x, r = y;
            switch (o) {
                case 2: c = sw - 1 - x; break;
                case 3: c = sw - 1 - x, r = sh - 1 - y; break;
                case 4: r = sh - 1 - y; break;
                case 5: c = y, r = x; break;
                case 6: c = y, r = sh - 1 - x; break;
                case 7: c = sw - 1 - y, r = sh - 1 - x; break;
                case 8: c = sw - 1 - y, r = x; break;
                default: break;
            }
            out.SetPixels(x, y, s.GetPixels(c, r));
        }
    }
    return out;
}

TEST(Orientation, EveryOrientationMatchesItsDefinition) {
    for (const auto& [w, h] : {std::pair{1, 1}, {3, 2}, {17, 33}, {40, 7}}) {
        const TNkDIB stored = test::RandomImage(w, h, uint32_t(w * 100 + h));
        for (int o = 0; o <= 9; ++o) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " orientation " + std::to_string(o));
            TNkDIB upright;
            ASSERT_NO_THROW(upright = Oriented(stored, o));
            EXPECT_TRUE(test::SamePixels(Reference(stored, o), upright));
            // Row padding is zero, as files and clipboard blocks carry it.
            const size_t used = 3 * size_t(upright.Width());
            for (int y = 0; y < upright.Height(); ++y) {
                for (size_t i = used; i < upright.Stride(); ++i) ASSERT_EQ(upright.Row(y)[i], 0);
            }
        }
    }
}

}  // namespace
}  // namespace lumora
