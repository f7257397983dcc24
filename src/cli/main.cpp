// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/signals.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
// Emscripten's isatty calls every standard stream a terminal; node knows which are.
static bool IsTerminal(int fd) { return EM_ASM_INT({ return require('tty').isatty($0) ? 1 : 0; }, fd) == 1; }
#else
static bool IsTerminal(int fd) { return ::isatty(fd) == 1; }
#endif

int main(int argc, char** argv) {
    lumora::InstallCliSignalHandlers();
    std::vector<std::string> args(argv + 1, argv + argc);
    // A closed standard input stays an error to read (EBADF, as a write-only descriptor
    // gives), and its number is not handed to a file opened later.
    if (::fcntl(STDIN_FILENO, F_GETFD) < 0 && errno == EBADF) ::open("/dev/null", O_WRONLY);
    lumora::CliStreams streams{std::cin, std::cout, std::cerr};
    streams.inFd = STDIN_FILENO;
    streams.outIsTerminal = IsTerminal(STDOUT_FILENO);
    streams.inIsTerminal = IsTerminal(STDIN_FILENO);
    streams.errIsTerminal = IsTerminal(STDERR_FILENO);
    struct winsize size {};
    if (streams.errIsTerminal && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        streams.columns = size.ws_col;
    }
    const int status = lumora::RunCli(args, streams);
    std::cout.flush();
    return std::cout ? status : 1;
}
