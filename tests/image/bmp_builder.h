// SPDX-License-Identifier: MIT
// Hand-made BMP files and clipboard blocks for the codec tests: every header field is
// set explicitly, so a test states exactly what its file holds.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace lumora::test {

struct BmpFields {
    uint32_t headerSize = 40;  // 40, or 12 for the OS/2 core header
    int32_t width = 1;
    int32_t height = 1;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    uint32_t sizeImage = 0;
    int32_t xPelsPerMeter = 2835;
    int32_t yPelsPerMeter = 2835;
    uint32_t colorsUsed = 0;
    uint32_t colorsImportant = 0;
    std::vector<uint32_t> masks;  // written right after the header when present
    std::vector<uint8_t> table;   // colour table bytes, as stored
    std::vector<uint8_t> data;    // pixel rows or run-length stream, as stored
    std::optional<uint32_t> offBits;   // default: right after headers, masks and table
    std::optional<uint32_t> fileSize;  // default: the real size
};

inline void Put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// The block: info header, masks, table, data.
inline std::vector<uint8_t> Block(const BmpFields& s) {
    std::vector<uint8_t> out;
    Put(out, s.headerSize, 4);
    if (s.headerSize == 12) {
        Put(out, uint16_t(s.width), 2);
        Put(out, uint16_t(s.height), 2);
        Put(out, 1, 2);
        Put(out, s.bitCount, 2);
    } else {
        Put(out, uint32_t(s.width), 4);
        Put(out, uint32_t(s.height), 4);
        Put(out, 1, 2);
        Put(out, s.bitCount, 2);
        Put(out, s.compression, 4);
        Put(out, s.sizeImage, 4);
        Put(out, uint32_t(s.xPelsPerMeter), 4);
        Put(out, uint32_t(s.yPelsPerMeter), 4);
        Put(out, s.colorsUsed, 4);
        Put(out, s.colorsImportant, 4);
        // Any other header size: pad so the size field is at least plausible.
        while (out.size() < s.headerSize && s.headerSize < 4096) out.push_back(0);
    }
    for (uint32_t m : s.masks) Put(out, m, 4);
    out.insert(out.end(), s.table.begin(), s.table.end());
    out.insert(out.end(), s.data.begin(), s.data.end());
    return out;
}

// The file: 14-byte file header, then the block.
inline std::vector<uint8_t> Bmp(const BmpFields& s) {
    const std::vector<uint8_t> block = Block(s);
    std::vector<uint8_t> out = {'B', 'M'};
    const uint32_t offset = uint32_t(14 + block.size() - s.data.size());
    Put(out, s.fileSize.value_or(uint32_t(14 + block.size())), 4);
    Put(out, 0, 4);
    Put(out, s.offBits.value_or(offset), 4);
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

// Colour table bytes from (r, g, b) triples: four bytes per entry, or three for core headers.
inline std::vector<uint8_t> Table(std::initializer_list<std::array<int, 3>> rgb,
                                  int entryBytes = 4) {
    std::vector<uint8_t> out;
    for (const auto& c : rgb) {
        out.push_back(uint8_t(c[2]));
        out.push_back(uint8_t(c[1]));
        out.push_back(uint8_t(c[0]));
        if (entryBytes == 4) out.push_back(0);
    }
    return out;
}

// The fields of a small file; everything not named keeps its default.
inline BmpFields Fields(int width, int height, uint16_t bits, std::vector<uint8_t> data,
                        std::vector<uint8_t> table = {}, uint32_t colorsUsed = 0, uint32_t compression = 0,
                        std::vector<uint32_t> masks = {}, uint32_t headerSize = 40) {
    BmpFields s;
    s.headerSize = headerSize;
    s.width = width;
    s.height = height;
    s.bitCount = bits;
    s.compression = compression;
    s.colorsUsed = colorsUsed;
    s.masks = std::move(masks);
    s.table = std::move(table);
    s.data = std::move(data);
    return s;
}

}  // namespace lumora::test
