// SPDX-License-Identifier: MIT
// Scratch that starts on a cache line. The passes load and store whole vectors at
// multiples of 32 bytes from a scratch buffer's start; the heap only promises 16, and a
// buffer that lands halfway through a vector splits every other access across two cache
// lines. Which way it landed changed with the heap's history, and the 7 x 7 median took
// 12-47 % longer when its sorted planes landed off a 32-byte boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace lumora::detail {

inline constexpr std::size_t kCacheLine = 64;

template <class T>
struct CacheLineAllocator {
    using value_type = T;
    CacheLineAllocator() = default;
    template <class U>
    CacheLineAllocator(const CacheLineAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(kCacheLine)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        ::operator delete(p, n * sizeof(T), std::align_val_t(kCacheLine));
    }
    template <class U>
    bool operator==(const CacheLineAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using AlignedVector = std::vector<T, CacheLineAllocator<T>>;

// Bytes that are always written before they are read, so they are not cleared first.
class RawBytes {
public:
    explicit RawBytes(std::size_t size)
        : bytes_(static_cast<uint8_t*>(::operator new(size, std::align_val_t(kCacheLine)))) {}
    uint8_t* get() const { return bytes_.get(); }

private:
    struct Free {
        void operator()(uint8_t* p) const noexcept { ::operator delete(p, std::align_val_t(kCacheLine)); }
    };
    std::unique_ptr<uint8_t, Free> bytes_;
};

}  // namespace lumora::detail
