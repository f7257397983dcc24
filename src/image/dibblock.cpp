// SPDX-License-Identifier: MIT
#include "image/dibblock.h"

namespace lumora {

// Placeholder bodies until the block codec lands.
TNkDIB ReadDibBlock(const uint8_t*, size_t) { throw LumoraError("not implemented"); }
void WriteDibBlock(const TNkDIB&, ByteSink&) { throw LumoraError("not implemented"); }
std::vector<uint8_t> WriteDibBlock(const TNkDIB&) { throw LumoraError("not implemented"); }

}  // namespace lumora
