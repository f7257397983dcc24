// SPDX-License-Identifier: MIT
// lumora-fx's own English words for the core's errors (the window shows the core's
// Japanese texts as they are).
#pragma once

#include <string>

#include "image/error.h"
#include "image/jpeg.h"

namespace lumora {

// The message after "lumora-fx: FILE: ", with the system's reason in brackets when the
// error carries one.
std::string EnglishMessage(const LumoraError& error);

// A warning of libjpeg in its own words, then what it means for the picture:
// "premature end of JPEG file; the rest of the picture is grey".
std::string WarningMessage(const JpegWarning& warning);

}  // namespace lumora
