// SPDX-License-Identifier: MIT
#include "image/jpeg.h"

namespace lumora {

// Placeholder bodies until the JPEG codec lands.
TNkDIB DecodeJpeg(const uint8_t*, size_t) { throw LumoraError("not implemented"); }
TNkDIB LoadJpegFile(const std::string&) { throw LumoraError("not implemented"); }
void EncodeJpeg(const TNkDIB&, int, ByteSink&) { throw LumoraError("not implemented"); }
void SaveJpegFile(const TNkDIB&, int, const std::string&) { throw LumoraError("not implemented"); }

}  // namespace lumora
