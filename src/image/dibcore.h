// SPDX-License-Identifier: MIT
// The parsing and writing core shared by BMP files and clipboard blocks: a block is a BMP
// file from offset 14 on, so both readers parse one header layout and both writers emit it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "image/dib.h"
#include "image/fileio.h"

namespace lumora::dibcore {

enum class Container { File, Block };

// Bytes that hold every header a reader looks at: file header, the 40-byte header, masks
// and the 256 table entries it reads (14 + 40 + 12 + 1024), rounded up.
inline constexpr size_t kHeadBytes = 2048;

// What the headers say, checked, with every size computed in 64 bits.
struct Layout {
    int width = 0;
    int height = 0;  // magnitude; info.topDown gives the row order
    int bitCount = 0;
    uint32_t compression = 0;
    std::array<TColor, 256> palette{};
    int colorsUsed = 0;
    DibHeaderInfo info;
    std::array<uint32_t, 3> masks{};  // red, green, blue; 16 and 32 bits only
    uint64_t dataOffset = 0;
    uint64_t dataSize = 0;  // rows x row bytes, or the length of a compressed stream
    bool rows = true;       // uncompressed rows; otherwise a stream kept as stored
};

// Parses and checks the headers in a fixed order before anything is allocated: signature,
// header size, field ranges, the pixel cap, then whether `totalSize` bytes hold what the
// headers announce. `head` holds the first min(totalSize, kHeadBytes) bytes.
Layout ParseHeaders(const uint8_t* head, size_t headSize, uint64_t totalSize,
                    Container container);

// Random access to the bytes a layout points into: memory or an open file.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // n bytes at offset (in range by the layout's checks), valid until the next call.
    virtual const uint8_t* Fetch(uint64_t offset, size_t n) = 0;
    virtual void CopyTo(uint64_t offset, size_t n, uint8_t* dst) = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(const uint8_t* data) : data_(data) {}
    const uint8_t* Fetch(uint64_t offset, size_t) override { return data_ + offset; }
    void CopyTo(uint64_t offset, size_t n, uint8_t* dst) override;

private:
    const uint8_t* data_;
};

// Builds the image a checked layout describes: 16 and 32 bits become 24-bit at once,
// palette rows are held top first, compressed streams are kept as stored.
TNkDIB BuildImage(const Layout& layout, ByteSource& source);

// ParseHeaders + BuildImage over a memory block.
TNkDIB ReadFromMemory(const uint8_t* data, size_t size, Container container);

// Writes the image as a 24-bit uncompressed DIB: with the 14-byte file header for a file,
// without it for a block. Images of other depths are written after conversion.
void Write(const TNkDIB& image, ByteSink& sink, Container container);
// Bytes that Write produces.
uint64_t WrittenSize(const TNkDIB& image, Container container);

}  // namespace lumora::dibcore
