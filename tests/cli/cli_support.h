// SPDX-License-Identifier: MIT
// Helpers of the lumora-fx tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumora::test {

struct CliResult {
    int status;
    std::string out;
    std::string err;
};

// RunCli in this process, standard input `in`, neither stream a terminal unless asked.
CliResult RunFx(const std::vector<std::string>& args, const std::string& in = "",
                bool outIsTerminal = false, bool errIsTerminal = false);

// The built program, its stdin fed from `in`; status is the exit status, or 128 + the
// signal that ended it. `shellPrefix` runs before it in the same shell (e.g. "ulimit -f 1;").
CliResult RunFxBinary(const std::vector<std::string>& args, const std::string& in = "",
                      const std::string& shellPrefix = "");

// The built program with its arguments, quoted for sh.
std::string FxCommand(const std::vector<std::string>& args);
// A sh script; out and err as it wrote them, status as RunFxBinary.
CliResult RunShell(const std::string& script, const std::string& in = "");

std::vector<std::string> Lines(const std::string& text);
std::string FileBytesOf(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
// A small random BMP in the given folder.
std::string WriteInput(const std::string& dir, const std::string& name, uint32_t seed = 1,
                       int width = 37, int height = 23);
// Single-quoted for sh.
std::string ShellQuote(const std::string& text);

}  // namespace lumora::test
