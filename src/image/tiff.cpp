// SPDX-License-Identifier: MIT
#include "image/tiff.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "image/codecs.h"
#include "image/error.h"
#include "image/flatten.h"
#include "image/orientation.h"

namespace lumora {
namespace {

// Reads a TIFF's first page into a 24-bit image and writes 24-bit images as deflate-compressed RGB
// TIFF. A ClientFile stands for the input or output, and libtiff reaches it through the small
// procedures given to Open. Decode checks the size, copies metadata, then lets ReadLayout choose:
// plain strip layouts go through ReadStrips and ConvertRow, other pictures through libtiff's RGBA
// reader in ReadRgba. Both fill the image in file row order, so the orientation is applied once at
// the end. Failures meet in Fail, which prefers the first message libtiff left in the ClientFile.
constexpr const char* kTiffErrorPrefix = "TIFF エラー: ";
// No single allocation of libtiff's (strip tables, a strip's buffer, a tag's array) may
// exceed this: a few bytes of header cannot ask for gigabytes.
constexpr tmsize_t kMaxSingleAlloc = 256 << 20;
// The band buffer holds this many full rows, so memory grows with the width and not the height. A
// picture of 150 rows is read as bands of 64, 64 and 22.
constexpr int kBand = 64;  // rows through the RGBA reader at a time

// A file in memory or an open regular file, read or written through libtiff's client
// procedures. A file is read where libtiff asks, so bytes it never needs (a tail after
// the picture) are never read.
struct ClientFile {
    // Borrowed, not owned: whoever opened the descriptor closes it. A value of 0 or more makes
    // ReadProc use the file and ignore `data`.
    int fd = -1;                    // reading a file
    const uint8_t* data = nullptr;  // reading memory
    std::vector<uint8_t>* out = nullptr;  // writing
    // When reading, the length set by the caller before Open; when writing, the highest end
    // reached so far. SEEK_END and SizeProc answer from it.
    uint64_t size = 0;
    uint64_t pos = 0;
    // Later messages are dropped, since they tend to be consequences of the first. Empty means
    // that nothing has been reported.
    std::string error;  // libtiff's first error message
};

ClientFile& FileOf(thandle_t h) { return *static_cast<ClientFile*>(h); }

// Returns the bytes delivered, 0 at or past the end, or -1 on a read error. A short count is how
// libtiff learns that the data is truncated.
tmsize_t ReadProc(thandle_t h, void* buffer, tmsize_t count) {
    ClientFile& f = FileOf(h);
    if (count < 0 || f.pos >= f.size) return 0;
    if (f.fd >= 0) {
        tmsize_t done = 0;
        while (done < count) {
            // pread takes its position from `pos`, so the descriptor's own offset is neither used
            // nor moved. The loop is needed because one call may return fewer bytes than asked.
            const ssize_t n = ::pread(f.fd, static_cast<uint8_t*>(buffer) + done, size_t(count - done),
                                      off_t(f.pos + uint64_t(done)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            if (n == 0) break;
            done += n;
        }
        // Moved only after the loop, so a failed read leaves the position where it was.
        f.pos += uint64_t(done);
        return done;
    }
    const uint64_t n = std::min<uint64_t>(uint64_t(count), f.size - f.pos);
    std::memcpy(buffer, f.data + f.pos, n);
    f.pos += n;
    return tmsize_t(n);
}

// Writes at `pos`, not just at the end: libtiff goes back to patch offsets once it knows them.
// Only a write reaching past the end grows the vector, and a gap left by an earlier seek is filled
// with zeros.
tmsize_t WriteProc(thandle_t h, void* buffer, tmsize_t count) {
    ClientFile& f = FileOf(h);
    if (!f.out || count < 0) return -1;
    try {
        const uint64_t end = f.pos + uint64_t(count);
        if (end > f.out->size()) f.out->resize(end);
        std::memcpy(f.out->data() + f.pos, buffer, size_t(count));
        f.pos = end;
        f.size = std::max(f.size, end);
    } catch (const std::bad_alloc&) {
        // A C++ exception must not unwind through libtiff's C frames, so running out of memory is
        // reported as a failed write.
        return -1;
    }
    return count;
}

toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
    ClientFile& f = FileOf(h);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = f.pos;
    if (whence == SEEK_END) base = f.size;
    // SEEK_SET keeps the base at 0. The offset is unsigned, so a step back arrives as a wrapped
    // value and the addition wraps again: from 10, an offset of -4 gives 6. Positions past the end
    // are accepted; a read there returns 0.
    f.pos = base + offset;
    return f.pos;
}

// Nothing is released here, because the vector, memory or descriptor belongs to the function that
// set up the ClientFile.
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return FileOf(h).size; }
// Zero tells libtiff that no mapping is available, so it keeps to ReadProc.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// `user` is the ClientFile registered in Open. Text beyond 511 characters is cut off.
int OnError(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto& f = *static_cast<ClientFile*>(user);
    if (f.error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        f.error = text;
    }
    // Nonzero marks the message as handled, which keeps libtiff from passing it on to the global
    // handler.
    return 1;
}
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Closing a handle opened for writing also flushes what is pending, so WriteProc can still run
// here and the ClientFile must still exist.
struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// The handle keeps a pointer to `file`, which therefore has to outlive it and stay at the same
// address. The result is null when libtiff refuses the input, with the reason usually in
// `file.error`; callers must test for it.
TiffPtr Open(ClientFile& file, const char* mode) {
    // Messages go to the file's own handlers below, never to stderr.
    static const bool quiet = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)quiet;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) throw std::bad_alloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxSingleAlloc);
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &file);
    TIFF* tiff = TIFFClientOpenExt("memory", mode, &file, ReadProc, WriteProc, SeekProc, CloseProc,
                                   SizeProc, MapProc, UnmapProc, options);
    // libtiff copies the settings while opening, so they can be freed whether or not that
    // succeeded.
    TIFFOpenOptionsFree(options);
    return TiffPtr(tiff);
}

