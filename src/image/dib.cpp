// SPDX-License-Identifier: MIT
#include "image/dib.h"

#include <cstring>
#include <cstdlib>
#include <utility>

namespace lumora {

// Keeps the in-memory image: a header description plus a reference-counted Store of pixel bytes.
// Builders and resizes install a new Store, while writers go through MutBits, which separates
// shared storage before the first change. The raw bit count and compression are judged by
// PixelFormat, which conversion and single-pixel access call before they touch pixels. The limit
// check here lets zero and negative sizes pass, so rejecting those is left to its callers.
void CheckPixelLimit(long long width, long long height) {
    if (width > 0 && height > 0 && width * height > kMaxPixels) {
        throw TooLargeError();
    }
}

// Rounds the row's bits up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32
// = 3 words, so 12 bytes for 9 bytes of colour.
size_t TNkDIB::RowBytes(int bitCount, int width) {
    return (static_cast<size_t>(bitCount) * static_cast<size_t>(width) + 31) / 32 * 4;
}

// One stride is the whole picture here, since the members start out as 1 x 1 at 8 bits with a
// 4-byte row.
TNkDIB::TNkDIB() : store_(std::make_shared<Store>()) {
    colorsUsed_ = 256;
    store_->bits = PixelBuffer(stride_, true);
    store_->size = stride_;
}

// Expects positive sizes. The limit is checked before the pixel buffer is allocated, and the
// palette and colour count are cleared because 24-bit pixels hold their colours directly.
TNkDIB TNkDIB::Make24(int width, int height, bool zeroed) {
    CheckPixelLimit(width, height);
    TNkDIB image;
    image.width_ = width;
    image.height_ = height;
    image.bitCount_ = 24;
    image.compression_ = 0;
    image.colorsUsed_ = 0;
    image.palette_.fill(0);
    image.stride_ = RowBytes(24, width);
    image.store_ = std::make_shared<Store>();
    image.store_->size = image.stride_ * static_cast<size_t>(height);
    image.store_->bits = PixelBuffer(image.store_->size, zeroed);
    return image;
}

// Takes over `bits`, which must hold `size` bytes. The stride is set for run-length data too, but
// Row() means nothing there because encoded rows have no fixed length. Header values stay at their
// defaults until the caller sets them through MutInfo().
TNkDIB TNkDIB::MakeRaw(int width, int height, int bitCount, uint32_t compression,
                       const std::array<TColor, 256>& palette, int colorsUsed,
                       PixelBuffer bits, size_t size) {
    CheckPixelLimit(width, height);
    TNkDIB image;
    image.width_ = width;
    image.height_ = height;
    image.bitCount_ = bitCount;
    image.compression_ = compression;
    image.colorsUsed_ = colorsUsed;
    image.palette_ = palette;
    image.stride_ = RowBytes(bitCount, width);
    image.store_ = std::make_shared<Store>();
    image.store_->bits = std::move(bits);
    image.store_->size = size;
    return image;
}

void TNkDIB::Reallocate() {
    // Run-length images become plain ones of the same depth: there is nothing to encode.
    if (compression_ == 1 || compression_ == 2) compression_ = 0;
    stride_ = RowBytes(bitCount_, width_);
    // A new Store rather than clearing the old one: other images may still share the old pixels
    // and must keep them.
    auto store = std::make_shared<Store>();
    store->size = stride_ * static_cast<size_t>(height_);
    store->bits = PixelBuffer(store->size, true);
    store_ = std::move(store);
    info_.topDown = false;
    info_.sizeImage = 0;
}

void TNkDIB::SetWidth(int width) {
    if (width <= 0) throw LumoraError("TNkDIB.SetWidth: Invalid Width");
    if (width == width_) return;
    CheckPixelLimit(width, height_);
    width_ = width;
    Reallocate();
}

void TNkDIB::SetHeight(int height) {
    if (height == 0) throw LumoraError("TNkDIB.SetWidth: Invalid Height");
    const bool topDown = height < 0;
    // Written as a 64-bit magnitude so that INT_MIN cannot overflow.
    const long long magnitude = height < 0 ? -static_cast<long long>(height) : height;
    if (magnitude > kMaxPixels) throw TooLargeError();
    // A change of sign alone is a change: going from 10 to -10 keeps the size but still gives
    // black storage with the other row order.
    if (magnitude == height_ && topDown == info_.topDown) return;
    CheckPixelLimit(width_, magnitude);
    height_ = static_cast<int>(magnitude);
    Reallocate();
    // Set after Reallocate(), which clears the flag.
    info_.topDown = topDown;
}

TNkPixelFormat TNkDIB::PixelFormat() const {
    // Run-length type 1 belongs to 8 bits and type 2 to 4 bits; any other pairing throws. Depths
    // other than 1, 4 and 8 are all treated as 24-bit.
    switch (bitCount_) {
        case 1:
            if (compression_ == 0) return TNkPixelFormat::pf1Bit;
            throw LumoraError("TNkInternalDIB.GetPixelFormat: Invalid DIB(1Bit)");
        case 4:
            if (compression_ == 0) return TNkPixelFormat::pf4Bit;
            if (compression_ == 2) return TNkPixelFormat::pf4BitRLE;
            throw LumoraError("TNkInternalDIB.GetPixelFormat: Invalid DIB(4Bit)");
        case 8:
            if (compression_ == 0) return TNkPixelFormat::pf8Bit;
            if (compression_ == 1) return TNkPixelFormat::pf8BitRLE;
            throw LumoraError("TNkInternalDIB.GetPixelFormat: Invalid DIB(8Bit)");
        default:
            if (compression_ == 0) return TNkPixelFormat::pf24Bit;
            throw LumoraError("TNkInternalDIB.GetPixelFormat: Invalid DIB(24Bit)");
    }
}

namespace {

// The leftmost pixel sits in the highest bits. At 1 bit, x = 10 is byte 1 shifted right by 5; at 4
// bits, an even x is the high half of its byte.
inline int IndexAt(const uint8_t* row, int bitCount, int x) {
    switch (bitCount) {
        case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
        case 4: return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
        default: return row[x];
    }
}

// Turns a 0x00BBGGRR value into the stored byte order: 0x00102030 becomes 10 20 30.
inline void PutBgr(uint8_t* p, TColor c) {
    p[0] = static_cast<uint8_t>(c >> 16);
    p[1] = static_cast<uint8_t>(c >> 8);
    p[2] = static_cast<uint8_t>(c);
}

}  // namespace

void TNkDIB::SetPixelFormat(TNkPixelFormat format) {
    if (format != TNkPixelFormat::pf24Bit) {
        throw LumoraError("TNkDIB.SetPixelFormat: Unsupported Pixel Format");
    }
    // Throws on a depth and compression that do not fit, before anything has been built or
    // changed.
    const TNkPixelFormat from = PixelFormat();
    if (from == TNkPixelFormat::pf24Bit) return;

    // Build aside, swap in at the end: a failed conversion leaves the image as it was.
    TNkDIB out = Make24(width_, height_, false);
    out.info_ = info_;
    out.info_.sizeImage = 0;
    out.info_.clrImportant = 0;
    if (from == TNkPixelFormat::pf4BitRLE || from == TNkPixelFormat::pf8BitRLE) {
        PixelBuffer indices = DecodeRle(*this);
        for (int y = 0; y < height_; ++y) {
            // Decoded indices are packed at one byte per pixel with no row padding, so the step is
            // the width and not the stride.
            const uint8_t* src = indices.data() + static_cast<size_t>(y) * width_;
            uint8_t* dst = out.MutRow(y);
            for (int x = 0; x < width_; ++x) PutBgr(dst + 3 * x, palette_[src[x]]);
        }
    } else {
        for (int y = 0; y < height_; ++y) {
            const uint8_t* src = Row(y);
            uint8_t* dst = out.MutRow(y);
            for (int x = 0; x < width_; ++x) {
                PutBgr(dst + 3 * x, palette_[IndexAt(src, bitCount_, x)]);
            }
        }
    }
    // Rows are held top first internally, so the file's row order is only a header value.
    *this = std::move(out);
}

TColor TNkDIB::GetPixels(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        throw LumoraError("TNkDIB.GetPixels: Pixel Position is Out of Range");
    }
    const TNkPixelFormat format = PixelFormat();
    if (format == TNkPixelFormat::pf4BitRLE || format == TNkPixelFormat::pf8BitRLE) {
        throw LumoraError("TNkDIB.GetPixels: Compressed DIB is not supported");
    }
    const uint8_t* row = Row(y);
    if (bitCount_ == 24) {
        const uint8_t* p = row + 3 * size_t(x);
        return TColor(p[2]) | TColor(p[1]) << 8 | TColor(p[0]) << 16;
    }
    return palette_[IndexAt(row, bitCount_, x)];
}

