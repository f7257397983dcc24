// SPDX-License-Identifier: MIT
// Choosing a codec by the file name's extension.
#pragma once

#include <string>

#include "image/dib.h"

namespace lumora {

enum class ImageFileKind { Bmp, Jpeg, Other };

// The text from the last "." to the end, unless "\", ":" or "/" follows it; upper-cased.
std::string UpperExtension(const std::string& name);
ImageFileKind KindOfFile(const std::string& name);

// Thrown for an extension that is neither .BMP, .JPG nor .JPEG; carries the upper-cased
// extension for the caller's message.
class UnsupportedExtension : public LumoraError {
public:
    explicit UnsupportedExtension(const std::string& extension)
        : LumoraError(ErrorKind::UnsupportedExtension,
                      "この形式のファイルは読み込めません[ " + extension + " ]", {.subject = extension}),
          extension_(extension) {}
    const std::string& extension() const { return extension_; }

private:
    std::string extension_;
};

// Reads by extension and converts to 24 bits; nothing of a previous image is touched
// (the result is returned only when complete).
TNkDIB LoadImageFile(const std::string& name);

// Writes by extension: BMP, or JPEG at `quality`. Throws UnsupportedExtension for others.
void SaveImageFile(const TNkDIB& image, const std::string& name, int quality);

}  // namespace lumora
