// SPDX-License-Identifier: MIT
#include "app/arguments.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include "app/app_text.h"

namespace lumora::app {
namespace {

// The options QApplication takes for itself. They are checked here with the rest, so a
// misspelt one is a usage error before any display is opened, and handed on as read.
struct ToolkitOption {
    const char* name;
    const char* valueName;  // nullptr: a switch
};
constexpr ToolkitOption kToolkitOptions[] = {
    {"platform", "name[:options]"}, {"platformpluginpath", "path"}, {"platformtheme", "theme"},
    {"plugin", "plugin"},           {"qwindowgeometry", "geometry"}, {"qwindowicon", "icon"},
    {"qwindowtitle", "title"},      {"session", "session"},           {"display", "display"},
    {"geometry", "geometry"},       {"style", "style"},               {"stylesheet", "file"},
    {"reverse", nullptr},           {"widgetcount", nullptr},         {"sync", nullptr},
};

// The parser of the window's options; Qt's own are listed only by --help-all.
void AddOptions(QCommandLineParser& parser, bool listToolkit) {
    // -platform, -style: Qt's options are single-dash words.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Quick photo effects in one window, with a Japanese interface."));
    parser.addHelpOption();
    parser.addVersionOption();
    for (const ToolkitOption& t : kToolkitOptions) {
        QCommandLineOption option(QString::fromLatin1(t.name),
                                  QStringLiteral("Qt's option -%1.").arg(QString::fromLatin1(t.name)));
        if (t.valueName) option.setValueName(QString::fromLatin1(t.valueName));
        if (!listToolkit) option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    parser.addPositionalArgument(
        QStringLiteral("file"),
        QStringLiteral("A BMP or JPEG file to open, as if dropped on the window."),
        QStringLiteral("[file]"));
}

QString HelpText(const QString& program, bool listToolkit) {
    QCommandLineParser parser;
    AddOptions(parser, listToolkit);
    // Qt names the program from the application object, which does not exist yet; the
    // usage line is given the program's own name instead.
    const QString text = parser.helpText();
    return QStringLiteral("Usage: %1 [options] [file]").arg(program) + text.mid(text.indexOf(QLatin1Char('\n')));
}

}  // namespace

WindowArguments ParseWindowArguments(const QStringList& arguments) {
    const QString program =
        arguments.isEmpty() ? QStringLiteral("lumora") : QFileInfo(arguments.first()).fileName();
    QCommandLineParser parser;
    AddOptions(parser, false);
    WindowArguments result;
    if (!parser.parse(arguments)) {
        result.action = WindowArguments::Action::UsageError;
        result.text = QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n")
                          .arg(program, parser.errorText());
        return result;
    }
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        result.action = WindowArguments::Action::Help;
        result.text = HelpText(program, parser.isSet(QStringLiteral("help-all")));
        return result;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        result.action = WindowArguments::Action::Version;
        result.text = QStringLiteral("Lumora %1 %2\n").arg(kVersion, kDescription);
        return result;
    }
    for (const ToolkitOption& t : kToolkitOptions) {
        const QString name = QString::fromLatin1(t.name);
        if (!t.valueName) {
            if (parser.isSet(name)) result.toolkit << QLatin1Char('-') + name;
            continue;
        }
        for (const QString& value : parser.values(name)) result.toolkit << QLatin1Char('-') + name << value;
    }
    const QStringList files = parser.positionalArguments();
    if (!files.isEmpty()) result.file = files.first();
    return result;
}

}  // namespace lumora::app
