// SPDX-License-Identifier: MIT
// The composite looks: fixed chains of the simpler effects. All work in place.
#pragma once

#include <cstdint>

#include "image/dib.h"

namespace lumora {

// Median3, RobertsEdge, NegaPosi, then SketchToneStretch.
void Sketch(TNkDIB& image);
// FastMedian7, then KernelFilter with KernelEdge26 (left loaded).
void OilPainting(TNkDIB& image);
// FastMedian7 three times, then Smudge with step 4 (reseeds the shared generator).
void Watercolour(TNkDIB& image);
// FastMedian7, KernelEdge26, then Binarize at the mean luminance of the filtered image.
void Print1(TNkDIB& image);
// KernelBlur7, KernelEdge24, Monotone, then KernelEdge24 three more times (left loaded).
void Print2(TNkDIB& image);

// The last steps of Sketch: finds the lowest luminance at which a tenth of the pixels
// have been counted (the cut), turns every pixel at or below it black and spreads the
// luminances above it over 0..255 as grey. The factor 255 / (255 - cut) and the
// product are kept in extended precision, rounded half to even; a cut of 255 gives
// black everywhere.
void SketchToneStretch(TNkDIB& image);
// Sketch's steps after its edge passes, taken apart so that a part of the picture can be
// stretched with the cut of the whole: the cut of the negative of `edges`, and the
// stretch of that negative with a given cut (the negative itself is never written).
int SketchCut(const TNkDIB& edges);
void SketchStretch(TNkDIB& edges, int cut);

namespace detail {
// The integer luminance of each of w pixels (B, G, R) of a row, a byte each.
void RowLuminances(const uint8_t* p, uint8_t* out, int w);
}  // namespace detail

}  // namespace lumora
