// SPDX-License-Identifier: MIT
// Decodes arbitrary bytes as TIFF with its metadata, reads every output byte, and checks
// that the result survives the encoder and the decoder unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image/tiff.h"
#include "round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        // Bigger pictures only cost time here; the decoding paths are the same.
        lumora::Metadata meta;
        const lumora::TNkDIB image = lumora::DecodeTiff(data, size, 1 << 20, &meta);
        // As lumora-fx writes it: the metadata made true for the upright picture first.
        lumora::FitMetadata(meta, image.Width(), image.Height());
        lumora::VectorSink sink;
        lumora::EncodeTiff(image, sink, &meta);
        const lumora::TNkDIB again = lumora::DecodeTiff(sink.bytes.data(), sink.bytes.size());
        lumora::RequireSamePicture(image, again);
    } catch (const lumora::LumoraError&) {
    }
    return 0;
}