// The text is copied into the exception, so it stays valid after the ClientFile is unwound.
// `fallback` serves when libtiff failed without a message.
[[noreturn]] void Fail(const ClientFile& file, const char* fallback) {
    const std::string text = file.error.empty() ? std::string(fallback) : file.error;
    throw LumoraError(ErrorKind::Codec, kTiffErrorPrefix + text, {.subject = "TIFF", .text = text});
}

// The sample layouts read row by row here.
struct Layout {
    uint16_t photometric = 0, bits = 0, samples = 0, planar = 0;
    bool alpha = false, associated = false;  // an alpha sample after the colour ones
    // These point into memory owned by the TIFF handle and are valid only while it is open.
    uint16_t *mapR = nullptr, *mapG = nullptr, *mapB = nullptr;
    bool map8 = false;  // an old writer's palette in 0..255 instead of 0..65535
};

// False is not an error: it sends the picture to ReadRgba. The defaulted getters supply the
// standard's values for absent tags, while the photometric tag has no default and must be present.
bool ReadLayout(TIFF* tiff, Layout& l) {
    uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &l.photometric)) return false;
    if (TIFFIsTiled(tiff) || format != SAMPLEFORMAT_UINT) return false;
    // With a single sample per pixel, separate planes and interleaved samples are stored alike, so
    // that case is let through.
    if (l.planar != PLANARCONFIG_CONTIG && l.samples > 1) return false;
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    const int colours = l.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    // The extra samples must account exactly for what follows the colours: RGB with 4 samples
    // needs an extra count of 1. ConvertRow relies on this to find alpha right after the colours.
    if (l.samples < colours || l.samples - colours != extraCount) return false;
    // Only the first extra sample can be alpha. Others, and one of unspecified meaning, are
    // stepped over by ConvertRow's stride.
    if (extraCount > 0 && extra[0] != EXTRASAMPLE_UNSPECIFIED) {
        l.alpha = true;
        l.associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    switch (l.photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
            return l.bits == 1 || l.bits == 2 || l.bits == 4 || l.bits == 8 || l.bits == 16;
        case PHOTOMETRIC_RGB: return l.bits == 8 || l.bits == 16;
        case PHOTOMETRIC_PALETTE: {
            // The depth is tested before the map is scanned, so the loop below covers at most 256
            // entries.
            if (l.bits > 8 || l.samples != 1 + extraCount ||
                !TIFFGetField(tiff, TIFFTAG_COLORMAP, &l.mapR, &l.mapG, &l.mapB)) {
                return false;
            }
            // A single entry of 256 or more proves a 16-bit map and ends the scan.
            l.map8 = true;
            for (int i = 0; i < (1 << l.bits) && l.map8; ++i) {
                l.map8 = l.mapR[i] < 256 && l.mapG[i] < 256 && l.mapB[i] < 256;
            }
            return l.bits == 1 || l.bits == 2 || l.bits == 4 || l.bits == 8;
        }
        default: return false;
    }
}

