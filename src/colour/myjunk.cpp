// SPDX-License-Identifier: MIT
#include "colour/myjunk.h"

#include "image/error.h"

namespace lumora {

// Placeholder bodies until the colour routines land.
void RGBToHSV(int, int, int, float&, float&, float&) { throw LumoraError("not implemented"); }
void HSVToRGB(int&, int&, int&, float, float, float) { throw LumoraError("not implemented"); }
int QuickSelect(const int*, int, int) { throw LumoraError("not implemented"); }

}  // namespace lumora
