// SPDX-License-Identifier: MIT
// The green glyph mosaic.
#pragma once

#include "image/dib.h"

namespace lumora {

// The 44 x 18 glyph sheet: 3 glyph rows of 11 cells of 4 x 6 pixels, built once from its
// pixel map.
const TNkDIB& GlyphSheet();

// Reseeds the shared generator, draws one glyph row, then replaces every whole 4 x 6 cell
// by the glyph of its level; partial right columns and bottom rows keep their pixels.
void MatrixEffect(TNkDIB& image);

}  // namespace lumora
