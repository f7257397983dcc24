// SPDX-License-Identifier: MIT
#include "image/imagefile.h"

#include <cctype>

#include "image/codecs.h"

namespace lumora {

std::string UpperExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    // A separator after the last dot means the dot belongs to a directory: "shots.jpg/readme"
    // gives an empty string here, not ".JPG/README".
    if (name.find_first_of("\\:/", dot) != std::string::npos) return {};
    // The dot stays in the result, so KindOfFile compares against ".BMP"; a name ending in a dot
    // gives just ".", which counts as Other.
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

namespace {

// The window's policy over the codec table: the extension alone picks BMP or JPEG.
const Codec& CodecOfFile(const std::string& name) {
    switch (KindOfFile(name)) {
        case ImageFileKind::Bmp: return BmpCodec();
        case ImageFileKind::Jpeg: return JpegCodec();
        case ImageFileKind::Other: break;
    }
    // Names without an extension end here too, and the exception then carries an empty string.
    throw UnsupportedExtension(UpperExtension(name));
}

}  // namespace

TNkDIB LoadImageFile(const std::string& name) {
    TNkDIB image = LoadWith(CodecOfFile(name), name);
    image.ConvertTo24();
    return image;
}

void SaveImageFile(const TNkDIB& image, const std::string& name, int quality) {
    // Looked up before the sink is constructed, so an unsupported extension throws before any
    // output is set up.
    const Codec& codec = CodecOfFile(name);
    EncodeSettings settings;
    settings.quality = quality;
    AtomicFileSink sink(name);
    codec.encode(image, settings, nullptr, sink);
    // An exception from encode skips this call, so partial output is never committed.
    sink.Commit();
}

}  // namespace lumora
