// SPDX-License-Identifier: MIT
#include "image/dibcore.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "image/error.h"

namespace lumora::dibcore {
namespace {

// Reads and writes bitmaps for both containers, the BMP file and the clipboard block. Reading has
// two stages: ParseHeaders checks the headers and reduces them to a Layout, then BuildImage
// fetches pixels through a ByteSource using only that Layout. BuildImage does not repeat the range
// checks, so it must be given a Layout that ParseHeaders accepted for the same data. Rows are
// turned top first on the way in and back to the image's recorded order on the way out. Writing
// always produces 24-bit pixels, converting a copy when needed.
constexpr const char* kReadError = "ストリームからの読み込みエラー";
constexpr const char* kNotBmp = "TNkInternalDIB.LoadFromFile: File type is invalid";
constexpr const char* kBadHeaderSize =
    "TNkInternalDIB.LoadFromStream: Invalid Bitmap Header Size";
constexpr const char* kBadBitCout = "TNkInternalDIB.LoadFromStream: Invalid BitCout";
constexpr const char* kBadBitCount = "TNkInternalDIB.LoadFromStream: Invalid BitCount";
constexpr const char* kOffBitsTooSmall = "TNkInternalDIB.LoadFromFile: bfOffBits is too small";
constexpr const char* kBadSize = "TNkInternalDIB.LoadFromStream: Invalid Width or Height";
constexpr const char* kBadMasks = "TNkInternalDIB.LoadFromStream: Invalid Masks";
constexpr const char* kBadCompression = "TNkInternalDIB.LoadFromStream: Invalid Compression";
constexpr const char* kNoBlockData =
    "TNkDIB.LoadFromClipboardFormat: Invalid Clipboard Format or No Data";
constexpr const char* kBadBlock = "TNkDIB.LoadFromClipboardFormat: Invalid Clipboard Data";
constexpr const char* kBadBlockBitCount =
    "TNkInternalDIB.LoadFromClipboardFormat: Invalid biBitCount";

constexpr int32_t kDefaultPelsPerMeter = 3780;
constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderBytes = 40;
constexpr size_t kChunkBytes = 1 << 20;

[[noreturn]] void Fail(const char* message) { throw LumoraError(message); }
[[noreturn]] void FailRead() { throw LumoraError(ErrorKind::ReadFailed, kReadError); }

// Values are little-endian and are put together byte by byte, so the pointer needs no alignment.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

// Takes the pointer by reference and moves it on, so the order of the calls in Write is the layout
// of the header.
void Put16(uint8_t*& p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p += 2;
}
void Put32(uint8_t*& p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
    p += 4;
}

// One channel of a 16- or 32-bit pixel: the mask is shifted so that its value lies in
// 128..255 (right shifts positive), and the channel is (masked, shifted) x 255 div that.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    std::array<uint8_t, 256> scale{};

    // The mask must not be zero, or the division below would be by zero; ParseHeaders refuses such
    // masks. For 0x7C00 the top bit is 14, the shift 7 and the shifted mask 248, so a full channel
    // gives 248 * 255 / 248 = 255. For 0x001F the shift is -3, and a channel value of 1 becomes 8
    // * 255 / 248 = 8.
    explicit Channel(uint32_t m) : mask(m) {
        const int top = 31 - std::countl_zero(m);
        shift = top - 7;
        const uint32_t shifted = shift >= 0 ? m >> shift : m << -shift;
        // Masked and shifted values never exceed `shifted`, so every entry used fits a byte.
        for (uint32_t v = 0; v < 256; ++v) scale[v] = uint8_t(v * 255 / shifted);
    }
    uint8_t operator()(uint32_t pixel) const {
        const uint32_t v = pixel & mask;
        return scale[(shift >= 0 ? v >> shift : v << -shift) & 0xFF];
    }
};

// Copies the stored rows into top-first storage of the same row size.
void CopyRows(const Layout& layout, size_t rowBytes, ByteSource& source, uint8_t* dst) {
    // Top-first data already has the target order and goes over in one copy.
    if (layout.info.topDown) {
        source.CopyTo(layout.dataOffset, rowBytes * size_t(layout.height), dst);
        return;
    }
    // Bottom-first data is mirrored row by row: with height 3, stored row 0 lands in row 2.
    for (int i = 0; i < layout.height; ++i) {
        source.CopyTo(layout.dataOffset + uint64_t(i) * rowBytes, rowBytes,
                      dst + size_t(layout.height - 1 - i) * rowBytes);
    }
}

void ConvertMaskedRows(const Layout& layout, size_t rowBytes, ByteSource& source,
                       TNkDIB& image) {
    const Channel red(layout.masks[0]), green(layout.masks[1]), blue(layout.masks[2]);
    const int width = layout.width;
    // At least one row, even if a single row exceeds the chunk size. At 32 bits and width 1000 a
    // row is 4000 bytes, giving 262 rows per fetch.
    const int rowsPerChunk = int(std::max<size_t>(1, kChunkBytes / rowBytes));
    for (int first = 0; first < layout.height; first += rowsPerChunk) {
        const int count = std::min(rowsPerChunk, layout.height - first);
        const uint8_t* chunk =
            source.Fetch(layout.dataOffset + uint64_t(first) * rowBytes, rowBytes * count);
        for (int i = 0; i < count; ++i) {
            const int stored = first + i;
            const int y = layout.info.topDown ? stored : layout.height - 1 - stored;
            const uint8_t* src = chunk + size_t(i) * rowBytes;
            uint8_t* dst = image.MutRow(y);
            if (layout.bitCount == 16) {
                for (int x = 0; x < width; ++x, src += 2, dst += 3) {
                    const uint32_t p = U16(src);
                    dst[0] = blue(p);
                    dst[1] = green(p);
                    dst[2] = red(p);
                }
            } else {
                for (int x = 0; x < width; ++x, src += 4, dst += 3) {
                    const uint32_t p = U32(src);
                    dst[0] = blue(p);
                    dst[1] = green(p);
                    dst[2] = red(p);
                }
            }
        }
    }
}

}  // namespace

