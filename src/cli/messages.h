// SPDX-License-Identifier: MIT
// lumora-fx's own English words for the core's errors (the window shows the core's
// Japanese texts as they are).
#pragma once

#include <string>

#include "image/error.h"

namespace lumora {

// The message after "lumora-fx: FILE: ", with the system's reason in brackets when the
// error carries one.
std::string EnglishMessage(const LumoraError& error);

}  // namespace lumora
