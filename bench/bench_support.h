// SPDX-License-Identifier: MIT
#pragma once

#include "image/dib.h"

namespace lumora::bench {

// The benchmark photo: LUMORA_BENCH_PHOTO (a .jpg or .bmp) when set, otherwise a
// synthetic 6000 x 4000 picture with smooth gradients and noise. Loaded once.
const TNkDIB& Photo();
// The photo shrunk to about one megapixel (nearest neighbour), for small-image figures.
const TNkDIB& SmallPhoto();

}  // namespace lumora::bench
