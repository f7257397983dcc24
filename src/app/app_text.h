// SPDX-License-Identifier: MIT
// The window's fixed texts and the small rules that shape them.
#pragma once

#include <QString>

#include "about.h"

namespace lumora::app {

inline const QString kWindowTitle = QStringLiteral("Lumora");
inline const QString kTitlePrefix = QStringLiteral("Lumora - ");
inline const QString kPastedName = QStringLiteral("NoName");
inline const QString kNoClipboardImage = QStringLiteral("クリップボードに画像データがありません.");
inline const QString kUnreadableClipboardImage =
    QStringLiteral("クリップボードの画像データを読み込めません.");
inline const QString kClipboardNoAnswer = QStringLiteral("クリップボードが応答しません");
inline const QString kSaveCancelled = QStringLiteral("保存を中止しました");
inline const QString kOutOfMemory = QStringLiteral("メモリが足りません");
inline const QString kUnknownError = QStringLiteral("不明なエラーが発生しました");
inline const QString kVersion = QString::fromUtf8(kProgramVersion);
inline const QString kDescription = QString::fromUtf8(kProgramDescription);

// Contact shown in the footer and used by the mail link.
inline const QString kContactAddress = QStringLiteral("lumora@x.test");
inline const QString kAttribution = QStringLiteral("Lumora プロジェクト");

// "この形式のファイルは読み込めません[ .PNG ]" and its saving counterpart.
QString LoadRefusedMessage(const QString& upperExtension);
QString SaveRefusedMessage(const QString& upperExtension);

// The caption of every message box: the program file's name without folder, cut at its
// first ".", first letter upper-cased and the rest lower-cased ("lumora" -> "Lumora").
QString ApplicationTitleFromPath(const QString& programPath);
// ApplicationTitleFromPath of the running program.
QString ApplicationTitle();

// An error's message as the error box shows it: "." appended unless the text already
// ends in "." or a character that sorts below it (an empty text stays empty).
QString ErrorBoxText(const QString& message);

// The save dialog's offered name: the extension removed (folder kept), where the
// extension is the text from the last "." unless a path separator follows it.
QString WithoutExtension(const QString& name);

// The quality prompt's answer read as an integer: leading blanks, then an optional sign
// and decimal digits, or "$", "x" or "0x" and hex digits, nothing after, within signed
// 32 bits. Anything else is no integer and gives 90. The result is clamped to 1..100.
int QualityFromAnswer(const QString& answer);
// The reading alone; false when the text is no integer.
bool ReadInteger(const QString& text, int& value);

// "mailto:" + address + "?subject=Lumoraの件".
QString ContactLink();

}  // namespace lumora::app
