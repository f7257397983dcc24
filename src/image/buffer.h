// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumora {

// A raw byte buffer for pixel storage. Large buffers come from mmap with transparent
// huge pages (first touch of 4 KiB pages costs more than most effects), and freed large
// buffers are kept in a small cache so the next image of similar size reuses memory
// that is already mapped. The cache holds no more than the large buffers in use (at
// least 256 MiB, at most 1 GiB), so it shrinks once the pictures get small. An
// allocation that fails gives the cache back and is tried once more before it throws
// std::bad_alloc.
class PixelBuffer {
public:
    PixelBuffer() = default;
    // Contents are unspecified unless zeroed is true.
    explicit PixelBuffer(size_t size, bool zeroed);
    ~PixelBuffer();
    PixelBuffer(PixelBuffer&& other) noexcept;
    PixelBuffer& operator=(PixelBuffer&& other) noexcept;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    void release();
    uint8_t* data_ = nullptr;
    size_t size_ = 0;      // bytes asked for
    size_t capacity_ = 0;  // bytes mapped (0: heap allocation)
};

// Drops every cached buffer (tests and memory-pressure paths).
void ReleaseCachedBuffers();

// The cache's accounting, for tests. `active` is false where every buffer comes from the
// heap (sanitizer builds).
struct BufferCacheState {
    bool active = false;
    size_t cachedBytes = 0;  // mapped bytes waiting in the cache
    size_t liveBytes = 0;    // mapped bytes held by buffers
    int entries = 0;
};
BufferCacheState CurrentBufferCacheState();

}  // namespace lumora
