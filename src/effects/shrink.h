// SPDX-License-Identifier: MIT
#pragma once

#include "image/dib.h"

namespace lumora {

// Nearest-neighbour reduction to 70 % (sizes rounded half to even, never below 1).
void ShrinkImage(TNkDIB& image);

}  // namespace lumora
