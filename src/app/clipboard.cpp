// SPDX-License-Identifier: MIT
#include "app/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>

#include <algorithm>

#include <cstring>

#include "image/dibblock.h"
#include "image/error.h"
#include "image/fileio.h"

namespace lumora::app {
namespace {

// Carries pictures between the working image and the clipboard. Copying puts a BMP file header
// before the image's DIB block and adds a QImage over the pixels. Pasting tries our own block
// first, then the formats Qt can read, then the image object, and last the block reader on a
// bitmap that is left over. Paste makes its requests through a ClipboardSource and checks the
// clock after each one, so the same path serves the system clipboard and data at hand.
constexpr int kFileHeaderSize = 14;

// Holds a reference, so the byte array must outlive the sink. Write appends, which is how the
// block lands behind the file header already in the array.
class ByteArraySink final : public ByteSink {
public:
    explicit ByteArraySink(QByteArray& bytes) : bytes_(bytes) {}
    void Write(const void* data, size_t size) override {
        bytes_.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
    }

private:
    QByteArray& bytes_;
};

// Built byte by byte, so neither the machine's byte order nor alignment matters. The caller must
// know that four bytes exist at this offset.
uint32_t Le32(const QByteArray& b, qsizetype at) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData()) + at;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t Le16(const QByteArray& b, qsizetype at) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData()) + at;
    return uint16_t(p[0] | p[1] << 8);
}

// Overwrites bytes already in the array, lowest first: 54 is stored as 36 00 00 00 in hex.
void PutLe32(QByteArray& b, qsizetype at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// Where the pixel rows start in a block: header, masks, colour table.
uint32_t PixelOffsetInBlock(const QByteArray& bmp) {
    const uint32_t headerSize = Le32(bmp, kFileHeaderSize);
    // The 12-byte header has no colour count, so the table is taken as full at three bytes a
    // colour: 8 bits gives 12 + (3 << 8) = 780.
    if (headerSize == 12) {
        const int bits = Le16(bmp, kFileHeaderSize + 10);
        return 12 + (bits <= 8 ? 3u << bits : 0u);
    }
    const int bits = Le16(bmp, kFileHeaderSize + 14);
    const uint32_t compression = Le32(bmp, kFileHeaderSize + 16);
    uint32_t entries = Le32(bmp, kFileHeaderSize + 32);
    // A count of zero means a full table up to 8 bits and no table above. An 8-bit block with
    // count 0 gives 40 + 4 * 256 = 1064; a plain 24-bit one gives 40. Compression 3 adds three
    // 4-byte masks before the table.
    if (entries == 0 && bits <= 8) entries = 1u << bits;
    if (entries > 256) entries = 256;
    return headerSize + (compression == 3 ? 12 : 0) + 4 * entries;
}

// True when the bytes are a BMP file whose block our reader is meant for.
bool IsOurBlock(const QByteArray& bmp) {
    // The size test must come first, because the header size is read from bytes 14 to 17.
    if (bmp.size() < kFileHeaderSize + 4 || !bmp.startsWith("BM")) return false;
    const uint32_t headerSize = Le32(bmp, kFileHeaderSize);
    return headerSize == 40 || headerSize == 12;
}

// Qt calls this when the last QImage sharing the buffer goes; it frees the copy that ImageView
// made.
void ReleaseView(void* info) { delete static_cast<TNkDIB*>(info); }

}  // namespace

QByteArray BmpClipboardBytes(const TNkDIB& image) {
    QByteArray bytes;
    // Only a capacity hint: 1024 is a full table of 256 four-byte colours.
    bytes.reserve(kFileHeaderSize + 40 + 1024 +
                  static_cast<qsizetype>(image.Stride() * size_t(image.Height())));
    // The file header goes in as zeros and is filled in afterwards, since the total size and the
    // pixel offset are known only once the block is written.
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
    // Converts the private copy, so the caller's image keeps its own format.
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
    // Comes before any conversion allocates memory for the picture.
    CheckPixelLimit(picture.width(), picture.height());
    if (picture.hasAlphaChannel()) {
        // Premultiplied, each channel over white is the channel plus what alpha leaves.
        const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        // Qt reports a failed conversion as a null image; it is passed on as an allocation
        // failure.
        if (rgba.isNull()) throw std::bad_alloc();
        TNkDIB image = TNkDIB::Make24(rgba.width(), rgba.height(), false);
        for (int y = 0; y < rgba.height(); ++y) {
            const uint8_t* src = rgba.constScanLine(y);
            uint8_t* dst = image.MutRow(y);
            for (int x = 0; x < rgba.width(); ++x, src += 4, dst += 3) {
                // A premultiplied channel is at most alpha, so the sum stays within 255.
                // Half-transparent red is stored as 128, 0, 0 with alpha 128; rest is 127 and the
                // result is red 255, green 127, blue 127.
                const int rest = 255 - src[3];
                dst[0] = uint8_t(src[2] + rest);
                dst[1] = uint8_t(src[1] + rest);
                dst[2] = uint8_t(src[0] + rest);
            }
        }
        return image;
    }
    const QImage bgr = picture.format() == QImage::Format_BGR888
                           ? picture
                           : picture.convertToFormat(QImage::Format_BGR888);
    if (bgr.isNull()) throw std::bad_alloc();
    TNkDIB image = TNkDIB::Make24(bgr.width(), bgr.height(), false);
    const size_t rowBytes = 3 * size_t(bgr.width());
    uint8_t* bits = image.MutBits();
    // Copied row by row because the two images may pad their rows differently.
    for (int y = 0; y < bgr.height(); ++y) {
        std::memcpy(bits + image.Stride() * size_t(y), bgr.constScanLine(y), rowBytes);
    }
    return image;
}

