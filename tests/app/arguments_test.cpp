// SPDX-License-Identifier: MIT
// The window's command line: the parse as a table, then the real program without a
// display.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "app/arguments.h"
#include "app/qt_print.h"

namespace lumora::app {
namespace {

using Action = WindowArguments::Action;

// Tests the window's command line at two levels. The first two tests call ParseWindowArguments
// directly and compare the action, file, toolkit options and text it returns. The last one starts
// the built program and looks at its exit code and both output streams, which shows that the
// parsed result is also acted on.
TEST(WindowArguments, OptionsAsATable) {
    struct Case {
        QStringList arguments;  // after the program's name
        Action action;
        QString file;
        // Options meant for Qt, kept apart from the file and expected in Qt's single-dash form.
        QStringList toolkit;
        QString textStart;  // the help or error text begins so
    };
    const QString usage = QStringLiteral("Usage: lumora [options] [file]");
    // After "--" even "-reverse" is a file name, while before it the same word goes to the
    // toolkit. "--style=fusion" is split into "-style" and "fusion". A second file is ignored, and
    // "-odd.jpg" is read as one long option name, not as single letters.
    const Case cases[] = {
        {{}, Action::Run, {}, {}, {}},
        {{"photo.jpg"}, Action::Run, "photo.jpg", {}, {}},
        {{"a.bmp", "b.bmp"}, Action::Run, "a.bmp", {}, {}},
        {{"--", "-odd.jpg"}, Action::Run, "-odd.jpg", {}, {}},
        {{"--", "--help"}, Action::Run, "--help", {}, {}},
        {{"--", "-reverse"}, Action::Run, "-reverse", {}, {}},
        {{"-platform", "offscreen", "x.jpg"}, Action::Run, "x.jpg", {"-platform", "offscreen"}, {}},
        {{"--style=fusion", "-reverse"}, Action::Run, {}, {"-style", "fusion", "-reverse"}, {}},
        {{"--help"}, Action::Help, {}, {}, usage},
        {{"-h", "photo.jpg"}, Action::Help, {}, {}, usage},
        {{"--help-all"}, Action::Help, {}, {}, usage},
        {{"--version"}, Action::Version, {}, {}, "Lumora 1.0.0.0 簡単画像処理ソフト\n"},
        {{"-v"}, Action::Version, {}, {}, "Lumora 1.0.0.0 簡単画像処理ソフト\n"},
        {{"--bogus"}, Action::UsageError, {}, {}, "lumora: Unknown option 'bogus'.\n"},
        {{"-x", "photo.jpg"}, Action::UsageError, {}, {}, "lumora: Unknown option 'x'.\n"},
        {{"-odd.jpg"}, Action::UsageError, {}, {}, "lumora: Unknown option 'odd.jpg'.\n"},
        {{"photo.jpg", "-platform"}, Action::UsageError, {}, {}, "lumora: Missing value after '-platform'.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        // The parser expects the program's name in front, as in argv, so it is added to each row
        // here.
        const WindowArguments parsed =
            ParseWindowArguments(QStringList{QStringLiteral("/usr/bin/lumora")} + c.arguments);
        EXPECT_EQ(parsed.action, c.action);
        EXPECT_EQ(parsed.file, c.file);
        EXPECT_EQ(parsed.toolkit, c.toolkit);
        // An empty `textStart` matches any text, so the Run rows do not check it.
        EXPECT_TRUE(parsed.text.startsWith(c.textStart)) << parsed.text.toStdString();
        if (c.action == Action::UsageError) {
            EXPECT_TRUE(parsed.text.endsWith(QStringLiteral("\nTry 'lumora --help' for more information.\n")))
                << parsed.text.toStdString();
        }
    }
}

TEST(WindowArguments, HelpNamesTheFileAndListsQtsOptionsOnlyWhenAskedForAll) {
    const QString help = ParseWindowArguments({"lumora", "--help"}).text;
    EXPECT_TRUE(help.contains(QStringLiteral("-v, --version"))) << help.toStdString();
    EXPECT_TRUE(help.contains(QStringLiteral("BMP or JPEG"))) << help.toStdString();
    // Qt's own options must stay out of the plain help; the next check finds the same word under
    // --help-all.
    EXPECT_FALSE(help.contains(QStringLiteral("--platform"))) << help.toStdString();
    EXPECT_TRUE(ParseWindowArguments({"lumora", "--help-all"}).text.contains(QStringLiteral("--platform")));
}

// The built program: help, version and usage errors answer without a display.
TEST(WindowArguments, TheProgramAnswersWithoutADisplay) {
    struct Case {
        QStringList arguments;
        int status;
        QString outStart, errStart;
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: lumora [options] [file]\n", {}},
        {{"--version"}, 0, "Lumora 1.0.0.0 簡単画像処理ソフト\n", {}},
        {{"--bogus", "photo.jpg"}, 2, {}, "lumora: Unknown option 'bogus'.\nTry 'lumora --help'"},
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(QString::fromLatin1(name));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(LUMORA_BINARY_DIR "/src/app/lumora"), c.arguments);
        // Waits up to a minute, and also fails if the program could not be started. Being an
        // ASSERT, it ends the whole test, since the checks below need a finished process.
        ASSERT_TRUE(program.waitForFinished(60000));
        const QString out = QString::fromUtf8(program.readAllStandardOutput());
        const QString err = QString::fromUtf8(program.readAllStandardError());
        // The exit code means something only after a normal exit, so a crash is reported here
        // separately.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), c.status) << err.toStdString();
        EXPECT_TRUE(out.startsWith(c.outStart)) << out.toStdString();
        EXPECT_TRUE(err.startsWith(c.errStart)) << err.toStdString();
        // An empty expected start would accept any output above. Comparing emptiness closes that
        // gap: help must leave the error stream silent, and a usage error must leave standard
        // output silent.
        EXPECT_EQ(out.isEmpty(), c.outStart.isEmpty()) << out.toStdString();
        EXPECT_EQ(err.isEmpty(), c.errStart.isEmpty()) << err.toStdString();
    }
}

}  // namespace
}  // namespace lumora::app
