// SPDX-License-Identifier: MIT
// What a fuzz target asks of a codec's writer: reading its output gives the same picture.
#pragma once

#include <cstdlib>
#include <cstring>

#include "image/dib.h"

namespace lumora {

inline void RequireSamePicture(const TNkDIB& image, const TNkDIB& again) {
    const size_t bytes = image.Stride() * size_t(image.Height());
    if (again.Width() != image.Width() || again.Height() != image.Height() ||
        std::memcmp(again.Bits(), image.Bits(), bytes) != 0) {
        std::abort();
    }
}

}  // namespace lumora
