// SPDX-License-Identifier: MIT
#include "image/metadata.h"

#include <cstring>

#include "image/jpeg.h"

namespace lumora {

std::vector<uint8_t> ExifBlock(const uint8_t* data, size_t size) {
    if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
        data += 6;
        size -= 6;
    }
    // Eight bytes is a whole TIFF header: byte order mark, the number 42 and the offset of IFD0.
    const bool tiff = size >= 8 && ((std::memcmp(data, "II*\0", 4) == 0) ||
                                    (std::memcmp(data, "MM\0*", 4) == 0));
    if (!tiff) return {};
    return std::vector<uint8_t>(data, data + size);
}

int OrientationOf(const std::vector<uint8_t>& exif) {
    if (exif.empty()) return 1;
    // ExifOrientation expects an APP1 payload, so the six-byte prefix that ExifBlock strips is put
    // back in a copy.
    std::vector<uint8_t> payload(6 + exif.size());
    std::memcpy(payload.data(), "Exif\0\0", 6);
    std::memcpy(payload.data() + 6, exif.data(), exif.size());
    return ExifOrientation(payload.data(), payload.size());
}

bool LooksLikeIcc(const uint8_t* data, size_t size) {
    // A 128-byte header and a four-byte tag count make 132, so the read at offset 36 stays in
    // range.
    if (size < 132 || std::memcmp(data + 36, "acsp", 4) != 0) return false;
    // Big-endian: 00 00 02 0C declares 524 bytes.
    const uint32_t declared = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 |
                              uint32_t(data[2]) << 8 | data[3];
    return declared == size;
}

}  // namespace lumora
