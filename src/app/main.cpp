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
#include <cstring>

#include "app/app_text.h"
#include "app/lumora_main.h"
#include "app/trace.h"

int main(int argc, char** argv) {
    using namespace lumora::app;
    MarkMainEntered();
    if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-v") == 0)) {
        std::printf("Lumora %s %s\n", qPrintable(kVersion), kDescription.toUtf8().constData());
        return 0;
    }
    // Positions and sizes are fixed pixels; no scaling by screen resolution. The setting
    // is read while the application starts and taken back afterwards, so programs we
    // start (the mail handler) do not inherit it.
    const bool fixedPixels = qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING");
    if (fixedPixels) qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");

    QApplication app(argc, argv);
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
    // the drop's path; of several files the first is taken, as with a drop.
    const QStringList args = QCoreApplication::arguments();
    if (args.size() > 1) {
        // Made absolute, so the title and the save dialog name the same file a drop would.
        const QString file = QFileInfo(args.at(1)).absoluteFilePath();
        QTimer::singleShot(0, &window, [&window, file] { window.OpenFile(file); });
    }
    return app.exec();
}
