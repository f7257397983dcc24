// SPDX-License-Identifier: MIT
#include "effects/kernel.h"

namespace lumora {

int32_t Kernel[7][7] = {};
int32_t KernelDivisor = 0;
int32_t KernelBias = 0;

// Placeholder bodies until the kernel filter lands.
void LoadKernelPreset(KernelPreset) { throw LumoraError("not implemented"); }
void KernelFilter(TNkDIB&, int) { throw LumoraError("not implemented"); }

}  // namespace lumora
