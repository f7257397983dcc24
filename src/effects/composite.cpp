// SPDX-License-Identifier: MIT
#include "effects/composite.h"

namespace lumora {

// Placeholder bodies until the composite effects land.
void Sketch(TNkDIB&) { throw LumoraError("not implemented"); }
void OilPainting(TNkDIB&) { throw LumoraError("not implemented"); }
void Watercolour(TNkDIB&) { throw LumoraError("not implemented"); }
void Print1(TNkDIB&) { throw LumoraError("not implemented"); }
void Print2(TNkDIB&) { throw LumoraError("not implemented"); }

}  // namespace lumora
