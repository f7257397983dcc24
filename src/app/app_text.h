// SPDX-License-Identifier: MIT
// The window's fixed texts and the small rules that shape them.
#pragma once

#include <QString>

#include "about.h"
#include "ui_text.h"

namespace lumora::app {

inline const QString kWindowTitle = QString::fromUtf8(ui::kWindowTitle);
inline const QString kTitlePrefix = QString::fromUtf8(ui::kTitlePrefix);
inline const QString kPastedName = QString::fromUtf8(ui::kPastedName);
inline const QString kNoClipboardImage = QString::fromUtf8(ui::kNoClipboardImage);
inline const QString kUnreadableClipboardImage =
    QString::fromUtf8(ui::kUnreadableClipboardImage);
inline const QString kClipboardNoAnswer = QString::fromUtf8(ui::kClipboardNoAnswer);
inline const QString kSaveCancelled = QString::fromUtf8(ui::kSaveCancelled);
inline const QString kOutOfMemory = QString::fromUtf8(ui::kOutOfMemory);
inline const QString kUnknownError = QString::fromUtf8(ui::kUnknownError);
inline const QString kVersion = QString::fromUtf8(kProgramVersion);
inline const QString kDescription = QString::fromUtf8(kProgramDescription);

// Contact shown in the footer and used by the mail link.
inline const QString kContactAddress = QString::fromUtf8(ui::kContactAddress);
inline const QString kAttribution = QString::fromUtf8(ui::kAttribution);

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