// Does no range check: the caller must ask only for bytes inside the block, which ParseHeaders has
// compared with the total size.
void MemorySource::CopyTo(uint64_t offset, size_t n, uint8_t* dst) {
    std::memcpy(dst, data_ + offset, n);
}

// `head` holds only the start of the data, while `totalSize` covers all of it: header fields are
// checked against the first and pixel ranges against the second. The order of the checks decides
// which message a input with several faults gives.
Layout ParseHeaders(const uint8_t* head, size_t headSize, uint64_t totalSize,
                    Container container) {
    const bool file = container == Container::File;
    // Every header byte read lies within `head`; a shorter file ends inside its headers.
    auto need = [&](uint64_t end) {
        if (end > headSize) FailRead();
    };

    uint32_t fileSize = 0;
    uint32_t offBits = 0;
    size_t base = 0;
    if (file) {
        // A file of 0 or 1 bytes skips this test and ends as a read error in the next check.
        if (totalSize >= 2 && !(head[0] == 'B' && head[1] == 'M')) Fail(kNotBmp);
        need(kFileHeaderBytes);
        fileSize = U32(head + 2);
        offBits = U32(head + 10);
        base = kFileHeaderBytes;
    } else if (totalSize == 0) {
        Fail(kNoBlockData);
    }

    // The size field must be readable before it can say how much more header to require.
    need(base + 4);
    const uint32_t headerSize = U32(head + base);
    if (headerSize != 40 && headerSize != 12) Fail(file ? kBadHeaderSize : kBadBlock);
    need(base + headerSize);
    const uint8_t* h = head + base;
    const bool core = headerSize == 12;

    Layout layout;
    int64_t width, height;
    uint32_t sizeImage = 0, colorsUsed = 0, important = 0;
    int32_t xPels = 0, yPels = 0;
    if (core) {
        // The OS/2 core header: unsigned 16-bit sizes, always bottom row first.
        width = U16(h + 4);
        height = U16(h + 6);
        layout.bitCount = U16(h + 10);
    } else {
        width = I32(h + 4);
        height = I32(h + 8);
        layout.bitCount = U16(h + 14);
        layout.compression = U32(h + 16);
        sizeImage = U32(h + 20);
        xPels = I32(h + 24);
        yPels = I32(h + 28);
        colorsUsed = U32(h + 32);
        important = U32(h + 36);
    }
    const int bits = layout.bitCount;

    const bool palette = bits == 1 || bits == 4 || bits == 8;
    const bool masked = bits == 16 || bits == 32;
    if (!(palette || bits == 24 || (masked && !core))) {
        // A core header allows 1, 4, 8 and 24 bits; 16 and 32 need the 40-byte header. Each case
        // has its own message text.
        Fail(!file ? kBadBlockBitCount : core ? kBadBitCount : kBadBitCout);
    }
    // A negative height is valid here and means top row first.
    if (width <= 0 || height == 0) Fail(kBadSize);

    bool masksStored = false;
    if (masked) {
        if (layout.compression == 3) {
            // The three masks follow the 40-byte header directly and push the colour table back by
            // 12 bytes.
            need(base + kInfoHeaderBytes + 12);
            layout.masks = {U32(h + 40), U32(h + 44), U32(h + 48)};
            masksStored = true;
        } else if (layout.compression == 0) {
            // Uncompressed pixels use fixed masks: five bits per channel at 16 bits, eight at 32.
            layout.masks = bits == 16 ? std::array<uint32_t, 3>{0x7C00, 0x03E0, 0x001F}
                                      : std::array<uint32_t, 3>{0xFF0000, 0xFF00, 0xFF};
        } else {
            Fail(kBadCompression);
        }
        if (layout.masks[0] == 0 || layout.masks[1] == 0 || layout.masks[2] == 0) {
            Fail(kBadMasks);
        }
    }

    // The colour table: a core header always has the full table in 3-byte entries; a
    // colours-used count of 0 means the full table for palette depths, none otherwise.
    const uint64_t entrySize = core ? 3 : 4;
    const uint64_t fullTable = palette ? (uint64_t(1) << bits) : 0;
    // An 8-bit file with a 40-byte header and a count of 0 has 256 entries of 4 bytes, so its
    // table runs from offset 54 to 1078. The sums are 64-bit because the count comes straight from
    // the header and may be very large.
    const uint64_t entries = core || colorsUsed == 0 ? fullTable : colorsUsed;
    const uint64_t tableStart = base + headerSize + (masksStored ? 12 : 0);
    const uint64_t tableEnd = tableStart + entries * entrySize;
    // A file may leave a gap between table and pixels but may not overlap them. A block has no
    // offset field, so its pixels start right where the table ends.
    if (file && offBits < tableEnd) Fail(kOffBitsTooSmall);
    layout.dataOffset = file ? offBits : tableEnd;

    const int64_t rows = height < 0 ? -height : height;  // 64 bits: INT_MIN negates safely
    CheckPixelLimit(width, rows);
    layout.width = int(width);
    layout.height = int(rows);

    if (palette) {
        // At most 256 entries are read; the rest of a larger table is skipped over.
        const uint64_t taken = std::min<uint64_t>(entries, 256);
        need(tableStart + taken * entrySize);
        for (uint64_t i = 0; i < taken; ++i) {
            const uint8_t* e = head + tableStart + i * entrySize;
            // Entries are stored blue, green, red; the fourth byte of the longer form is ignored.
            layout.palette[i] = TColor(e[2]) | TColor(e[1]) << 8 | TColor(e[0]) << 16;
        }
        // Keeps the declared count, so 0 stays 0 even though the full table was read.
        layout.colorsUsed = int(std::min<uint32_t>(colorsUsed, 256));
    }

    layout.info.xPelsPerMeter = xPels != 0 ? xPels : kDefaultPelsPerMeter;
    layout.info.yPelsPerMeter = yPels != 0 ? yPels : kDefaultPelsPerMeter;
    layout.info.topDown = height < 0;
    if (bits == 24) {
        layout.info.sizeImage = sizeImage;
        layout.info.clrImportant = important;
    }

    // Masked pixels count as plain rows even with compression 3, since that value only announces
    // the masks.
    layout.rows = masked || layout.compression == 0;
    if (layout.rows) {
        layout.dataSize = TNkDIB::RowBytes(bits, layout.width) * uint64_t(layout.height);
        if (layout.dataOffset + layout.dataSize > totalSize) FailRead();
    } else if (file) {
        // A compressed stream runs to the end the file header announces.
        if (fileSize < offBits || fileSize > totalSize) FailRead();
        layout.dataSize = fileSize - offBits;
    } else {
        if (layout.dataOffset > totalSize) FailRead();
        layout.dataSize = totalSize - layout.dataOffset;
    }
    return layout;
}

