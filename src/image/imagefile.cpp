// SPDX-License-Identifier: MIT
#include "image/imagefile.h"

#include <cctype>

#include "image/bmp.h"
#include "image/jpeg.h"

namespace lumora {

std::string UpperExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    if (name.find_first_of("\\:/", dot) != std::string::npos) return {};
    std::string ext = name.substr(dot);
    // ASCII upper-casing; multi-byte UTF-8 sequences pass through unchanged.
    for (char& c : ext) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return ext;
}

ImageFileKind KindOfFile(const std::string& name) {
    const std::string ext = UpperExtension(name);
    if (ext == ".BMP") return ImageFileKind::Bmp;
    if (ext == ".JPG" || ext == ".JPEG") return ImageFileKind::Jpeg;
    return ImageFileKind::Other;
}

TNkDIB LoadImageFile(const std::string& name) {
    TNkDIB image;
    switch (KindOfFile(name)) {
        case ImageFileKind::Bmp: image = LoadBmpFile(name); break;
        case ImageFileKind::Jpeg: image = LoadJpegFile(name); break;
        case ImageFileKind::Other: throw UnsupportedExtension(UpperExtension(name));
    }
    image.ConvertTo24();
    return image;
}

void SaveImageFile(const TNkDIB& image, const std::string& name, int quality) {
    switch (KindOfFile(name)) {
        case ImageFileKind::Bmp: SaveBmpFile(image, name); break;
        case ImageFileKind::Jpeg: SaveJpegFile(image, quality, name); break;
        case ImageFileKind::Other: throw UnsupportedExtension(UpperExtension(name));
    }
}

}  // namespace lumora
