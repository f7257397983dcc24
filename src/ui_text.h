// SPDX-License-Identifier: MIT
// The texts a front end with a user interface shows, and the small rules that shape
// them, in one place: the Qt window and the web page both read them from here, so the
// same case gives the same words in either. No Qt, no browser code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumora::ui {

inline constexpr const char* kWindowTitle = "Lumora";
inline constexpr const char* kTitlePrefix = "Lumora - ";
inline constexpr const char* kPastedName = "NoName";

// Messages.
inline constexpr const char* kNoClipboardImage = "クリップボードに画像データがありません.";
inline constexpr const char* kUnreadableClipboardImage =
    "クリップボードの画像データを読み込めません.";
inline constexpr const char* kClipboardNoAnswer = "クリップボードが応答しません";
inline constexpr const char* kSaveCancelled = "保存を中止しました";
inline constexpr const char* kOutOfMemory = "メモリが足りません";
inline constexpr const char* kUnknownError = "不明なエラーが発生しました";

// Command captions (the shrink's is in the effect table, as it runs like an effect).
inline constexpr const char* kCopyCaption = "コピー";
inline constexpr const char* kPasteCaption = "貼付";
inline constexpr const char* kSaveCaption = "保存";
inline constexpr const char* kUndoCaption = "戻す";
inline constexpr const char* kOpenCommand = "開く...";
inline constexpr const char* kGalleryCommand = "効果の一覧";
inline constexpr const char* kKeepAspectCommand = "縦横比を保つ";

// Hints and titles.
inline constexpr const char* kPictureHint = "ダブルクリックで等倍／フィット表示の切替";
inline constexpr const char* kContactHint = "クリックでTovrinにメール";
inline constexpr const char* kGalleryTitle = "効果の一覧 - Lumora";
// A gallery tile's hint: "クリックで画像全体に「caption」を適用".
inline std::string TileHint(std::string_view caption) {
    return "クリックで画像全体に「" + std::string(caption) + "」を適用";
}

// The footer.
inline constexpr const char* kProductLabel = "簡単画像処理\u3000Lumora ver1.0";
inline constexpr const char* kContactLabel = "お問い合わせはこちらへ";
inline constexpr const char* kContactAddress = "lumora@x.test";
inline constexpr const char* kAttribution = "Lumora プロジェクト";

// The save dialog's filters and the quality prompt.
inline constexpr const char* kJpegFilter = "JPEGファイル（*.jpg，*.jpeg)";
inline constexpr const char* kBmpFilter = "ビットマップファイル(*.bmp)";
inline constexpr const char* kQualityTitle = "JPEG画質";
inline constexpr const char* kQualityPrompt = "0(低画質)～100(高画質)を入力してください";
inline constexpr const char* kQualityOffered = "90";
inline constexpr const char* kOkCaption = "OK";
inline constexpr const char* kCancelCaption = "キャンセル";

// "この形式のファイルは読み込めません[ .PNG ]" and its saving counterpart.
inline std::string LoadRefusedMessage(std::string_view upperExtension) {
    return "この形式のファイルは読み込めません[ " + std::string(upperExtension) + " ]";
}
inline std::string SaveRefusedMessage(std::string_view upperExtension) {
    return "この形式では保存できません[ " + std::string(upperExtension) + " ]";
}

// An error's message as the error box shows it: "." appended unless the text already
// ends in "." or a character that sorts below it (an empty text stays empty). On UTF-8
// the last byte of any non-ASCII character sorts above ".", as the character does.
inline std::string ErrorBoxText(std::string_view message) {
    if (message.empty() || static_cast<unsigned char>(message.back()) <= '.') {
        return std::string(message);
    }
    return std::string(message) + '.';
}

// The save dialog's offered name: the extension removed (folder kept), where the
// extension is the text from the last "." unless a path separator follows it.
inline std::string WithoutExtension(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::string(name);
    if (name.find_first_of("/\\:", dot + 1) != std::string_view::npos) return std::string(name);
    return std::string(name.substr(0, dot));
}

// The quality prompt's answer read as an integer: leading blanks, then an optional sign
// and decimal digits, or "$", "x" or "0x" and hex digits, nothing after, within signed
// 32 bits. Only ASCII characters can take part, so UTF-8 text reads as its characters.
inline bool ReadInteger(std::string_view text, int& value) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    if (i == n) return false;

    int base = 10;
    bool negative = false;
    if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
        base = 16;
        ++i;
    } else if (text[i] == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (text[i] == '+' || text[i] == '-') {
        negative = text[i] == '-';
        ++i;
    }
    if (i == n) return false;

    // Accumulated as a magnitude in 64 bits; the limit keeps -2147483648 readable.
    const int64_t limit = negative ? int64_t(INT32_MAX) + 1 : INT32_MAX;
    int64_t magnitude = 0;
    for (; i < n; ++i) {
        const char c = text[i];
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0 || d >= base) return false;
        magnitude = magnitude * base + d;
        if (magnitude > limit) return false;
    }
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

// The answer's quality: 90 when it is no integer, else clamped to 1..100.
inline int QualityFromAnswer(std::string_view answer) {
    int value = 0;
    if (!ReadInteger(answer, value)) return 90;
    if (value <= 0) return 1;
    if (value > 100) return 100;
    return value;
}

// "mailto:" + address + "?subject=Lumoraの件".
inline std::string ContactLink() {
    return std::string("mailto:") + kContactAddress + "?subject=Lumoraの件";
}

}  // namespace lumora::ui
