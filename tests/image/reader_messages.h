// SPDX-License-Identifier: MIT
// The messages the BMP and clipboard block readers give, as the user sees them.
#pragma once

namespace lumora::test::messages {

// Fixed error texts, one constant each, with a single definition shared by all sources that
// include them. They are plain C pointers, so == between two of them compares addresses; compare
// the text through std::string, which is what MessageOf returns.
inline constexpr const char* kReadError = "ストリームからの読み込みエラー";
inline constexpr const char* kNotBmp = "TNkInternalDIB.LoadFromFile: File type is invalid";
inline constexpr const char* kHeaderSize = "TNkInternalDIB.LoadFromStream: Invalid Bitmap Header Size";
// One letter apart from kBitCount's text, so an exact comparison tells the two apart.
inline constexpr const char* kBitCout = "TNkInternalDIB.LoadFromStream: Invalid BitCout";
inline constexpr const char* kBitCount = "TNkInternalDIB.LoadFromStream: Invalid BitCount";
inline constexpr const char* kOffBits = "TNkInternalDIB.LoadFromFile: bfOffBits is too small";
inline constexpr const char* kSize = "TNkInternalDIB.LoadFromStream: Invalid Width or Height";
inline constexpr const char* kMasks = "TNkInternalDIB.LoadFromStream: Invalid Masks";
inline constexpr const char* kCompression = "TNkInternalDIB.LoadFromStream: Invalid Compression";
inline constexpr const char* kBadBlock = "TNkDIB.LoadFromClipboardFormat: Invalid Clipboard Data";
inline constexpr const char* kBadBlockBits = "TNkInternalDIB.LoadFromClipboardFormat: Invalid biBitCount";

}  // namespace lumora::test::messages
