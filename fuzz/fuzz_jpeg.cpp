// SPDX-License-Identifier: MIT
// Decodes arbitrary bytes as a JPEG from memory, through a file (a memfd) and as a
// stream, which must agree, and reads every output byte; also feeds them to the EXIF orientation parser as
// an APP1 payload.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "image/jpeg.h"

namespace {

// Bigger pictures only cost time here; the decoding paths are the same.
constexpr long long kFuzzPixels = 1 << 20;

struct Outcome {
    lumora::TNkDIB image;
    std::string error;
};

template <typename Decode>
Outcome Run(Decode decode) {
    Outcome out;
    try {
        out.image = decode();
    } catch (const lumora::LumoraError& e) {
        out.error = e.what();
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lumora::ExifOrientation(data, size);
    const Outcome memory = Run([&] { return lumora::DecodeJpeg(data, size, kFuzzPixels); });
    if (memory.error.empty()) {
        // Touch every byte, padding included, so uninitialised output would show.
        const lumora::TNkDIB& image = memory.image;
        unsigned sum = 0;
        const uint8_t* bits = image.Bits();
        for (size_t i = 0; i < image.Stride() * size_t(image.Height()); ++i) sum += bits[i];
        volatile unsigned sink = sum;
        (void)sink;
    }

    const int fd = memfd_create("fuzz_jpeg", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size > 0 && ::write(fd, data, size) != ssize_t(size)) {
        ::close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const Outcome file = Run([&] { return lumora::LoadJpegFile(path, kFuzzPixels); });
    ::close(fd);
    lumora::MemoryStream stream(data, size);
    const Outcome streamed = Run([&] { return lumora::ReadJpeg(stream, {.maxPixels = kFuzzPixels}); });
    const lumora::TNkDIB& a = memory.image;
    const lumora::TNkDIB& b = file.image;
    const bool same = memory.error == file.error && a.Width() == b.Width() &&
                      a.Height() == b.Height() &&
                      (!memory.error.empty() ||
                       std::memcmp(a.Bits(), b.Bits(), a.Stride() * size_t(a.Height())) == 0);
    if (!same) std::abort();  // the file reader must see what the memory reader sees
    const lumora::TNkDIB& c = streamed.image;
    if (streamed.error != memory.error || c.Width() != a.Width() || c.Height() != a.Height() ||
        (memory.error.empty() && std::memcmp(a.Bits(), c.Bits(), a.Stride() * size_t(a.Height())) != 0)) {
        std::abort();  // and so must the stream reader
    }
    return 0;
}
