// SPDX-License-Identifier: MIT
#include "cli/cli_support.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cli/cli.h"
#include "image/bmp.h"
#include "support/test_support.h"

namespace lumora::test {

CliResult RunFx(const std::vector<std::string>& args, const std::string& in, bool outIsTerminal,
                bool errIsTerminal) {
    std::istringstream input(in);
    std::ostringstream out, err;
    CliStreams streams{input, out, err, outIsTerminal, errIsTerminal};
    const int status = RunCli(args, streams);
    return {status, out.str(), err.str()};
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

CliResult RunFxBinary(const std::vector<std::string>& args, const std::string& in,
                      const std::string& shellPrefix) {
    const std::string dir = ScratchDir();
    const std::string inPath = dir + "/stdin", outPath = dir + "/stdout", errPath = dir + "/stderr";
    WriteBytes(inPath, in);
    std::string command = shellPrefix + " exec " + ShellQuote(LUMORA_BINARY_DIR "/src/lumora-fx");
    for (const std::string& a : args) command += " " + ShellQuote(a);
    command += " <" + ShellQuote(inPath) + " >" + ShellQuote(outPath) + " 2>" + ShellQuote(errPath);
    const int raw = std::system(("sh -c " + ShellQuote(command)).c_str());
    int status = -1;
    if (WIFEXITED(raw)) status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) status = 128 + WTERMSIG(raw);
    return {status, FileBytesOf(outPath), FileBytesOf(errPath)};
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string FileBytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string WriteInput(const std::string& dir, const std::string& name, uint32_t seed, int width,
                       int height) {
    const std::string path = dir + "/" + name;
    SaveBmpFile(RandomImage(width, height, seed), path);
    return path;
}

}  // namespace lumora::test
