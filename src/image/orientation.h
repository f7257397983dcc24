// SPDX-License-Identifier: MIT
// Turning a picture upright by its EXIF orientation (1..8), for the readers whose
// library leaves that to the caller.
#pragma once

#include "image/dib.h"

namespace lumora {

// The upright picture of a 24-bit image stored with `orientation`; 1 (or any value
// outside 2..8) returns it unchanged. 5..8 swap width and height.
TNkDIB Oriented(const TNkDIB& stored, int orientation);

}  // namespace lumora
