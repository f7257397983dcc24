// SPDX-License-Identifier: MIT
// The program entry: one window, the event loop until it closes.
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <vector>

#include "app/app_text.h"
#include "app/arguments.h"
#include "app/lumora_main.h"
#include "app/trace.h"

int main(int argc, char** argv) {
    using namespace lumora::app;
    MarkMainEntered();
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const WindowArguments parsed = ParseWindowArguments(arguments);
    switch (parsed.action) {
        case WindowArguments::Action::Help:
        case WindowArguments::Action::Version:
            std::fputs(parsed.text.toLocal8Bit().constData(), stdout);
            return 0;
        case WindowArguments::Action::UsageError:
            std::fputs(parsed.text.toLocal8Bit().constData(), stderr);
            return 2;
        case WindowArguments::Action::Run:
            break;
    }
    // QApplication sees only its own options; the file goes its own way, so a file named
    // like one of them ("-reverse", after --) is never taken for it.
    std::vector<QByteArray> toolkitBytes{QByteArray(argv[0])};
    for (const QString& option : parsed.toolkit) toolkitBytes.push_back(option.toLocal8Bit());
    std::vector<char*> toolkitArgv;
    for (QByteArray& bytes : toolkitBytes) toolkitArgv.push_back(bytes.data());
    toolkitArgv.push_back(nullptr);
    int toolkitArgc = int(toolkitBytes.size());

    // Positions and sizes are fixed pixels; no scaling by screen resolution. The setting
    // is read while the application starts and taken back afterwards, so programs we
    // start (the mail handler) do not inherit it.
    const bool fixedPixels = qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING");
    if (fixedPixels) qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");

    QApplication app(toolkitArgc, toolkitArgv.data());
    if (fixedPixels) qunsetenv("QT_ENABLE_HIGHDPI_SCALING");
    QCoreApplication::setApplicationName(QStringLiteral("Lumora"));
    QCoreApplication::setApplicationVersion(kVersion);
    QGuiApplication::setDesktopFileName(QStringLiteral("lumora"));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/lumora.png")));
    Trace("QApplication ready %.1f ms after main", MsSinceMain());

    // Qt's own dialog texts (the file dialog's buttons) in Japanese where installed.
    QTranslator qtTexts;
    if (qtTexts.load(QStringLiteral("qtbase_ja"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(&qtTexts);
    }

    TMain window;
    Trace("window built %.1f ms after main", MsSinceMain());
    QApplication::setFont(window.font());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(),
                                               screen->availableGeometry()));
    }
    window.show();
    Trace("window shown %.1f ms after main", MsSinceMain());
    // `lumora FILE` (a file manager's "Open with"): loaded once the window is up, through
    // the drop's path.
    if (!parsed.file.isEmpty()) {
        // Made absolute, so the title and the save dialog name the same file a drop would.
        const QString file = QFileInfo(parsed.file).absoluteFilePath();
        QTimer::singleShot(0, &window, [&window, file] { window.OpenFile(file); });
    }
    return app.exec();
}
