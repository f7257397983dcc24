// SPDX-License-Identifier: MIT
#include "image/dibblock.h"

#include "image/dibcore.h"

namespace lumora {

// Routes clipboard blocks through the reader and writer that BMP files use, with Container::Block
// selecting the form without a file header.
TNkDIB ReadDibBlock(const uint8_t* data, size_t size) {
    return dibcore::ReadFromMemory(data, size, dibcore::Container::Block);
}

void WriteDibBlock(const TNkDIB& image, ByteSink& sink) {
    dibcore::Write(image, sink, dibcore::Container::Block);
}

std::vector<uint8_t> WriteDibBlock(const TNkDIB& image) {
    VectorSink sink;
    // Write's exact output size, so the vector need not grow.
    sink.bytes.reserve(size_t(dibcore::WrittenSize(image, dibcore::Container::Block)));
    WriteDibBlock(image, sink);
    return std::move(sink.bytes);
}

}  // namespace lumora