// Compressed data is stored unexpanded under its original compression value, depths up to 8 bits
// keep their indices and table, and 16- and 32-bit pixels become 24-bit.
TNkDIB BuildImage(const Layout& layout, ByteSource& source) {
    if (!layout.rows) {
        const size_t size = size_t(layout.dataSize);
        PixelBuffer bits(size, false);
        if (size) source.CopyTo(layout.dataOffset, size, bits.data());
        TNkDIB image = TNkDIB::MakeRaw(layout.width, layout.height, layout.bitCount,
                                       layout.compression, layout.palette, layout.colorsUsed,
                                       std::move(bits), size);
        image.MutInfo() = layout.info;
        return image;
    }
    const size_t rowBytes = TNkDIB::RowBytes(layout.bitCount, layout.width);
    TNkDIB image;
    if (layout.bitCount <= 8) {
        PixelBuffer bits(size_t(layout.dataSize), false);
        CopyRows(layout, rowBytes, source, bits.data());
        image = TNkDIB::MakeRaw(layout.width, layout.height, layout.bitCount, 0,
                                layout.palette, layout.colorsUsed, std::move(bits),
                                size_t(layout.dataSize));
    } else {
        // Left unfilled because each row's pixels are written next. After a masked conversion the
        // padding bytes remain unspecified.
        image = TNkDIB::Make24(layout.width, layout.height, false);
        if (layout.bitCount == 24) {
            CopyRows(layout, rowBytes, source, image.MutBits());
        } else {
            ConvertMaskedRows(layout, rowBytes, source, image);
        }
    }
    image.MutInfo() = layout.info;
    return image;
}

