// SPDX-License-Identifier: MIT
#include "cli/cli_support.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cli/cli.h"
#include "image/bmp.h"
#include "support/test_support.h"

namespace lumora::test {

// Runs the command line for the tests in two ways and gathers the same CliResult from both. RunFx
// calls RunCli in this process with string streams; RunFxBinary builds a quoted command with
// FxCommand and hands it to RunShell, which redirects the streams to files in a temporary folder
// and reads them back. The rest are small helpers for text, files and input pictures.
CliResult RunFx(const std::vector<std::string>& args, const std::string& in, bool outIsTerminal,
                bool errIsTerminal) {
    std::istringstream input(in);
    std::ostringstream out, err;
    CliStreams streams{input, out, err};
    streams.outIsTerminal = outIsTerminal;
    streams.errIsTerminal = errIsTerminal;
    const int status = RunCli(args, streams);
    return {status, out.str(), err.str()};
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added, and a new one opened: it's becomes 'it'\''s'.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

CliResult RunShell(const std::string& script, const std::string& in) {
    // Not ScratchDir(): that would empty the calling test's folder.
    char pattern[] = "/tmp/lumora-shell-XXXXXX";
    // mkdtemp writes the final name into the array, which is why it must not be a string literal.
    if (!::mkdtemp(pattern)) return {-1, "", "mkdtemp failed"};
    const std::string dir = pattern;
    const std::string inPath = dir + "/stdin", outPath = dir + "/stdout", errPath = dir + "/stderr";
    WriteBytes(inPath, in);
    // The script is quoted as one argument, so the redirections cover everything it runs,
    // pipelines and background jobs included.
    const std::string command = "sh -c " + ShellQuote(script) + " <" + ShellQuote(inPath) + " >" +
                                ShellQuote(outPath) + " 2>" + ShellQuote(errPath);
    const int raw = std::system(command.c_str());
    int status = -1;
    if (WIFEXITED(raw)) status = WEXITSTATUS(raw);
    // This follows the shell's own convention: SIGTERM, 15, gives 143. If system itself fails,
    // status can stay at -1.
    if (WIFSIGNALED(raw)) status = 128 + WTERMSIG(raw);
    // Both files must be read before the folder is removed.
    CliResult result{status, FileBytesOf(outPath), FileBytesOf(errPath)};
    std::filesystem::remove_all(dir);
    return result;
}

std::string FxCommand(const std::vector<std::string>& args) {
    std::string command = ShellQuote(LUMORA_BINARY_DIR "/src/lumora-fx");
    for (const std::string& a : args) {
        command += ' ';
        command += ShellQuote(a);
    }
    return command;
}

CliResult RunFxBinary(const std::vector<std::string>& args, const std::string& in,
                      const std::string& shellPrefix) {
    // With exec the program replaces the shell, so it keeps limits set by the prefix and its end
    // is the one RunShell sees.
    return RunShell(shellPrefix + " exec " + FxCommand(args), in);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty last line.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string FileBytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are there for whoever
    // reads next.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string WriteInput(const std::string& dir, const std::string& name, uint32_t seed, int width,
                       int height) {
    const std::string path = dir + "/" + name;
    SaveBmpFile(RandomImage(width, height, seed), path);
    return path;
}

}  // namespace lumora::test
