// SPDX-License-Identifier: MIT
// Decodes arbitrary bytes as a PNG, reads every output byte, and checks that the result
// survives the encoder and the decoder unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image/png.h"
#include "round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        // Bigger pictures only cost time here; the decoding paths are the same.
        const lumora::TNkDIB image = lumora::DecodePng(data, size, 1 << 20);
        lumora::VectorSink sink;
        lumora::EncodePng(image, sink);
        const lumora::TNkDIB again = lumora::DecodePng(sink.bytes.data(), sink.bytes.size());
        lumora::RequireSamePicture(image, again);
    } catch (const lumora::LumoraError&) {
    }
    return 0;
}
