// SPDX-License-Identifier: MIT
// The composite looks: fixed chains of the simpler effects.
#pragma once

#include "image/dib.h"

namespace lumora {

// Median3, RobertsEdge, NegaPosi, then the cumulative-histogram tone stretch.
void Sketch(TNkDIB& image);
void OilPainting(TNkDIB& image);
void Watercolour(TNkDIB& image);
void Print1(TNkDIB& image);
void Print2(TNkDIB& image);

}  // namespace lumora
