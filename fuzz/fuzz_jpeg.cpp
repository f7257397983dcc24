// SPDX-License-Identifier: MIT
// Decodes arbitrary bytes as a JPEG and reads every output byte; also feeds them to the
// EXIF orientation parser as an APP1 payload.
#include <cstddef>
#include <cstdint>

#include "image/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lumora::ExifOrientation(data, size);
    try {
        // Bigger pictures only cost time here; the decoding paths are the same.
        const lumora::TNkDIB image = lumora::DecodeJpeg(data, size, 1 << 20);
        // Touch every byte, padding included, so uninitialised output would show.
        unsigned sum = 0;
        const uint8_t* bits = image.Bits();
        for (size_t i = 0; i < image.Stride() * size_t(image.Height()); ++i) sum += bits[i];
        volatile unsigned sink = sum;
        (void)sink;
    } catch (const lumora::LumoraError&) {
    }
    return 0;
}
