// SPDX-License-Identifier: MIT
#include "image/jpeg.h"

#include <unistd.h>

// jpeglib.h needs FILE and size_t declared first.
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace lumora {
namespace {

// libjpeg-turbo converts to and from B,G,R itself, which saves a swap pass over the image.
#ifdef JCS_EXTENSIONS
constexpr J_COLOR_SPACE kBgr = JCS_EXT_BGR;
constexpr bool kLibrarySwaps = true;
#else
constexpr J_COLOR_SPACE kBgr = JCS_RGB;
constexpr bool kLibrarySwaps = false;
#endif

void SwapRedBlue(uint8_t* row, int width) {
    for (int x = 0; x < width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
}

enum class Failure { None, Library, TooManyScans, TooMuchWork, LongHeader, Read, Source, Sink };

// A warning libjpeg decoded past, each message number once.
constexpr int kMaxWarnings = 8;
struct WarningSlot {
    int code;
    char text[JMSG_LENGTH_MAX];
};

// libjpeg longjmps out of its own frames on error. Everything that lies between the jump
// target and libjpeg (the step functions below, the callbacks, these structs) holds only
// trivially destructible data, since the jump runs no destructors; the C++ exception is
// thrown only after the step has returned.
struct ErrorState {
    jpeg_error_mgr pub;  // first member: libjpeg hands back a pointer to it
    std::jmp_buf jump;
    Failure failure;
    int systemError;  // errno of a failed read
    WarningSlot warnings[kMaxWarnings];
    int warningCount;
};

[[noreturn]] void JumpOut(j_common_ptr cinfo, Failure failure) {
    auto* err = reinterpret_cast<ErrorState*>(cinfo->err);
    err->failure = failure;
    std::longjmp(err->jump, 1);
}

void OnError(j_common_ptr cinfo) { JumpOut(cinfo, Failure::Library); }
void IgnoreOutput(j_common_ptr) {}

// Warnings (level -1: corrupt data, an early end) are kept in libjpeg's own words for
// the caller; decoding goes on as libjpeg sees fit. Trace messages are dropped.
void KeepWarning(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    auto* err = reinterpret_cast<ErrorState*>(cinfo->err);
    ++err->pub.num_warnings;
    for (int i = 0; i < err->warningCount; ++i) {
        const int kept = err->warnings[i].code;
        if (kept == err->pub.msg_code) return;
        // After an early end the decoder meets the end marker put in its place: the
        // same damage, told once.
        if (kept == JWRN_JPEG_EOF && err->pub.msg_code == JWRN_HIT_MARKER) return;
    }
    if (err->warningCount == kMaxWarnings) return;
    WarningSlot& slot = err->warnings[err->warningCount++];
    slot.code = err->pub.msg_code;
    err->pub.format_message(cinfo, slot.text);
}

void InitErrors(ErrorState& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    err.pub.emit_message = KeepWarning;
    err.pub.output_message = IgnoreOutput;
    err.failure = Failure::None;
    err.systemError = 0;
    err.warningCount = 0;
}

[[noreturn]] void ThrowFailure(const ErrorState& err) {
    switch (err.failure) {
        case Failure::TooManyScans:
            throw LumoraError(ErrorKind::JpegTooManyScans, kTooManyScansMessage);
        case Failure::TooMuchWork: throw LumoraError(ErrorKind::JpegTooMuchWork, kTooMuchWorkMessage);
        case Failure::LongHeader:
            throw LumoraError(ErrorKind::JpegLongHeader, kLongHeaderMessage);
        case Failure::Read:
            throw LumoraError(ErrorKind::ReadFailed, "ストリームからの読み込みエラー",
                              {.systemError = err.systemError});
        default: break;
    }
    // Past the memory cap libjpeg asks for a backing store, which this build never has.
    if (err.pub.msg_code == JERR_NO_BACKING_STORE) {
        throw LumoraError(ErrorKind::JpegTooMuchMemory, kTooMuchMemoryMessage);
    }
    // libjpeg's own words for the number, for front ends that show more than the number.
    char words[JMSG_LENGTH_MAX] = {};
    jpeg_common_struct common{};
    common.err = const_cast<jpeg_error_mgr*>(&err.pub);
    err.pub.format_message(&common, words);
    throw LumoraError(ErrorKind::Codec, "JPEG エラー #" + std::to_string(err.pub.msg_code),
                      {.subject = "JPEG", .text = words, .number = err.pub.msg_code});
}

// ---- decoding ----

constexpr size_t kInputChunk = 64 * 1024;
constexpr size_t kReadAfterSeek = 512;  // enough for the next segment's header
constexpr size_t kMaxSegment = 65533;  // a marker segment's payload at most

// Work is counted in block visits: a scan costs, for each block of each of its
// components, a fixed step (kBlockStep, what visiting a block costs even when its data
// are empty) plus one per coefficient in its spectral range. A full pass is every block
// of every component with all 64 coefficients.
constexpr uint64_t kBlockStep = 16;

struct Decoder {
    jpeg_decompress_struct cinfo;
    ErrorState err;
    jpeg_progress_mgr progress;
    // Input: a memory block, or a file or stream read in chunks.
    jpeg_source_mgr fileSource;
    const uint8_t* data;
    size_t size;
    int fd;
    ByteStream* stream;
    std::exception_ptr* streamError;  // the stream's own error, past libjpeg's frames
    JOCTET* chunk;
    size_t readSize;  // grows back to kInputChunk after a seek
    bool readAny;
    // Bytes read before the picture data; bounded while the header is read.
    bool inHeader;
    uint64_t headerBytes;
    // The scans' work so far and its limit.
    int scansCounted;
    uint64_t work;
    uint64_t workLimit;
    // The first EXIF APP1 payload.
    uint8_t* exif;
    size_t exifSize;
    // Only when the metadata is wanted: the first XMP APP1 payload and the ICC profile's
    // APP2 chunks by sequence number (1..count), each taken once.
    bool wantMetadata;
    uint8_t* xmp;
    size_t xmpSize;
    int iccCount;
    uint8_t* iccChunk[256];
    size_t iccChunkSize[256];
};

Decoder& DecoderOf(j_decompress_ptr cinfo) { return *static_cast<Decoder*>(cinfo->client_data); }

uint64_t BlocksOf(const jpeg_component_info& c) {
    return uint64_t(c.width_in_blocks) * c.height_in_blocks;
}

uint64_t WorkLimit(const jpeg_decompress_struct& cinfo) {
    uint64_t blocks = 0;
    for (int i = 0; i < cinfo.num_components; ++i) blocks += BlocksOf(cinfo.comp_info[i]);
    const uint64_t budget = std::max(kJpegWorkPasses * kJpegWorkBlocks, kJpegWorkPassesLarge * blocks);
    return std::min(kJpegWorkPasses * blocks, budget) * (kBlockStep + DCTSIZE2);
}

// Called before every row of input: a new scan number means a new scan header was read,
// so its cost is added before any of its data is decoded.
void OnProgress(j_common_ptr common) {
    if (!common->is_decompressor) return;
    const auto cinfo = reinterpret_cast<j_decompress_ptr>(common);
    Decoder& d = DecoderOf(cinfo);
    if (cinfo->input_scan_number > kMaxJpegScans) JumpOut(common, Failure::TooManyScans);
    if (cinfo->input_scan_number <= d.scansCounted || cinfo->comps_in_scan <= 0) return;
    d.scansCounted = cinfo->input_scan_number;
    const uint64_t coefficients = uint64_t(std::max(0, cinfo->Se - cinfo->Ss + 1));
    for (int i = 0; i < cinfo->comps_in_scan; ++i) {
        d.work += BlocksOf(*cinfo->cur_comp_info[i]) * (kBlockStep + coefficients);
    }
    if (d.work > d.workLimit) JumpOut(common, Failure::TooMuchWork);
}

// A file source like libjpeg's stdio one, on a descriptor: an empty file is its error
// #42, an early end becomes an EOI marker with a warning, and skipped segments are
// seeked over, so padding is never read (after a seek only a little is read, in case
// the next segment is skipped too).
void InitFileSource(j_decompress_ptr) {}
void TermFileSource(j_decompress_ptr) {}

// A stream's read; false when it threw (the exception is kept).
bool StreamRead(Decoder& d, ssize_t* n) {
    try {
        *n = ssize_t(d.stream->Read(d.chunk, d.readSize));
        return true;
    } catch (...) {
        *d.streamError = std::current_exception();
        return false;
    }
}

boolean FillFileBuffer(j_decompress_ptr cinfo) {
    Decoder& d = DecoderOf(cinfo);
    ssize_t n;
    if (d.stream) {
        if (!StreamRead(d, &n)) JumpOut(reinterpret_cast<j_common_ptr>(cinfo), Failure::Source);
    } else {
        do {
            n = ::read(d.fd, d.chunk, d.readSize);
        } while (n < 0 && errno == EINTR);
    }
    if (n < 0) {
        d.err.systemError = errno;
        JumpOut(reinterpret_cast<j_common_ptr>(cinfo), Failure::Read);
    }
    // Bytes that are not marker segments (a stream of zeros after the start marker) are
    // scanned through for the next marker: bounded, so such a stream fails at once.
    if (d.inHeader && (d.headerBytes += uint64_t(n)) > kMaxJpegHeaderBytes) {
        JumpOut(reinterpret_cast<j_common_ptr>(cinfo), Failure::LongHeader);
    }
    if (n == 0) {
        if (!d.readAny) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        d.chunk[0] = 0xFF;
        d.chunk[1] = JPEG_EOI;
        n = 2;
    }
    d.readAny = true;
    d.readSize = std::min(2 * d.readSize, kInputChunk);
    d.fileSource.next_input_byte = d.chunk;
    d.fileSource.bytes_in_buffer = size_t(n);
    return TRUE;
}

void SkipFileData(j_decompress_ptr cinfo, long count) {
    Decoder& d = DecoderOf(cinfo);
    if (count <= 0) return;
    if (size_t(count) <= d.fileSource.bytes_in_buffer) {
        d.fileSource.next_input_byte += count;
        d.fileSource.bytes_in_buffer -= size_t(count);
        return;
    }
    const off_t beyond = off_t(size_t(count) - d.fileSource.bytes_in_buffer);
    d.fileSource.bytes_in_buffer = 0;
    if (d.stream) {
        // A stream cannot seek: what is skipped is read (and counted as any other read).
        for (off_t left = beyond; left > 0;) {
            FillFileBuffer(cinfo);
            const size_t take = size_t(std::min<off_t>(left, off_t(d.fileSource.bytes_in_buffer)));
            d.fileSource.next_input_byte += take;
            d.fileSource.bytes_in_buffer -= take;
            left -= off_t(take);
        }
        return;
    }
    if (::lseek(d.fd, beyond, SEEK_CUR) < 0) {
        d.err.systemError = errno;
        JumpOut(reinterpret_cast<j_common_ptr>(cinfo), Failure::Read);
    }
    // A file of many skipped segments is read only around their headers.
    d.readSize = kReadAfterSeek;
}

// Copies n bytes from the source; neither source ever suspends.
void ReadSourceBytes(j_decompress_ptr cinfo, uint8_t* out, size_t n) {
    jpeg_source_mgr* src = cinfo->src;
    while (n > 0) {
        if (src->bytes_in_buffer == 0 && !src->fill_input_buffer(cinfo)) {
            ERREXIT(cinfo, JERR_CANT_SUSPEND);
        }
        const size_t take = std::min(n, src->bytes_in_buffer);
        std::memcpy(out, src->next_input_byte, take);
        src->next_input_byte += take;
        src->bytes_in_buffer -= take;
        out += take;
        n -= take;
    }
}

constexpr char kXmpHeader[] = "http://ns.adobe.com/xap/1.0/";  // with its NUL: 29 bytes
constexpr size_t kXmpHeaderSize = sizeof kXmpHeader;
constexpr char kIccHeader[] = "ICC_PROFILE";  // with its NUL, then sequence and count
constexpr size_t kIccHeaderSize = sizeof kIccHeader + 2;

// Keeps the payload of the first APP1 segment that is EXIF (and, when metadata is
// wanted, of the first that is XMP) and skips every other, so a file of many large APP1
// segments costs no memory.
boolean ReadApp1(j_decompress_ptr cinfo) {
    Decoder& d = DecoderOf(cinfo);
    uint8_t field[2];
    ReadSourceBytes(cinfo, field, 2);
    const long length = long(field[0] << 8 | field[1]) - 2;
    if (length <= 0) return TRUE;
    long done = 0;
    uint8_t head[kXmpHeaderSize];
    if (length >= 6 && (d.exifSize == 0 || (d.wantMetadata && d.xmpSize == 0))) {
        ReadSourceBytes(cinfo, head, 6);
        done = 6;
        if (std::memcmp(head, "Exif\0\0", 6) == 0) {
            if (d.exifSize == 0) {
                std::memcpy(d.exif, head, 6);
                ReadSourceBytes(cinfo, d.exif + 6, size_t(length - 6));
                d.exifSize = size_t(length);
                return TRUE;
            }
        } else if (d.wantMetadata && d.xmpSize == 0 && length > long(kXmpHeaderSize) &&
                   std::memcmp(head, kXmpHeader, 6) == 0) {
            ReadSourceBytes(cinfo, head + 6, kXmpHeaderSize - 6);
            done = long(kXmpHeaderSize);
            if (std::memcmp(head, kXmpHeader, kXmpHeaderSize) == 0) {
                d.xmpSize = size_t(length) - kXmpHeaderSize;
                ReadSourceBytes(cinfo, d.xmp, d.xmpSize);
                return TRUE;
            }
        }
    }
    cinfo->src->skip_input_data(cinfo, length - done);
    return TRUE;
}

// ICC profile chunks (APP2 "ICC_PROFILE\0", sequence 1..count, count): each sequence
// number is kept once, so repeated chunks cost no memory; the whole is at most 255
// segments. Memory comes from malloc (freed by the caller's guard): nothing here may
// throw, and a failed allocation only loses the profile.
boolean ReadApp2(j_decompress_ptr cinfo) {
    Decoder& d = DecoderOf(cinfo);
    uint8_t field[2];
    ReadSourceBytes(cinfo, field, 2);
    const long length = long(field[0] << 8 | field[1]) - 2;
    if (length <= 0) return TRUE;
    long done = 0;
    if (length > long(kIccHeaderSize)) {
        uint8_t head[kIccHeaderSize];
        ReadSourceBytes(cinfo, head, kIccHeaderSize);
        done = long(kIccHeaderSize);
        const int seq = head[kIccHeaderSize - 2], count = head[kIccHeaderSize - 1];
        if (std::memcmp(head, kIccHeader, sizeof kIccHeader) == 0 && seq >= 1 && seq <= count &&
            (d.iccCount == 0 || d.iccCount == count) && d.iccChunk[seq] == nullptr) {
            const size_t size = size_t(length) - kIccHeaderSize;
            d.iccChunk[seq] = static_cast<uint8_t*>(std::malloc(size));
            if (d.iccChunk[seq] != nullptr) {
                d.iccCount = count;
                d.iccChunkSize[seq] = size;
                ReadSourceBytes(cinfo, d.iccChunk[seq], size);
                return TRUE;
            }
        }
    }
    cinfo->src->skip_input_data(cinfo, length - done);
    return TRUE;
}

// Destroying a zeroed or half-created object is safe, so this runs on every path.
struct DecoderGuard {
    Decoder& d;
    ~DecoderGuard() {
        jpeg_destroy_decompress(&d.cinfo);
        for (uint8_t* chunk : d.iccChunk) std::free(chunk);
    }
};

// The blocks the marker processors kept, into `meta`.
void CollectMetadata(const Decoder& d, Metadata& meta) {
    if (d.exifSize > 0) meta.exif = ExifBlock(d.exif, d.exifSize);
    if (d.xmpSize > 0) meta.xmp.assign(d.xmp, d.xmp + d.xmpSize);
    if (d.iccCount > 0) {
        size_t total = 0;
        for (int seq = 1; seq <= d.iccCount; ++seq) {
            if (d.iccChunk[seq] == nullptr) {
                meta.warnings.push_back("colour profile is incomplete; not kept");
                return;
            }
            total += d.iccChunkSize[seq];
        }
        meta.icc.reserve(total);
        for (int seq = 1; seq <= d.iccCount; ++seq) {
            meta.icc.insert(meta.icc.end(), d.iccChunk[seq], d.iccChunk[seq] + d.iccChunkSize[seq]);
        }
    }
}

bool ReadHeader(Decoder& d) {
    if (setjmp(d.err.jump)) return false;
    jpeg_create_decompress(&d.cinfo);
    d.cinfo.client_data = &d;
    d.progress.progress_monitor = OnProgress;
    d.cinfo.progress = &d.progress;
    if (d.fd >= 0 || d.stream) {
        d.fileSource.init_source = InitFileSource;
        d.fileSource.fill_input_buffer = FillFileBuffer;
        d.fileSource.skip_input_data = SkipFileData;
        d.fileSource.resync_to_restart = jpeg_resync_to_restart;
        d.fileSource.term_source = TermFileSource;
        d.cinfo.src = &d.fileSource;
    } else {
        jpeg_mem_src(&d.cinfo, d.data, static_cast<unsigned long>(d.size));
    }
    jpeg_set_marker_processor(&d.cinfo, JPEG_APP0 + 1, ReadApp1);
    d.inHeader = true;
    if (d.wantMetadata) jpeg_set_marker_processor(&d.cinfo, JPEG_APP0 + 2, ReadApp2);
    jpeg_read_header(&d.cinfo, TRUE);
    d.inHeader = false;
    return true;
}

bool StartDecompress(Decoder& d) {
    if (setjmp(d.err.jump)) return false;
    jpeg_start_decompress(&d.cinfo);
    return true;
}

bool ReadRows(Decoder& d, JSAMPARRAY rows, JDIMENSION count) {
    if (setjmp(d.err.jump)) return false;
    JDIMENSION done = 0;
    while (done < count) {
        const JDIMENSION got = jpeg_read_scanlines(&d.cinfo, rows + done, count - done);
        // Neither source suspends; guard against a loop that makes no progress.
        if (got == 0) ERREXIT(&d.cinfo, JERR_CANT_SUSPEND);
        done += got;
    }
    return true;
}

void MirrorRow(uint8_t* row, int width) {
    for (int a = 0, b = width - 1; a < b; ++a, --b) {
        std::swap(row[3 * a], row[3 * b]);
        std::swap(row[3 * a + 1], row[3 * b + 1]);
        std::swap(row[3 * a + 2], row[3 * b + 2]);
    }
}

// Inverted (Adobe-style) CMYK as libjpeg hands it out: 255 means no ink, so each channel
// is the colour value times the key, rounded. In place: B,G,R lands at or before the
// C,M,Y,K it comes from.
void CmykToBgr(uint8_t* row, int width) {
    for (int x = 0; x < width; ++x) {
        const uint8_t* s = row + 4 * x;
        const unsigned c = s[0], m = s[1], y = s[2], k = s[3];
        uint8_t* d = row + 3 * x;
        d[0] = static_cast<uint8_t>((y * k + 127) / 255);
        d[1] = static_cast<uint8_t>((m * k + 127) / 255);
        d[2] = static_cast<uint8_t>((c * k + 127) / 255);
    }
}

constexpr int kStrip = 64;  // rows decoded at a time when they cannot go straight in

// Stored pixel (c, r) of a sw x sh picture goes to (x, y) of the upright sh x sw image:
// 5: (r, c), 6: (sh-1-r, c), 7: (sh-1-r, sw-1-c), 8: (r, sw-1-c).
// Writes run upwards in memory as 4-byte stores whose spare byte the next pixel
// overwrites; the last pixel of each run is stored in 3 bytes. Reads may touch one byte
// past a strip row, so the strip has 4 bytes of slack at its end.
void PlaceTransposed(uint8_t* bits, size_t stride, int orientation, const JSAMPROW* rows,
                     int r0, int n, int sw, int sh) {
    const bool reverseX = orientation == 6 || orientation == 7;
    const bool reverseY = orientation == 7 || orientation == 8;
    const int xFirst = reverseX ? sh - r0 - n : r0;
    JSAMPROW ordered[kStrip];
    for (int i = 0; i < n; ++i) ordered[i] = rows[reverseX ? n - 1 - i : i];
    for (int c = 0; c < sw; ++c) {
        uint8_t* q = bits + stride * static_cast<size_t>(reverseY ? sw - 1 - c : c) + 3 * xFirst;
        const size_t pc = 3 * static_cast<size_t>(c);
        int i = 0;
        for (; i + 1 < n; ++i) std::memcpy(q + 3 * i, ordered[i] + pc, 4);
        std::memcpy(q + 3 * i, ordered[i] + pc, 3);
    }
}

}  // namespace

int ExifOrientation(const uint8_t* payload, size_t size) {
    if (payload == nullptr || size < 6 + 8 || std::memcmp(payload, "Exif\0\0", 6) != 0) return 1;
    const uint8_t* tiff = payload + 6;
    const uint64_t n = size - 6;
    bool little;
    if (tiff[0] == 'I' && tiff[1] == 'I') {
        little = true;
    } else if (tiff[0] == 'M' && tiff[1] == 'M') {
        little = false;
    } else {
        return 1;
    }
    // Callers check that off + 2 (or + 4) <= n first.
    auto u16 = [&](uint64_t off) -> uint32_t {
        return little ? tiff[off] | tiff[off + 1] << 8 : tiff[off] << 8 | tiff[off + 1];
    };
    auto u32 = [&](uint64_t off) -> uint32_t {
        return little ? u16(off) | u16(off + 2) << 16 : u16(off) << 16 | u16(off + 2);
    };
    if (u16(2) != 42) return 1;
    const uint64_t ifd = u32(4);
    if (ifd + 2 > n) return 1;
    const uint32_t count = u16(ifd);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry = ifd + 2 + 12ull * i;
        if (entry + 12 > n) return 1;
        if (u16(entry) != 0x0112) continue;
        // One SHORT, stored in the first two bytes of the value field.
        if (u16(entry + 2) != 3 || u32(entry + 4) == 0) return 1;
        const uint32_t value = u16(entry + 8);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

namespace {

// Decodes from the source set up in d (memory, file or stream); with `meta`, collects
// the profile, EXIF and XMP as well.
TNkDIB Decode(Decoder& d, long long maxPixels, std::vector<JpegWarning>* warnings, Metadata* meta) {
    std::vector<uint8_t> exif(kMaxSegment);
    d.exif = exif.data();
    std::vector<uint8_t> xmp(meta ? kMaxSegment : 0);
    d.xmp = xmp.data();
    d.wantMetadata = meta != nullptr;
    InitErrors(d.err);
    d.cinfo.err = &d.err.pub;
    DecoderGuard guard{d};

    auto fail = [&]() {
        if (d.err.failure == Failure::Source && *d.streamError) std::rethrow_exception(*d.streamError);
        ThrowFailure(d.err);
    };
    if (!ReadHeader(d)) fail();
    const long long pixels = static_cast<long long>(d.cinfo.image_width) * d.cinfo.image_height;
    if (pixels > maxPixels) throw TooLargeError();
    // libjpeg's own memory (the whole coefficient array of a progressive file) and the
    // picture together stay within the budget; the picture is at most 768 MiB.
    const long long pictureBytes = 3 * pixels + 4LL * d.cinfo.image_height;
    d.cinfo.mem->max_memory_to_use = long(std::max(kJpegMemoryBudget - pictureBytes, 64LL << 20));
    d.workLimit = WorkLimit(d.cinfo);
    const bool cmyk = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
    // Greyscale comes out with R = G = B through the same conversion.
    d.cinfo.out_color_space = cmyk ? JCS_CMYK : kBgr;
    const int orientation = ExifOrientation(d.exif, d.exifSize);
    if (!StartDecompress(d)) fail();

    const int sw = static_cast<int>(d.cinfo.output_width);
    const int sh = static_cast<int>(d.cinfo.output_height);
    const bool transpose = orientation >= 5;
    const bool flipV = orientation == 3 || orientation == 4;
    const bool mirror = orientation == 2 || orientation == 3;
    TNkDIB image = TNkDIB::Make24(transpose ? sh : sw, transpose ? sw : sh, false);
    uint8_t* bits = image.MutBits();
    const size_t stride = image.Stride();
    auto rowOf = [&](int y) { return bits + stride * static_cast<size_t>(y); };

    if (!cmyk && !transpose) {
        // Straight into the image's rows, upside down for a vertical flip.
        std::vector<JSAMPROW> rows(sh);
        for (int y = 0; y < sh; ++y) rows[y] = rowOf(flipV ? sh - 1 - y : y);
        if (!ReadRows(d, rows.data(), static_cast<JDIMENSION>(sh))) fail();
        for (int y = 0; y < sh; ++y) {
            if (!kLibrarySwaps) SwapRedBlue(rows[y], sw);
            if (mirror) MirrorRow(rows[y], sw);
        }
    } else {
        // Through a strip of rows that stays in cache: colour conversion and placing.
        const size_t rowBytes = static_cast<size_t>(sw) * d.cinfo.output_components;
        std::vector<uint8_t> strip(rowBytes * kStrip + 4);
        std::vector<JSAMPROW> rows(kStrip);
        for (int i = 0; i < kStrip; ++i) rows[i] = strip.data() + rowBytes * i;
        for (int r0 = 0; r0 < sh; r0 += kStrip) {
            const int n = std::min(kStrip, sh - r0);
            if (!ReadRows(d, rows.data(), static_cast<JDIMENSION>(n))) fail();
            for (int i = 0; i < n; ++i) {
                if (cmyk) {
                    CmykToBgr(rows[i], sw);
                } else if (!kLibrarySwaps) {
                    SwapRedBlue(rows[i], sw);
                }
            }
            if (transpose) {
                PlaceTransposed(bits, stride, orientation, rows.data(), r0, n, sw, sh);
                continue;
            }
            for (int i = 0; i < n; ++i) {
                const int r = r0 + i;
                uint8_t* out = rowOf(flipV ? sh - 1 - r : r);
                std::memcpy(out, rows[i], 3 * static_cast<size_t>(sw));
                if (mirror) MirrorRow(out, sw);
            }
        }
    }

    // Row padding is never written by the decoder; the buffer may be recycled memory.
    const size_t used = 3 * static_cast<size_t>(image.Width());
    if (stride > used) {
        for (int y = 0; y < image.Height(); ++y) std::memset(rowOf(y) + used, 0, stride - used);
    }
    if (warnings) {
        for (int i = 0; i < d.err.warningCount; ++i) {
            warnings->push_back({d.err.warnings[i].code, d.err.warnings[i].text});
        }
    }
    if (meta) CollectMetadata(d, *meta);
    return image;
}

}  // namespace

TNkDIB DecodeJpeg(const uint8_t* data, size_t size, long long maxPixels, Metadata* meta) {
    Decoder d{};
    d.data = data;
    d.size = size;
    d.fd = -1;
    return Decode(d, maxPixels, nullptr, meta);
}

TNkDIB LoadJpegFile(const std::string& path, long long maxPixels) {
    return LoadJpegFile(path, JpegReadOptions{maxPixels});
}

TNkDIB LoadJpegFile(const std::string& path, const JpegReadOptions& options) {
    const UniqueFd file = OpenRegularFile(path);
    std::vector<JOCTET> chunk(kInputChunk);
    Decoder d{};
    d.fd = file.get();
    d.chunk = chunk.data();
    d.readSize = kInputChunk;
    return Decode(d, options.maxPixels, options.warnings, options.metadata);
}

TNkDIB ReadJpeg(ByteStream& source, const JpegReadOptions& options) {
    std::vector<JOCTET> chunk(kInputChunk);
    std::exception_ptr streamError;
    Decoder d{};
    d.fd = -1;
    d.stream = &source;
    d.streamError = &streamError;
    d.chunk = chunk.data();
    d.readSize = kInputChunk;
    return Decode(d, options.maxPixels, options.warnings, options.metadata);
}

// ---- encoding ----

namespace {

constexpr size_t kOutputChunk = 64 * 1024;

// A marker segment written after the frame's start: its payload, already laid out.
struct Segment {
    int marker;
    const uint8_t* data;
    unsigned size;
};

struct Encoder {
    jpeg_compress_struct cinfo;
    ErrorState err;
    jpeg_destination_mgr dest;
    uint8_t* buffer;
    ByteSink* sink;
    std::exception_ptr* sinkError;
    const Segment* segments;
    size_t segmentCount;
};

struct EncoderGuard {
    Encoder& e;
    ~EncoderGuard() { jpeg_destroy_compress(&e.cinfo); }
};

// The sink may throw; the exception is parked here and rethrown once libjpeg is left.
bool Deliver(Encoder& e, size_t size) {
    try {
        if (size > 0) e.sink->Write(e.buffer, size);
        return true;
    } catch (...) {
        *e.sinkError = std::current_exception();
        return false;
    }
}

void InitDestination(j_compress_ptr cinfo) {
    auto& e = *static_cast<Encoder*>(cinfo->client_data);
    e.dest.next_output_byte = e.buffer;
    e.dest.free_in_buffer = kOutputChunk;
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    auto& e = *static_cast<Encoder*>(cinfo->client_data);
    if (!Deliver(e, kOutputChunk)) JumpOut(reinterpret_cast<j_common_ptr>(cinfo), Failure::Sink);
    e.dest.next_output_byte = e.buffer;
    e.dest.free_in_buffer = kOutputChunk;
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto& e = *static_cast<Encoder*>(cinfo->client_data);
    if (!Deliver(e, kOutputChunk - e.dest.free_in_buffer)) {
        JumpOut(reinterpret_cast<j_common_ptr>(cinfo), Failure::Sink);
    }
}

bool StartCompress(Encoder& e, int width, int height, int quality) {
    if (setjmp(e.err.jump)) return false;
    jpeg_create_compress(&e.cinfo);
    e.cinfo.client_data = &e;
    e.dest.init_destination = InitDestination;
    e.dest.empty_output_buffer = EmptyOutputBuffer;
    e.dest.term_destination = TermDestination;
    e.cinfo.dest = &e.dest;
    e.cinfo.image_width = static_cast<JDIMENSION>(width);
    e.cinfo.image_height = static_cast<JDIMENSION>(height);
    e.cinfo.input_components = 3;
    e.cinfo.in_color_space = kBgr;
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, quality, TRUE);
    jpeg_start_compress(&e.cinfo, TRUE);
    for (size_t i = 0; i < e.segmentCount; ++i) {
        const Segment& s = e.segments[i];
        jpeg_write_marker(&e.cinfo, s.marker, s.data, s.size);
    }
    return true;
}

// The metadata's segments: EXIF and XMP in APP1, the profile in APP2 chunks. A block
// too large for its segment is left out with a warning.
std::vector<std::vector<uint8_t>> MetadataSegments(Metadata& meta, std::vector<Segment>& out) {
    std::vector<std::vector<uint8_t>> payloads;
    auto add = [&](int marker, const void* head, size_t headSize, const uint8_t* data, size_t size) {
        std::vector<uint8_t> payload(headSize + size);
        std::memcpy(payload.data(), head, headSize);
        if (size > 0) std::memcpy(payload.data() + headSize, data, size);
        payloads.push_back(std::move(payload));
        out.push_back({marker, nullptr, unsigned(headSize + size)});
    };
    if (!meta.exif.empty()) {
        if (6 + meta.exif.size() <= kMaxSegment) {
            add(JPEG_APP0 + 1, "Exif\0\0", 6, meta.exif.data(), meta.exif.size());
        } else {
            meta.warnings.push_back("EXIF data is too large for a JPEG file; not kept");
        }
    }
    if (!meta.xmp.empty()) {
        if (kXmpHeaderSize + meta.xmp.size() <= kMaxSegment) {
            add(JPEG_APP0 + 1, kXmpHeader, kXmpHeaderSize, meta.xmp.data(), meta.xmp.size());
        } else {
            meta.warnings.push_back("XMP data is too large for a JPEG file; not kept");
        }
    }
    if (!meta.icc.empty()) {
        constexpr size_t kChunk = kMaxSegment - kIccHeaderSize;
        const size_t count = (meta.icc.size() + kChunk - 1) / kChunk;
        if (count <= 255) {
            for (size_t i = 0; i < count; ++i) {
                uint8_t head[kIccHeaderSize];
                std::memcpy(head, kIccHeader, sizeof kIccHeader);
                head[kIccHeaderSize - 2] = uint8_t(i + 1);
                head[kIccHeaderSize - 1] = uint8_t(count);
                const size_t at = i * kChunk;
                add(JPEG_APP0 + 2, head, kIccHeaderSize, meta.icc.data() + at,
                    std::min(kChunk, meta.icc.size() - at));
            }
        } else {
            meta.warnings.push_back("colour profile is too large for a JPEG file; not kept");
        }
    }
    for (size_t i = 0; i < out.size(); ++i) out[i].data = payloads[i].data();
    return payloads;
}

bool WriteRows(Encoder& e, JSAMPARRAY rows, JDIMENSION count) {
    if (setjmp(e.err.jump)) return false;
    JDIMENSION done = 0;
    while (done < count) {
        const JDIMENSION put = jpeg_write_scanlines(&e.cinfo, rows + done, count - done);
        if (put == 0) ERREXIT(&e.cinfo, JERR_CANT_SUSPEND);
        done += put;
    }
    return true;
}

bool FinishCompress(Encoder& e) {
    if (setjmp(e.err.jump)) return false;
    jpeg_finish_compress(&e.cinfo);
    return true;
}

}  // namespace

void EncodeJpeg(const TNkDIB& image, int quality, ByteSink& sink, Metadata* meta) {
    // The start-up image is 8-bit; every loaded one is already 24-bit.
    TNkDIB converted;
    const TNkDIB* source = &As24Bit(image, converted);
    const int width = source->Width();
    const int height = source->Height();

    std::vector<uint8_t> buffer(kOutputChunk);
    std::exception_ptr sinkError;
    Encoder e{};
    InitErrors(e.err);
    e.cinfo.err = &e.err.pub;
    e.buffer = buffer.data();
    e.sink = &sink;
    e.sinkError = &sinkError;
    std::vector<Segment> segments;
    const std::vector<std::vector<uint8_t>> payloads =
        meta ? MetadataSegments(*meta, segments) : std::vector<std::vector<uint8_t>>{};
    e.segments = segments.data();
    e.segmentCount = segments.size();
    EncoderGuard guard{e};

    auto fail = [&]() {
        if (e.err.failure == Failure::Sink && sinkError) std::rethrow_exception(sinkError);
        ThrowFailure(e.err);
    };

    if (!StartCompress(e, width, height, std::clamp(quality, 1, 100))) fail();
    if (kLibrarySwaps) {
        // libjpeg only reads the rows; its interface is not const-correct.
        std::vector<JSAMPROW> rows(height);
        for (int y = 0; y < height; ++y) rows[y] = const_cast<uint8_t*>(source->Row(y));
        if (!WriteRows(e, rows.data(), static_cast<JDIMENSION>(height))) fail();
    } else {
        std::vector<uint8_t> row(3 * static_cast<size_t>(width));
        JSAMPROW pointer = row.data();
        for (int y = 0; y < height; ++y) {
            std::memcpy(row.data(), source->Row(y), row.size());
            SwapRedBlue(row.data(), width);
            if (!WriteRows(e, &pointer, 1)) fail();
        }
    }
    if (!FinishCompress(e)) fail();
}

void SaveJpegFile(const TNkDIB& image, int quality, const std::string& path) {
    AtomicFileSink sink(path);
    EncodeJpeg(image, quality, sink);
    sink.Commit();
}

}  // namespace lumora
