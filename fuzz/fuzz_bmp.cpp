// SPDX-License-Identifier: MIT
// BMP reader: any input ends in an image or a LumoraError; a loaded image survives the
// conversion and a round trip through the writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image/bmp.h"

constexpr int64_t kFuzzMaxPixels = 1 << 20;

// The stream reader (standard input) must see what the memory reader sees.
void SameFromStream(const uint8_t* data, size_t size, const lumora::TNkDIB* image, const char* error) {
    using namespace lumora;
    MemoryStream stream(data, size);
    try {
        const TNkDIB other = ReadBmp(stream);
        if (!image || other.Width() != image->Width() || other.Height() != image->Height() ||
            other.BitCount() != image->BitCount() || other.BitsSize() != image->BitsSize() ||
            std::memcmp(other.Bits(), image->Bits(), image->BitsSize()) != 0) {
            std::abort();
        }
    } catch (const LumoraError& e) {
        if (image || std::strcmp(e.what(), error) != 0) std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumora;
    TNkDIB image;
    try {
        image = ReadBmp(data, size);
        SameFromStream(data, size, &image, "");
        // Run-length headers may declare up to the pixel cap from a few bytes; expanding
        // those only measures memory bandwidth, so large ones stop after parsing.
        if (int64_t(image.Width()) * image.Height() > kFuzzMaxPixels) return 0;
        image.ConvertTo24();
    } catch (const LumoraError& e) {
        SameFromStream(data, size, nullptr, e.what());
        return 0;
    }
    VectorSink sink;
    WriteBmp(image, sink);
    const TNkDIB back = ReadBmp(sink.bytes.data(), sink.bytes.size());
    if (back.Width() != image.Width() || back.Height() != image.Height()) std::abort();
    const size_t pixelBytes = 3 * size_t(image.Width());
    for (int y = 0; y < image.Height(); ++y) {
        if (std::memcmp(back.Row(y), image.Row(y), pixelBytes) != 0) std::abort();
    }
    return 0;
}
