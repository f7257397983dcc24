// SPDX-License-Identifier: MIT
#include "app/clipboard.h"

#include <QMimeData>

#include <cstring>

#include "image/dibblock.h"
#include "image/error.h"
#include "image/fileio.h"

namespace lumora::app {
namespace {

constexpr int kFileHeaderSize = 14;

class ByteArraySink final : public ByteSink {
public:
    explicit ByteArraySink(QByteArray& bytes) : bytes_(bytes) {}
    void Write(const void* data, size_t size) override {
        bytes_.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
    }

private:
    QByteArray& bytes_;
};

uint32_t Le32(const QByteArray& b, qsizetype at) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData()) + at;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t Le16(const QByteArray& b, qsizetype at) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData()) + at;
    return uint16_t(p[0] | p[1] << 8);
}

void PutLe32(QByteArray& b, qsizetype at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// Where the pixel rows start in a block: header, masks, colour table.
uint32_t PixelOffsetInBlock(const QByteArray& bmp) {
    const uint32_t headerSize = Le32(bmp, kFileHeaderSize);
    if (headerSize == 12) {
        const int bits = Le16(bmp, kFileHeaderSize + 10);
        return 12 + (bits <= 8 ? 3u << bits : 0u);
    }
    const int bits = Le16(bmp, kFileHeaderSize + 14);
    const uint32_t compression = Le32(bmp, kFileHeaderSize + 16);
    uint32_t entries = Le32(bmp, kFileHeaderSize + 32);
    if (entries == 0 && bits <= 8) entries = 1u << bits;
    if (entries > 256) entries = 256;
    return headerSize + (compression == 3 ? 12 : 0) + 4 * entries;
}

// True when the bytes are a BMP file whose block our reader is meant for.
bool IsOurBlock(const QByteArray& bmp) {
    if (bmp.size() < kFileHeaderSize + 4 || !bmp.startsWith("BM")) return false;
    const uint32_t headerSize = Le32(bmp, kFileHeaderSize);
    return headerSize == 40 || headerSize == 12;
}

void ReleaseView(void* info) { delete static_cast<TNkDIB*>(info); }

}  // namespace

QByteArray BmpClipboardBytes(const TNkDIB& image) {
    QByteArray bytes;
    bytes.reserve(kFileHeaderSize + 40 + 1024 +
                  static_cast<qsizetype>(image.Stride() * size_t(image.Height())));
    bytes.append(kFileHeaderSize, '\0');
    ByteArraySink sink(bytes);
    WriteDibBlock(image, sink);
    bytes[0] = 'B';
    bytes[1] = 'M';
    PutLe32(bytes, 2, static_cast<uint32_t>(bytes.size()));
    PutLe32(bytes, 10, kFileHeaderSize + PixelOffsetInBlock(bytes));
    return bytes;
}

QImage ImageView(const TNkDIB& image) {
    auto* keep = new TNkDIB(image);
    if (keep->BitCount() != 24 || keep->Compression() != 0) keep->ConvertTo24();
    return QImage(keep->Bits(), keep->Width(), keep->Height(),
                  static_cast<qsizetype>(keep->Stride()), QImage::Format_BGR888, ReleaseView,
                  keep);
}

std::unique_ptr<QMimeData> MakeClipboardData(const TNkDIB& image) {
    auto data = std::make_unique<QMimeData>();
    data->setData(QString::fromLatin1(kBmpMime), BmpClipboardBytes(image));
    data->setImageData(ImageView(image));
    return data;
}

TNkDIB ImageFromQImage(const QImage& picture) {
    CheckPixelLimit(picture.width(), picture.height());
    const QImage bgr = picture.format() == QImage::Format_BGR888
                           ? picture
                           : picture.convertToFormat(QImage::Format_BGR888);
    if (bgr.isNull()) throw std::bad_alloc();
    TNkDIB image = TNkDIB::Make24(bgr.width(), bgr.height(), false);
    const size_t rowBytes = 3 * size_t(bgr.width());
    uint8_t* bits = image.MutBits();
    for (int y = 0; y < bgr.height(); ++y) {
        std::memcpy(bits + image.Stride() * size_t(y), bgr.constScanLine(y), rowBytes);
    }
    return image;
}

std::optional<TNkDIB> ImageFromClipboardData(const QMimeData& data) {
    const QString bmpMime = QString::fromLatin1(kBmpMime);
    QByteArray bmp;
    if (data.hasFormat(bmpMime)) {
        bmp = data.data(bmpMime);
        if (IsOurBlock(bmp)) {
            return ReadDibBlock(reinterpret_cast<const uint8_t*>(bmp.constData()) + kFileHeaderSize,
                                static_cast<size_t>(bmp.size() - kFileHeaderSize));
        }
    }
    if (data.hasImage()) {
        const QImage picture = qvariant_cast<QImage>(data.imageData());
        if (!picture.isNull()) return ImageFromQImage(picture);
    }
    // A bitmap nothing else could read: let the block reader say what is wrong with it.
    if (bmp.size() > kFileHeaderSize && bmp.startsWith("BM")) {
        return ReadDibBlock(reinterpret_cast<const uint8_t*>(bmp.constData()) + kFileHeaderSize,
                            static_cast<size_t>(bmp.size() - kFileHeaderSize));
    }
    return std::nullopt;
}

}  // namespace lumora::app