// Sample i of a packed row of `bits`-wide samples.
inline uint32_t SampleAt(const uint8_t* row, int bits, size_t i) {
    switch (bits) {
        case 8: return row[i];
        case 16: {
            uint16_t v;
            // libtiff has already put 16-bit samples in the machine's byte order; the copy avoids
            // assuming that the row is aligned.
            std::memcpy(&v, row + 2 * i, 2);
            return v;
        }
        default: {
            // Samples are packed from the high bit down. With 4 bits and i = 3, bit is 12, so byte
            // 1 is shifted by 8 - 4 - 4 = 0 and masked with 15, giving its low half.
            const size_t bit = i * size_t(bits);
            return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        }
    }
}

// One row of the file into 16-bit RGBA (wide) or 8-bit RGBA, then over white.
void ConvertRow(const Layout& l, const uint8_t* in, int width, uint16_t* rgba16, uint8_t* rgba8,
                uint8_t* bgr) {
    // Sets which scratch buffer is filled: `rgba16` for 16-bit samples, `rgba8` for the rest.
    // Palette pictures have at most 8 bits, so they always take the narrow path.
    const bool wide = l.bits == 16;
    const uint32_t max = (1u << l.bits) - 1;
    const uint32_t full = wide ? 65535 : 255;  // what samples are widened to
    for (int x = 0; x < width; ++x) {
        const size_t at = size_t(x) * l.samples;
        uint32_t r, g, b, a = full;
        if (l.photometric == PHOTOMETRIC_PALETTE) {
            const uint32_t i = SampleAt(in, l.bits, at);
            r = l.mapR[i], g = l.mapG[i], b = l.mapB[i];
            if (!l.map8) r = Round16(r), g = Round16(g), b = Round16(b);
            if (l.alpha) a = SampleAt(in, l.bits, at + 1) * 255 / max;
        } else if (l.photometric == PHOTOMETRIC_RGB) {
            r = SampleAt(in, l.bits, at), g = SampleAt(in, l.bits, at + 1), b = SampleAt(in, l.bits, at + 2);
            if (l.alpha) a = SampleAt(in, l.bits, at + 3);
        } else {
            uint32_t v = SampleAt(in, l.bits, at);
            if (l.photometric == PHOTOMETRIC_MINISWHITE) v = max - v;
            // Grey below 8 bits is widened exactly (0..max onto 0..255).
            r = g = b = v * full / max;
            if (l.alpha) a = SampleAt(in, l.bits, at + 1) * full / max;
        }
        if (l.alpha && l.associated) {
            // Premultiplied: over white is the colour plus what the alpha leaves.
            r = std::min(full, r + (full - a)), g = std::min(full, g + (full - a)), b = std::min(full, b + (full - a));
            // The white is already in, so the pixel is passed on as opaque and the flattening does
            // not blend it a second time.
            a = full;
        }
        if (wide) {
            uint16_t* p = rgba16 + 4 * size_t(x);
            p[0] = uint16_t(r), p[1] = uint16_t(g), p[2] = uint16_t(b), p[3] = uint16_t(a);
        } else {
            uint8_t* p = rgba8 + 4 * size_t(x);
            p[0] = uint8_t(r), p[1] = uint8_t(g), p[2] = uint8_t(b), p[3] = uint8_t(a);
        }
    }
    if (wide) {
        FlattenRow16(rgba16, {}, width, bgr);
    } else {
        FlattenRow8(rgba8, {}, width, bgr);
    }
}

// Rows are asked for in rising order, which compressed strips need because they decode
// sequentially. The first failed row ends the read, and Decode turns false into an exception.
bool ReadStrips(TIFF* tiff, const Layout& l, TNkDIB& image) {
    const int width = image.Width();
    const tmsize_t lineSize = TIFFScanlineSize(tiff);
    if (lineSize <= 0) return false;
    const std::unique_ptr<uint8_t[]> line(new uint8_t[size_t(lineSize)]);
    // RGBA of either width in one buffer.
    std::vector<uint16_t> rgba(4 * size_t(width));
    for (int y = 0; y < image.Height(); ++y) {
        if (TIFFReadScanline(tiff, line.get(), uint32_t(y), 0) < 0) return false;
        // The scratch row has four 16-bit slots per pixel, so it is large enough for either width;
        // ConvertRow uses just one of the two views.
        ConvertRow(l, line.get(), width, rgba.data(), reinterpret_cast<uint8_t*>(rgba.data()), image.MutRow(y));
    }
    return true;
}