TNkDIB ReadFromMemory(const uint8_t* data, size_t size, Container container) {
    // The parser sees at most kHeadBytes of the block but is told its full size, so pixel data
    // beyond the head still counts as present.
    const Layout layout = ParseHeaders(data, std::min(size, kHeadBytes), size, container);
    MemorySource source(data);
    return BuildImage(layout, source);
}

// Counts the 24-bit form whatever the image's own depth, matching what Write sends: a 1 x 1 image
// takes 14 + 40 + 4 = 58 bytes as a file and 44 as a block.
uint64_t WrittenSize(const TNkDIB& image, Container container) {
    return (container == Container::File ? kFileHeaderBytes : 0) + kInfoHeaderBytes +
           TNkDIB::RowBytes(24, image.Width()) * uint64_t(image.Height());
}

void Write(const TNkDIB& image, ByteSink& sink, Container container) {
    if (image.BitCount() != 24 || image.Compression() != 0) {
        // The copy is converted so that the caller's image keeps its depth; the second call then
        // passes this test and goes on.
        TNkDIB converted = image;
        converted.ConvertTo24();
        Write(converted, sink, container);
        return;
    }
    const int width = image.Width();
    const int height = image.Height();
    const DibHeaderInfo& info = image.Info();
    const size_t rowBytes = TNkDIB::RowBytes(24, width);
    const size_t pixelBytes = size_t(width) * 3;

    uint8_t header[kFileHeaderBytes + kInfoHeaderBytes];
    uint8_t* p = header;
    if (container == Container::File) {
        *p++ = 'B';
        *p++ = 'M';
        Put32(p, uint32_t(WrittenSize(image, container)));
        Put16(p, 0);
        Put16(p, 0);
        Put32(p, kFileHeaderBytes + kInfoHeaderBytes);
    }
    Put32(p, kInfoHeaderBytes);
    Put32(p, uint32_t(width));
    // The sign carries the row order and must agree with the order in which the rows are sent
    // below.
    Put32(p, uint32_t(info.topDown ? -height : height));
    Put16(p, 1);
    Put16(p, 24);
    Put32(p, 0);
    Put32(p, info.sizeImage);
    Put32(p, uint32_t(info.xPelsPerMeter));
    Put32(p, uint32_t(info.yPelsPerMeter));
    Put32(p, 0);  // 24-bit images carry no colour table
    Put32(p, info.clrImportant);
    // Sends 54 bytes for a file and 40 for a block, as far as the pointer has moved.
    sink.Write(header, size_t(p - header));

    // Rows go out through a staging block of whole rows so that padding is always zero
    // (image rows may hold anything there) and the sink sees few, large writes.
    const int rowsPerChunk = int(std::min<size_t>(
        size_t(height), std::max<size_t>(1, (kChunkBytes + rowBytes - 1) / rowBytes)));
    std::vector<uint8_t> staging(size_t(rowsPerChunk) * rowBytes, 0);
    for (int first = 0; first < height; first += rowsPerChunk) {
        const int count = std::min(rowsPerChunk, height - first);
        for (int i = 0; i < count; ++i) {
            const int stored = first + i;
            const int y = info.topDown ? stored : height - 1 - stored;
            // Copies the colour bytes but not the padding, so the zeros set at the start survive
            // each reuse of the block: at width 1, 3 of the 4 bytes are replaced.
            std::memcpy(staging.data() + size_t(i) * rowBytes, image.Row(y), pixelBytes);
        }
        sink.Write(staging.data(), size_t(count) * rowBytes);
    }
}

}  // namespace lumora::dibcore
