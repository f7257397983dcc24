// SPDX-License-Identifier: MIT
#include "image/codecs.h"

#include "image/imagefile.h"
#include "image/orientation.h"
#include "image/png.h"

namespace lumora {

namespace {

bool IsPng(const uint8_t* data, size_t size) { return LooksLikePng(data, size); }
// A PNG's eXIf may turn the picture as a JPEG's EXIF does; the result is upright like
// every other reader's, since the EXIF written out says orientation 1.
TNkDIB ReadPngEntry(ByteStream& in, const ReadOptions& options) {
    Metadata own;
    PngReadOptions png;
    png.maxPixels = options.maxPixels;
    png.metadata = options.meta ? options.meta : &own;
    TNkDIB image = ReadPng(in, png);
    return Oriented(image, OrientationOf(png.metadata->exif));
}
void EncodePngEntry(const TNkDIB& image, const EncodeSettings&, Metadata* meta, ByteSink& sink) {
    EncodePng(image, sink, meta);
}

bool HasWord(const Codec& codec, std::string_view word) {
    for (const char* w : codec.words) {
        if (w && word == w) return true;
    }
    return false;
}

}  // namespace

const Codec& PngCodec() {
    static const Codec codec{ImageFormat::Png, "PNG", {"png", nullptr, nullptr},
                             IsPng, ReadPngEntry, nullptr, EncodePngEntry};
    return codec;
}

const std::vector<const Codec*>& AllCodecs() {
    // AVIF before HEIF: both are HEIF files, told apart by their brands.
    static const std::vector<const Codec*> codecs = {
        &BmpCodec(), &JpegCodec(), &PngCodec(),
#ifdef LUMORA_HAVE_WEBP
        &WebpCodec(),
#endif
#ifdef LUMORA_HAVE_TIFF
        &TiffCodec(),
#endif
#ifdef LUMORA_HAVE_HEIF
        &AvifCodec(), &HeifCodec(),
#endif
    };
    return codecs;
}

const Codec* CodecOfContent(const uint8_t* data, size_t size) {
    for (const Codec* codec : AllCodecs()) {
        if (codec->matches(data, size)) return codec;
    }
    return nullptr;
}

const Codec* CodecOfName(const std::string& path) {
    const std::string ext = UpperExtension(path);
    if (ext.size() < 2) return nullptr;
    std::string word = ext.substr(1);
    for (char& c : word) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return CodecOfWord(word);
}

const Codec* CodecOfWord(std::string_view word) {
    for (const Codec* codec : AllCodecs()) {
        if (HasWord(*codec, word)) return codec;
    }
    return nullptr;
}

std::string CodecWords(bool writableOnly) {
    std::string out;
    for (const Codec* codec : AllCodecs()) {
        if (writableOnly && !codec->encode) continue;
        for (const char* w : codec->words) {
            if (!w) continue;
            if (!out.empty()) out += ", ";
            out += w;
        }
    }
    return out;
}

}  // namespace lumora
