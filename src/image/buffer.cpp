// SPDX-License-Identifier: MIT
#include "image/buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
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
// The cache holds at most as much as the mappings in use (so that memory drops once the
// pictures get small), but always up to kCacheFloor and never above kCacheCeiling.
constexpr size_t kCacheFloor = size_t(256) << 20;
constexpr size_t kCacheCeiling = size_t(1) << 30;

struct Cached {
    uint8_t* data = nullptr;
    size_t capacity = 0;
    uint64_t age = 0;  // order of caching: the oldest goes first
};

std::mutex g_cacheMutex;
Cached g_cache[kCacheSlots];
size_t g_cachedBytes = 0;  // under g_cacheMutex
uint64_t g_cacheClock = 0;
std::atomic<size_t> g_liveBytes{0};  // mapped bytes held by buffers

// Fresh memory for a large buffer, zero when `zeroed`; on failure the cache is given
// back to the system and the allocation tried once more, so cached memory never makes
// an allocation fail.
void* MapFresh(size_t capacity, bool zeroed) {
    for (int attempt = 0; attempt < 2; ++attempt) {
#ifdef __EMSCRIPTEN__
        // WebAssembly has no lazily zeroed pages: its mmap clears every byte (72 MB for
        // a 24-megapixel photo), so the allocator's memory is used, cleared only on demand.
        if (void* p = std::aligned_alloc(64, capacity)) {
            if (zeroed) std::memset(p, 0, capacity);
            return p;
        }
#else
        (void)zeroed;  // fresh mappings are already zero
        void* p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
#ifdef MADV_HUGEPAGE
            madvise(p, capacity, MADV_HUGEPAGE);
#endif
            return p;
        }
#endif
        ReleaseCachedBuffers();
    }
    throw std::bad_alloc();
}

void Unmap(void* p, size_t capacity) {
#ifdef __EMSCRIPTEN__
    (void)capacity;
    std::free(p);
#else
    munmap(p, capacity);
#endif
}

size_t CacheLimit() {
    return std::min(kCacheCeiling, std::max(kCacheFloor, g_liveBytes.load(std::memory_order_relaxed)));
}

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
    g_cachedBytes -= g_cache[best].capacity;
    g_cache[best] = {};
    return d;
}

// Takes out the oldest entries until the cache is within `limit`; the caller unmaps them.
int TrimCache(size_t limit, Cached* out) {
    int n = 0;
    while (g_cachedBytes > limit) {
        int oldest = -1;
        for (int i = 0; i < kCacheSlots; ++i) {
            if (g_cache[i].data && (oldest < 0 || g_cache[i].age < g_cache[oldest].age)) oldest = i;
        }
        out[n++] = g_cache[oldest];
        g_cachedBytes -= g_cache[oldest].capacity;
        g_cache[oldest] = {};
    }
    return n;
}

void PutCached(uint8_t* data, size_t capacity) {
    Cached drop[kCacheSlots + 1];
    int dropped = 0;
    {
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        const size_t limit = CacheLimit();
        if (capacity > limit) {
            drop[dropped++] = {data, capacity};
        } else {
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
                drop[dropped++] = g_cache[slot];
                g_cachedBytes -= g_cache[slot].capacity;
            }
            g_cache[slot] = {data, capacity, ++g_cacheClock};
            g_cachedBytes += capacity;
        }
        // Fewer bytes in use may have lowered the limit for what was cached before.
        dropped += TrimCache(limit, drop + dropped);
    }
    for (int i = 0; i < dropped; ++i) Unmap(drop[i].data, drop[i].capacity);
}

void* HeapAllocate(size_t size, bool zeroed) {
    const size_t n = size ? size : 1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        void* p = zeroed ? std::calloc(n, 1) : std::malloc(n);
        if (p) return p;
        ReleaseCachedBuffers();
    }
    throw std::bad_alloc();
}

}  // namespace

PixelBuffer::PixelBuffer(size_t size, bool zeroed) : size_(size) {
    if (size < kLargeThreshold) {
        data_ = static_cast<uint8_t*>(HeapAllocate(size, zeroed));
        return;
    }
    // No cached buffer is that large either; checked first, so the size is known to fit.
    if (size > SIZE_MAX - kHugePage) throw std::bad_alloc();
    size_t cap = 0;
    data_ = TakeCached(size, &cap);
    if (data_) {
        capacity_ = cap;
        g_liveBytes += cap;
        if (zeroed) std::memset(data_, 0, size);
        return;
    }
    cap = RoundUp(size, kHugePage);
    void* p = MapFresh(cap, zeroed);
    g_liveBytes += cap;
    data_ = static_cast<uint8_t*>(p);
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
        g_liveBytes -= capacity_;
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
        g_cachedBytes = 0;
    }
    for (const Cached& c : all) {
        if (c.data) Unmap(c.data, c.capacity);
    }
}

BufferCacheState CurrentBufferCacheState() {
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    BufferCacheState state;
    state.active = kLargeThreshold != SIZE_MAX;
    state.cachedBytes = g_cachedBytes;
    state.liveBytes = g_liveBytes.load();
    for (const Cached& c : g_cache) state.entries += c.data != nullptr;
    return state;
}

}  // namespace lumora
