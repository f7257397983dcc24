// SPDX-License-Identifier: MIT
#include "image/bmp.h"

namespace lumora {

// Placeholder bodies until the BMP codec lands.
TNkDIB ReadBmp(const uint8_t*, size_t) { throw LumoraError("not implemented"); }
TNkDIB LoadBmpFile(const std::string&) { throw LumoraError("not implemented"); }
void WriteBmp(const TNkDIB&, ByteSink&) { throw LumoraError("not implemented"); }
void SaveBmpFile(const TNkDIB&, const std::string&) { throw LumoraError("not implemented"); }
PixelBuffer DecodeRle(const TNkDIB&) { throw LumoraError("not implemented"); }

}  // namespace lumora
