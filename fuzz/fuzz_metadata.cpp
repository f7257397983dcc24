// SPDX-License-Identifier: MIT
// Arbitrary EXIF, XMP and profile blocks through the metadata edit, then into a JPEG and
// a PNG: the first byte says which block the rest is. A block is kept made true or
// dropped with a warning; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "image/jpeg.h"
#include "image/metadata.h"
#include "image/png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    lumora::Metadata meta;
    const std::vector<uint8_t> block(data + 1, data + size);
    switch (data[0] % 3) {
        case 0: meta.exif = lumora::ExifBlock(block.data(), block.size()); break;
        case 1: meta.xmp = block; break;
        default: meta.icc = block; break;
    }
    lumora::FitMetadata(meta, 3, 2);
    if (!meta.exif.empty() && lumora::OrientationOf(meta.exif) != 1) std::abort();
    try {
        const lumora::TNkDIB image = lumora::TNkDIB::Make24(3, 2);
        lumora::VectorSink jpeg, png;
        lumora::EncodeJpeg(image, 90, jpeg, &meta);
        lumora::EncodePng(image, png, &meta);
        lumora::Metadata back;
        lumora::DecodeJpeg(jpeg.bytes.data(), jpeg.bytes.size(), lumora::kMaxPixels, &back);
    } catch (const lumora::LumoraError&) {
    }
    return 0;
}
