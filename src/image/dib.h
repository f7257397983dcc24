// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "image/buffer.h"
#include "image/error.h"

namespace lumora {

// Pixel formats in the order the format property numbers them; pf24Bit is the sixth.
enum class TNkPixelFormat { pf1Bit, pf4Bit, pf4BitRLE, pf8Bit, pf8BitRLE, pf24Bit };

// Header values an image carries from the BMP file or clipboard block it came from,
// written back out by the BMP and block writers.
struct DibHeaderInfo {
    int32_t xPelsPerMeter = 3780;
    int32_t yPelsPerMeter = 3780;
    bool topDown = false;        // stored top row first; cleared by a resize
    uint32_t sizeImage = 0;      // only kept from sources that were already 24-bit
    uint32_t clrImportant = 0;   // likewise
    bool operator==(const DibHeaderInfo&) const = default;
};

// Colour value: 0x00BBGGRR.
using TColor = uint32_t;

// The image. Copies share pixel storage until one of them is first written, so
// assignment (the undo snapshot) is O(1). Rows are addressed top to bottom whatever
// the file's row order; 24-bit rows hold blue, green, red per pixel, padded to 4 bytes.
class TNkDIB {
public:
    // A new image: 1 x 1, 8 bits per pixel, 256-entry black table, its pixel index 0.
    TNkDIB();

    int Width() const { return width_; }
    int Height() const { return height_; }
    // A new value gives fresh black storage of the same format; the same value changes
    // nothing. Width <= 0: "TNkDIB.SetWidth: Invalid Width"; height 0:
    // "TNkDIB.SetWidth: Invalid Height" (a negative height means top row first).
    void SetWidth(int width);
    void SetHeight(int height);

    // Raw DIB description. PixelFormat() checks that the compression fits the bit count
    // and throws "TNkInternalDIB.GetPixelFormat: Invalid DIB(nBit)" otherwise.
    int BitCount() const { return bitCount_; }
    uint32_t Compression() const { return compression_; }
    TNkPixelFormat PixelFormat() const;
    // Only conversion to pf24Bit is supported (the one the program uses); it expands
    // palettes and run-length data. On error the image is left unchanged.
    void SetPixelFormat(TNkPixelFormat format);
    void ConvertTo24() { SetPixelFormat(TNkPixelFormat::pf24Bit); }

    // Pixel access with position checks, as colour values.
    TColor GetPixels(int x, int y) const;
    void SetPixels(int x, int y, TColor colour);

    // Fast row access for uncompressed images (y from the top). MutRow makes the
    // storage private first, so it may copy once after an assignment.
    size_t Stride() const { return stride_; }
    const uint8_t* Row(int y) const { return store_->bits.data() + stride_ * size_t(y); }
    uint8_t* MutRow(int y) { return MutBits() + stride_ * size_t(y); }
    const uint8_t* Bits() const { return store_->bits.data(); }
    uint8_t* MutBits();
    size_t BitsSize() const { return store_->size; }
    bool SharesStorageWith(const TNkDIB& other) const { return store_ == other.store_; }
    // True while another image shares this one's pixel storage.
    bool StorageShared() const { return store_.use_count() > 1; }
    // Fresh pixel storage of the same size, contents unspecified: for effects that
    // rewrite every byte while reading from a copy that keeps the old storage, instead
    // of the full copy that MutBits() makes of shared storage.
    void DiscardPixels();

    // Colour table (256 entries as colour values, zero past what the source gave) and
    // the colours-used count the source declared (0 for 24-bit images).
    const std::array<TColor, 256>& Palette() const { return palette_; }
    int ColorsUsed() const { return colorsUsed_; }

    const DibHeaderInfo& Info() const { return info_; }
    DibHeaderInfo& MutInfo() { return info_; }

    // Builders for readers and effects.
    // A 24-bit image; contents black when zeroed, unspecified otherwise.
    static TNkDIB Make24(int width, int height, bool zeroed = true);
    // An uncompressed 1-, 4- or 8-bit image with rows top first (stride from the bit
    // count), or a run-length stream (compression 1 or 2) of `size` bytes. Any
    // compression value is stored as given; PixelFormat() judges it later.
    static TNkDIB MakeRaw(int width, int height, int bitCount, uint32_t compression,
                          const std::array<TColor, 256>& palette, int colorsUsed,
                          PixelBuffer bits, size_t size);

    // Row size in bytes of an uncompressed row: ((bitCount x width + 31) div 32) x 4.
    static size_t RowBytes(int bitCount, int width);

private:
    struct Store {
        PixelBuffer bits;
        size_t size = 0;
    };
    void Reallocate();

    int width_ = 1;
    int height_ = 1;
    int bitCount_ = 8;
    uint32_t compression_ = 0;
    size_t stride_ = 4;
    int colorsUsed_ = 0;
    std::array<TColor, 256> palette_{};
    DibHeaderInfo info_;
    std::shared_ptr<Store> store_;
};

// The image as plain 24-bit pixels, for the writers: itself when it already is (the
// usual case), else a converted copy kept in `scratch`.
inline const TNkDIB& As24Bit(const TNkDIB& image, TNkDIB& scratch) {
    if (image.BitCount() == 24 && image.Compression() == 0) return image;
    scratch = image;
    scratch.ConvertTo24();
    return scratch;
}

// Throws kTooLargeMessage when width x height exceeds kMaxPixels.
void CheckPixelLimit(long long width, long long height);

// Expands run-length data to one palette index per byte, rows top first
// (width x height bytes). Raises the "Bad RLE Data n" messages. Defined with the codecs.
PixelBuffer DecodeRle(const TNkDIB& image);

}  // namespace lumora
