// SPDX-License-Identifier: MIT
// The window's command line: read before the application object exists, so --help,
// --version and a usage error need no display.
#pragma once

#include <QString>
#include <QStringList>

namespace lumora::app {

struct WindowArguments {
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::Run;
    // Run: the first file named (of several the first is taken, as with a drop), or empty.
    QString file;
    // Run: Qt's own options (-platform xcb, -style fusion, ...) in the form QApplication
    // reads them, so they still reach it; file names are never among them.
    QStringList toolkit;
    // Help and Version: what goes to stdout; UsageError: what goes to stderr. Each ends
    // in a newline.
    QString text;
};

// `arguments` as the process got them, the program's name first.
WindowArguments ParseWindowArguments(const QStringList& arguments);

}  // namespace lumora::app
