// SPDX-License-Identifier: MIT
#include "effects/matrix.h"

namespace lumora {

// Placeholder bodies until the matrix effect lands.
const TNkDIB& GlyphSheet() { throw LumoraError("not implemented"); }
void MatrixEffect(TNkDIB&) { throw LumoraError("not implemented"); }

}  // namespace lumora
