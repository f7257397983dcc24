// SPDX-License-Identifier: MIT
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace lumora {

// lumora-fx: runs effects of the effect table over image files. Returns the exit status:
// 0 success, 1 a file failed, 2 usage error.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace lumora