// The limit is process-wide and also governs QImage::fromData in ReadClipboard, so this has to run
// before the first paste.
void RaiseImageAllocationLimit() {
    // Four bytes a pixel, as Qt decodes most pictures; in megabytes.
    QImageReader::setAllocationLimit(int(kMaxPixels * 4 / (1024 * 1024)));
}

namespace {

// Reads the block after a BMP file header; its errors are thrown.
TNkDIB ReadBlockOf(const QByteArray& bmp) {
    // The bytes must be longer than the file header, or the subtraction would wrap to a huge size;
    // both callers test this.
    return ReadDibBlock(reinterpret_cast<const uint8_t*>(bmp.constData()) + kFileHeaderSize,
                        static_cast<size_t>(bmp.size() - kFileHeaderSize));
}

const QString kQtImage = QStringLiteral("application/x-qt-image");

bool IsPictureFormat(const QString& format) {
    return format == kQtImage || format.startsWith(QLatin1String("image/"));
}

// A null pointer acts as an empty clipboard. The data is not owned, and Qt may replace the system
// clipboard's data at any change, so make a source for one paste and do not keep it.
class MimeDataSource final : public ClipboardSource {
public:
    explicit MimeDataSource(const QMimeData* data) : data_(data) {}
    QStringList Formats() override { return data_ ? data_->formats() : QStringList(); }
    QByteArray Data(const QString& format) override { return data_ ? data_->data(format) : QByteArray(); }
    QImage Picture() override {
        return data_ && data_->hasImage() ? qvariant_cast<QImage>(data_->imageData()) : QImage();
    }

private:
    const QMimeData* data_;
};

// With time standing still, 0 - 0 > 0 is false, so even a budget of 0 never runs out.
double NoClock() { return 0; }

}  // namespace

std::unique_ptr<ClipboardSource> SystemClipboard() {
    return std::make_unique<MimeDataSource>(QGuiApplication::clipboard()->mimeData());
}

Pasted ReadClipboard(ClipboardSource& source, double budgetMs, double (*now)()) {
    const double start = now();
    const QStringList formats = source.Formats();
    // A request is not cut short; its answer is thrown away if it came too late. With a budget of
    // 500, an answer at 500 still counts.
    auto late = [&] { return now() - start > budgetMs; };
    const Pasted noAnswer{PasteResult::NoAnswer, std::nullopt};
    auto found = [](TNkDIB image) { return Pasted{PasteResult::Image, std::move(image)}; };
    if (late()) return noAnswer;

    const QString bmpMime = QString::fromLatin1(kBmpMime);
    QByteArray bmp;
    if (formats.contains(bmpMime)) {
        bmp = source.Data(bmpMime);
        if (late()) return noAnswer;
        // Bytes with another header size stay in bmp for the attempts below.
        if (IsOurBlock(bmp)) return found(ReadBlockOf(bmp));
    }
    // Picture formats Qt can read, each asked for once; the bitmap is already here.
    const QList<QByteArray> readable = QImageReader::supportedMimeTypes();
    // The owner's order decides: the first format that decodes wins, and one that fails just leads
    // to the next.
    for (const QString& format : formats) {
        if (!readable.contains(format.toLatin1())) continue;
        const QByteArray bytes = format == bmpMime ? bmp : source.Data(format);
        if (late()) return noAnswer;
        const QImage picture = QImage::fromData(bytes);
        if (!picture.isNull()) return found(ImageFromQImage(picture));
    }
    // Last the image object, which a picture put on the clipboard by this program is
    // (for another program's, Qt would ask for the formats above again).
    if (formats.contains(kQtImage)) {
        const QImage picture = source.Picture();
        if (late()) return noAnswer;
        if (!picture.isNull()) return found(ImageFromQImage(picture));
    }
    // A bitmap nothing else could read: let the block reader say what is wrong with it.
    if (bmp.size() > kFileHeaderSize && bmp.startsWith("BM")) return found(ReadBlockOf(bmp));
    // Formats of "text/plain" alone give NoPicture; an "image/" format that nothing could decode
    // gives Unreadable.
    const bool offered = std::any_of(formats.begin(), formats.end(), IsPictureFormat);
    return {offered ? PasteResult::Unreadable : PasteResult::NoPicture, std::nullopt};
}

// The result code is dropped, so unreadable and absent pictures both give nothing; the block
// reader's errors still reach the caller.
std::optional<TNkDIB> ImageFromClipboardData(const QMimeData& data) {
    MimeDataSource source(&data);
    return ReadClipboard(source, 0, NoClock).image;
}

}  // namespace lumora::app
