// SPDX-License-Identifier: MIT
// Turning the working image into clipboard data and back.
#pragma once

#include <QByteArray>
#include <QImage>

#include <memory>
#include <optional>

#include "image/dib.h"

class QMimeData;

namespace lumora::app {

inline constexpr const char* kBmpMime = "image/bmp";

// The image as a BMP file: the 14-byte file header in front of the clipboard block.
QByteArray BmpClipboardBytes(const TNkDIB& image);

// A 24-bit QImage over the image's rows without copying them; it keeps its own
// reference to the pixels, so later changes to `image` never show in it.
QImage ImageView(const TNkDIB& image);

// What copy puts on the clipboard: our "image/bmp" and the image itself, from which
// the platform renders PNG and the other picture formats when a program asks.
std::unique_ptr<QMimeData> MakeClipboardData(const TNkDIB& image);

// What paste takes, in this order: our "image/bmp" block (its reading errors are
// thrown), else any picture the clipboard offers, converted to 24 bits. Nothing when the
// clipboard holds no picture.
std::optional<TNkDIB> ImageFromClipboardData(const QMimeData& data);

// A picture of any format as a 24-bit image.
TNkDIB ImageFromQImage(const QImage& picture);

}  // namespace lumora::app