// Everything else libtiff's RGBA reader knows, a band of rows at a time, in the file's
// own row order (the orientation is applied afterwards, as for strips).
bool ReadRgba(TIFF* tiff, TNkDIB& image, ClientFile& file) {
    char message[1024] = {};
    TIFFRGBAImage rgba;
    if (!TIFFRGBAImageOK(tiff, message) || !TIFFRGBAImageBegin(&rgba, tiff, 0, message)) {
        // These two calls report through `message`, so it is copied for Fail unless the error
        // handler has already recorded something.
        if (file.error.empty()) file.error = message;
        return false;
    }
    // Asking for the orientation the file already has keeps libtiff from flipping rows; otherwise
    // Decode's Oriented would turn the picture twice.
    rgba.req_orientation = rgba.orientation;
    const int width = image.Width();
    std::vector<uint32_t> band(size_t(width) * kBand);
    std::vector<uint8_t> row(4 * size_t(width));
    bool ok = true;
    for (int y0 = 0; y0 < image.Height() && ok; y0 += kBand) {
        const int n = std::min(kBand, image.Height() - y0);
        rgba.row_offset = y0;
        rgba.col_offset = 0;
        ok = TIFFRGBAImageGet(&rgba, band.data(), uint32_t(width), uint32_t(n)) != 0;
        for (int i = 0; i < n && ok; ++i) {
            // Premultiplied RGBA as libtiff hands it out: over white by adding what alpha leaves.
            const uint32_t* p = band.data() + size_t(width) * i;
            uint8_t* out = image.MutRow(y0 + i);
            for (int x = 0; x < width; ++x) {
                // A fully transparent pixel has 255 left and comes out white; an opaque one has 0
                // left and keeps its colour.
                const uint32_t left = 255 - TIFFGetA(p[x]);
                out[3 * x] = uint8_t(std::min<uint32_t>(255, TIFFGetB(p[x]) + left));
                out[3 * x + 1] = uint8_t(std::min<uint32_t>(255, TIFFGetG(p[x]) + left));
                out[3 * x + 2] = uint8_t(std::min<uint32_t>(255, TIFFGetR(p[x]) + left));
            }
        }
    }
    // Reached after a failed band too, since the state set up by the successful Begin has to be
    // released.
    TIFFRGBAImageEnd(&rgba);
    return ok;
}

}  // namespace

// The byte-order mark decides on which side the zero byte lies: "II" is little-endian, "MM"
// big-endian. 42 is classic TIFF and 43 is BigTIFF. Fewer than 4 bytes are refused before any is
// read.
bool LooksLikeTiff(const uint8_t* data, size_t size) {
    if (size < 4) return false;
    return (data[0] == 'I' && data[1] == 'I' && (data[2] == 42 || data[2] == 43) && data[3] == 0) ||
           (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && (data[3] == 42 || data[3] == 43));
}

namespace {

TNkDIB Decode(ClientFile& file, long long maxPixels, Metadata* meta) {
    // The first page is the one libtiff opens on; "m": no mapping (the procedures above
    // read what is asked for).
    TiffPtr tiff = Open(file, "rm");
    if (!tiff) Fail(file, "not a TIFF file");
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0) {
        Fail(file, "no picture size");
    }
    // Tested before the image is allocated, so a header claiming a huge picture costs no pixel
    // memory.
    if (static_cast<long long>(width) * height > maxPixels) throw TooLargeError();
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
    if (meta) {
        uint32_t count = 0;
        void* block = nullptr;
        if (TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &count, &block) && block) {
            // The block belongs to the TIFF handle, which closes when this function ends, hence
            // the copy. An absent tag leaves the caller's field as it was.
            meta->icc.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + count);
        }
        if (TIFFGetField(tiff.get(), TIFFTAG_XMLPACKET, &count, &block) && block) {
            meta->xmp.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + count);
        }
    }
    TNkDIB image = TNkDIB::Make24(int(width), int(height), true);
    Layout layout;
    const bool ok = ReadLayout(tiff.get(), layout) ? ReadStrips(tiff.get(), layout, image)
                                                    : ReadRgba(tiff.get(), image, file);
    if (!ok) Fail(file, "cannot read the picture");
    // Both readers keep the file's row order, so this is the one place where the orientation tag
    // takes effect.
    return Oriented(image, orientation);
}

}  // namespace

