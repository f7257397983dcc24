// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace lumora {

// Where lumora-fx reads and writes, and what its streams are attached to.
struct CliStreams {
    std::istream& in;    // "-" as INPUT
    std::ostream& out;   // --list, --help, --version, "-" as OUTPUT
    std::ostream& err;   // per-file lines, messages, the progress display
    bool outIsTerminal = false;  // binary output is refused there
    bool inIsTerminal = false;   // nor is a picture read from there
    bool errIsTerminal = false;  // the progress display is shown there
    int columns = 80;            // width of that terminal
    int inFd = -1;               // when >= 0, "-" is read from this descriptor, not `in`
};

// lumora-fx: runs effects of the effect table over image files. Returns the exit status:
// 0 success, 1 a file failed, 2 usage error.
int RunCli(const std::vector<std::string>& args, const CliStreams& streams);
// Standard input as "-", neither stream a terminal.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Test seams; all empty in the program.
struct CliSeams {
    // In a -j batch, called in the main process just before it hands worker `pid` a file
    // (also after that worker reported its last one): a test can kill it there.
    std::function<void(pid_t pid)> beforeHanding;
};
CliSeams& TestCliSeams();

}  // namespace lumora
