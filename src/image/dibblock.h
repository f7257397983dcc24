// SPDX-License-Identifier: MIT
// The clipboard's device-independent bitmap block: a BMP without the 14-byte file header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/dib.h"
#include "image/fileio.h"

namespace lumora {

// Reads a block by the clipboard rules; 16/32 bits are converted while reading, other
// depths stay as stored (convert with ConvertTo24). Throws the block's messages.
TNkDIB ReadDibBlock(const uint8_t* data, size_t size);

// 40-byte header, colour table, rows, exactly as the BMP file from offset 14 on.
void WriteDibBlock(const TNkDIB& image, ByteSink& sink);
std::vector<uint8_t> WriteDibBlock(const TNkDIB& image);

}  // namespace lumora
