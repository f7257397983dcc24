// SPDX-License-Identifier: MIT
#include "app/app_text.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdint>

namespace lumora::app {

QString LoadRefusedMessage(const QString& upperExtension) {
    return QStringLiteral("この形式のファイルは読み込めません[ ") + upperExtension +
           QStringLiteral(" ]");
}

QString SaveRefusedMessage(const QString& upperExtension) {
    return QStringLiteral("この形式では保存できません[ ") + upperExtension + QStringLiteral(" ]");
}

QString ApplicationTitleFromPath(const QString& programPath) {
    QString name = programPath;
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0) name = name.mid(slash + 1);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) name.truncate(dot);
    if (name.isEmpty()) return name;
    return name.left(1).toUpper() + name.mid(1).toLower();
}

QString ApplicationTitle() {
    static const QString title = [] {
        const QStringList args = QCoreApplication::arguments();
        const QString path = QCoreApplication::applicationFilePath();
        return ApplicationTitleFromPath(path.isEmpty() && !args.isEmpty() ? args.first() : path);
    }();
    return title;
}

QString ErrorBoxText(const QString& message) {
    if (message.isEmpty() || message.back() <= QLatin1Char('.')) return message;
    return message + QLatin1Char('.');
}

QString WithoutExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return name;
    for (qsizetype i = dot + 1; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':')) return name;
    }
    return name.left(dot);
}

namespace {

int HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

}  // namespace

bool ReadInteger(const QString& text, int& value) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == QLatin1Char(' ')) ++i;
    if (i == n) return false;

    int base = 10;
    bool negative = false;
    if (text[i] == QLatin1Char('$') || text[i] == QLatin1Char('x') || text[i] == QLatin1Char('X')) {
        base = 16;
        ++i;
    } else if (text[i] == QLatin1Char('0') && i + 1 < n &&
               (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    } else if (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == n) return false;

    // Accumulated as a magnitude in 64 bits; the limit keeps -2147483648 readable.
    const int64_t limit = negative ? int64_t(INT32_MAX) + 1 : INT32_MAX;
    int64_t magnitude = 0;
    for (; i < n; ++i) {
        const int d = HexDigit(text[i]);
        if (d < 0 || d >= base) return false;
        magnitude = magnitude * base + d;
        if (magnitude > limit) return false;
    }
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

int QualityFromAnswer(const QString& answer) {
    int value = 0;
    if (!ReadInteger(answer, value)) return 90;
    if (value <= 0) return 1;
    if (value > 100) return 100;
    return value;
}

QString ContactLink() {
    return QStringLiteral("mailto:") + kContactAddress + QStringLiteral("?subject=Lumoraの件");
}

}  // namespace lumora::app
