// SPDX-License-Identifier: MIT
#include "effects/rank.h"

namespace lumora {

// Placeholder bodies until the rank effects land.
void Median3(TNkDIB&) { throw LumoraError("not implemented"); }
void Median7(TNkDIB&) { throw LumoraError("not implemented"); }
void FastMedian7(TNkDIB&) { throw LumoraError("not implemented"); }
void RobertsEdge(TNkDIB&) { throw LumoraError("not implemented"); }
void UnsharpMask(TNkDIB&) { throw LumoraError("not implemented"); }
void Smudge(TNkDIB&, int) { throw LumoraError("not implemented"); }

}  // namespace lumora
