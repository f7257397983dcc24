// SPDX-License-Identifier: MIT
#include "effects/point.h"

namespace lumora {

// Placeholder bodies until the point effects land.
const int8_t SinTable[360] = {};
void Monotone(TNkDIB&) { throw LumoraError("not implemented"); }
void Sepia(TNkDIB&) { throw LumoraError("not implemented"); }
void NegaPosi(TNkDIB&) { throw LumoraError("not implemented"); }
void TVEffect(TNkDIB&) { throw LumoraError("not implemented"); }
int32_t MeanLuminance(const TNkDIB&) { throw LumoraError("not implemented"); }
void Binarize(TNkDIB&, int32_t) { throw LumoraError("not implemented"); }
void ScaleSaturation(TNkDIB&, float) { throw LumoraError("not implemented"); }
void ScaleValue(TNkDIB&, float) { throw LumoraError("not implemented"); }
void ShiftHue(TNkDIB&, float) { throw LumoraError("not implemented"); }
void ScaleRGB(TNkDIB&, float, float, float) { throw LumoraError("not implemented"); }
void Plasma(TNkDIB&) { throw LumoraError("not implemented"); }
void AddNoise(TNkDIB&, int32_t) { throw LumoraError("not implemented"); }

}  // namespace lumora
