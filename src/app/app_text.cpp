// SPDX-License-Identifier: MIT
#include "app/app_text.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace lumora::app {

// Apart from the message box caption, which is worked out here from the program's path, these
// functions are thin bridges: text goes to the rules in ui as UTF-8 and comes back as a QString.
QString LoadRefusedMessage(const QString& upperExtension) {
    return QString::fromStdString(ui::LoadRefusedMessage(upperExtension.toStdString()));
}

QString SaveRefusedMessage(const QString& upperExtension) {
    return QString::fromStdString(ui::SaveRefusedMessage(upperExtension.toStdString()));
}

QString ApplicationTitleFromPath(const QString& programPath) {
    QString name = programPath;
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0) name = name.mid(slash + 1);
    // Searched after the folder is cut off, so dots in folder names do not count:
    // "/opt/app.d/lumora.bin.old" gives "Lumora", while ".hidden" gives an empty caption.
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) name.truncate(dot);
    if (name.isEmpty()) return name;
    return name.left(1).toUpper() + name.mid(1).toLower();
}

QString ApplicationTitle() {
    // Worked out at the first call and kept, so that call must come after the application object
    // exists; an earlier one would keep an empty title.
    static const QString title = [] {
        const QStringList args = QCoreApplication::arguments();
        const QString path = QCoreApplication::applicationFilePath();
        return ApplicationTitleFromPath(path.isEmpty() && !args.isEmpty() ? args.first() : path);
    }();
    return title;
}

QString ErrorBoxText(const QString& message) {
    return QString::fromStdString(ui::ErrorBoxText(message.toStdString()));
}

QString WithoutExtension(const QString& name) {
    return QString::fromStdString(ui::WithoutExtension(name.toStdString()));
}

bool ReadInteger(const QString& text, int& value) {
    return ui::ReadInteger(text.toStdString(), value);
}

int QualityFromAnswer(const QString& answer) { return ui::QualityFromAnswer(answer.toStdString()); }

QString ContactLink() { return QString::fromStdString(ui::ContactLink()); }

}  // namespace lumora::app