TNkDIB DecodeTiff(const uint8_t* data, size_t size, long long maxPixels, Metadata* meta) {
    ClientFile file;
    file.data = data;
    file.size = size;
    return Decode(file, maxPixels, meta);
}

// The whole file is built in memory first, because libtiff seeks back while writing and the sink
// is only given bytes in order. On failure the exception comes before anything reaches the sink.
void EncodeTiff(const TNkDIB& source, ByteSink& sink, Metadata* meta) {
    TNkDIB converted;
    const TNkDIB* image = &As24Bit(source, converted);
    std::vector<uint8_t> bytes;
    ClientFile file;
    file.out = &bytes;
    {
        TiffPtr tiff = Open(file, "w");
        if (!tiff) Fail(file, "cannot start the file");
        TIFF* t = tiff.get();
        const int width = image->Width(), height = image->Height();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(height));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        // The predictor tag belongs to the codec, so it can be set only after the compression has
        // been chosen.
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        // The default is worked out from the row size, so width, depth and samples per pixel must
        // be set before this.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
        if (meta && !meta->icc.empty()) {
            TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(meta->icc.size()), meta->icc.data());
        }
        if (meta && !meta->xmp.empty()) {
            TIFFSetField(t, TIFFTAG_XMLPACKET, uint32_t(meta->xmp.size()), meta->xmp.data());
        }
        std::vector<uint8_t> row(3 * size_t(width));
        for (int y = 0; y < height; ++y) {
            const uint8_t* bgr = image->Row(y);
            for (int x = 0; x < width; ++x) {
                // Image rows are stored blue first, while TIFF's RGB wants red first, so the outer
                // two bytes change places.
                row[3 * x] = bgr[3 * x + 2];
                row[3 * x + 1] = bgr[3 * x + 1];
                row[3 * x + 2] = bgr[3 * x];
            }
            if (TIFFWriteScanline(t, row.data(), uint32_t(y), 0) < 0) Fail(file, "cannot write the picture");
        }
        if (!TIFFWriteDirectory(t)) Fail(file, "cannot write the picture");
    }
    // The block above has closed the handle, and closing returns no status. A write that failed
    // during it shows only as a recorded message, so this test has to come before the bytes are
    // handed over.
    if (!file.error.empty()) Fail(file, "");
    sink.Write(bytes.data(), bytes.size());
}

namespace {

// A stream (standard input, which cannot seek) whole at once, bounded by the stream's
// own limit; the library reads it from memory.
TNkDIB ReadEntry(ByteStream& in, const ReadOptions& options) {
    const std::vector<uint8_t> bytes = ReadWhole(in);
    return DecodeTiff(bytes.data(), bytes.size(), options.maxPixels, options.meta);
}
// A named file is read where libtiff seeks: the directory and the strips it needs.
TNkDIB LoadEntry(const std::string& path, const ReadOptions& options) {
    // Held until Decode has returned, since ReadProc uses the bare descriptor throughout.
    const UniqueFd fd = OpenRegularFile(path);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        throw LumoraError(ErrorKind::ReadFailed, "ストリームからの読み込みエラー", {.systemError = errno});
    }
    ClientFile file;
    file.fd = fd.get();
    file.size = uint64_t(st.st_size);
    return Decode(file, options.maxPixels, options.meta);
}
// The settings are left unnamed because nothing in them affects the output: compression and
// predictor are fixed in EncodeTiff.
void EncodeEntry(const TNkDIB& image, const EncodeSettings&, Metadata* meta, ByteSink& sink) {
    EncodeTiff(image, sink, meta);
}

}  // namespace

const Codec& TiffCodec() {
    // Built on the first call and shared afterwards, so the returned reference stays valid for
    // callers that keep it. The null ends the list of extensions.
    static const Codec codec{ImageFormat::Tiff, "TIFF", {"tif", "tiff", nullptr},
                             LooksLikeTiff, ReadEntry, LoadEntry, EncodeEntry};
    return codec;
}

}  // namespace lumora