void TNkDIB::SetPixels(int x, int y, TColor colour) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        throw LumoraError("TNkDIB.SetPixels: Pixel Position is Out of Range");
    }
    const TNkPixelFormat format = PixelFormat();
    if (format == TNkPixelFormat::pf4BitRLE || format == TNkPixelFormat::pf8BitRLE) {
        throw LumoraError("TNkDIB.SetPixels: Compressed DIB is not supported");
    }
    uint8_t* row = MutRow(y);
    if (bitCount_ == 24) {
        PutBgr(row + 3 * size_t(x), colour);
        return;
    }
    // Palette images take the nearest table colour.
    const int entries = colorsUsed_ > 0 && colorsUsed_ <= (1 << bitCount_) ? colorsUsed_
                                                                            : (1 << bitCount_);
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < entries; ++i) {
        const TColor p = palette_[i];
        const long dr = long(p & 0xFF) - long(colour & 0xFF);
        const long dg = long((p >> 8) & 0xFF) - long((colour >> 8) & 0xFF);
        const long db = long((p >> 16) & 0xFF) - long((colour >> 16) & 0xFF);
        const long d = dr * dr + dg * dg + db * db;
        // Squared distance over the three channels; the strict comparison makes the lowest index
        // win among equal colours.
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    switch (bitCount_) {
        case 1: {
            // Pixels share bytes below 8 bits, so only this pixel's bits are replaced: x = 10
            // touches mask 0x20 of byte 1.
            const uint8_t bit = uint8_t(0x80 >> (x & 7));
            row[x >> 3] = best ? (row[x >> 3] | bit) : (row[x >> 3] & ~bit);
            break;
        }
        case 4:
            row[x >> 1] = (x & 1) ? uint8_t((row[x >> 1] & 0xF0) | best)
                                  : uint8_t((row[x >> 1] & 0x0F) | (best << 4));
            break;
        default: row[x] = uint8_t(best);
    }
}

void TNkDIB::DiscardPixels() {
    // Images that shared the old Store keep it intact; this one must have every byte rewritten
    // before it is read.
    auto fresh = std::make_shared<Store>();
    fresh->size = store_->size;
    fresh->bits = PixelBuffer(fresh->size, false);
    store_ = std::move(fresh);
}

uint8_t* TNkDIB::MutBits() {
    // Pointers taken earlier from Row() or Bits() still refer to the old Store after this copy. A
    // pointer returned here is private only until the image is next copied, so fetch it again
    // after an assignment, or writes will show in both images.
    if (store_.use_count() > 1) {
        auto copy = std::make_shared<Store>();
        copy->size = store_->size;
        copy->bits = PixelBuffer(copy->size, false);
        std::memcpy(copy->bits.data(), store_->bits.data(), copy->size);
        store_ = std::move(copy);
    }
    return store_->bits.data();
}

}  // namespace lumora
