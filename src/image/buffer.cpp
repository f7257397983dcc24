// SPDX-License-Identifier: MIT
#include "image/buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace lumora {
namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMORA_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(LUMORA_ASAN)
// AddressSanitizer only guards heap blocks, so sanitizer builds keep every buffer there.
constexpr size_t kLargeThreshold = SIZE_MAX;
#else
constexpr size_t kLargeThreshold = 1u << 20;  // below this, plain malloc
#endif
constexpr size_t kHugePage = 2u << 20;
constexpr int kCacheSlots = 3;

struct Cached {
    uint8_t* data = nullptr;
    size_t capacity = 0;
};

std::mutex g_cacheMutex;
Cached g_cache[kCacheSlots];

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

// Takes the smallest cached mapping that fits and is not wastefully large.
uint8_t* TakeCached(size_t need, size_t* capacity) {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    int best = -1;
    for (int i = 0; i < kCacheSlots; ++i) {
        const Cached& c = g_cache[i];
        if (c.data && c.capacity >= need && c.capacity <= need * 2 + kHugePage &&
            (best < 0 || c.capacity < g_cache[best].capacity)) {
            best = i;
        }
    }
    if (best < 0) return nullptr;
    uint8_t* d = g_cache[best].data;
    *capacity = g_cache[best].capacity;
    g_cache[best] = {};
    return d;
}

void PutCached(uint8_t* data, size_t capacity) {
    Cached evicted;
    {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        int slot = -1;
        for (int i = 0; i < kCacheSlots; ++i) {
            if (!g_cache[i].data) {
                slot = i;
                break;
            }
        }
        if (slot < 0) {
            // Evict the smallest; big photos are what benefit from reuse.
            slot = 0;
            for (int i = 1; i < kCacheSlots; ++i) {
                if (g_cache[i].capacity < g_cache[slot].capacity) slot = i;
            }
            evicted = g_cache[slot];
        }
        g_cache[slot] = {data, capacity};
    }
    if (evicted.data) munmap(evicted.data, evicted.capacity);
}

}  // namespace

PixelBuffer::PixelBuffer(size_t size, bool zeroed) : size_(size) {
    if (size < kLargeThreshold) {
        data_ = static_cast<uint8_t*>(zeroed ? std::calloc(size ? size : 1, 1)
                                             : std::malloc(size ? size : 1));
        if (!data_) throw std::bad_alloc();
        return;
    }
    size_t cap = 0;
    data_ = TakeCached(size, &cap);
    if (data_) {
        capacity_ = cap;
        if (zeroed) std::memset(data_, 0, size);
        return;
    }
    cap = RoundUp(size, kHugePage);
    void* p = mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    madvise(p, cap, MADV_HUGEPAGE);
#endif
    data_ = static_cast<uint8_t*>(p);  // fresh mappings are already zero
    capacity_ = cap;
}

PixelBuffer::~PixelBuffer() { release(); }

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void PixelBuffer::release() {
    if (!data_) return;
    if (capacity_ == 0) {
        std::free(data_);
    } else {
        PutCached(data_, capacity_);
    }
    data_ = nullptr;
    size_ = capacity_ = 0;
}

void ReleaseCachedBuffers() {
    Cached all[kCacheSlots];
    {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        for (int i = 0; i < kCacheSlots; ++i) {
            all[i] = g_cache[i];
            g_cache[i] = {};
        }
    }
    for (const Cached& c : all) {
        if (c.data) munmap(c.data, c.capacity);
    }
}

}  // namespace lumora
