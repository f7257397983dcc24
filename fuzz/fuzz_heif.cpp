// SPDX-License-Identifier: MIT
// Decodes arbitrary bytes as HEIF/AVIF with its metadata and reads every output byte.
#include <cstddef>
#include <cstdint>

#include "image/heif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        // Bigger pictures only cost time here; the decoding paths are the same.
        lumora::Metadata meta;
        const lumora::TNkDIB image = lumora::DecodeHeif(data, size, 1 << 20, &meta);
        unsigned sum = 0;
        for (int y = 0; y < image.Height(); ++y) {
            for (int x = 0; x < 3 * image.Width(); ++x) sum += image.Row(y)[x];
        }
        volatile unsigned keep = sum;
        (void)keep;
    } catch (const lumora::LumoraError&) {
    }
    return 0;
}
