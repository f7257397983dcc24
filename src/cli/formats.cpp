// SPDX-License-Identifier: MIT
#include "cli/formats.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "image/error.h"
#include "image/imagefile.h"

namespace lumora {
namespace {

// Reads a picture from a named file, a stream or a buffer, and writes one to a file or a sink,
// with the codec table supplying the code for each format. A read judges the signature first,
// notes the format for the caller, lets that codec decode and turns the result into 24 bits. A
// stream cannot be rewound, so the bytes spent on its signature are replayed in front of the rest.
// Writing needs a codec with an encoder, so a format can be readable and still be refused as
// output.
const Codec& CodecOf(FileFormat format) {
    for (const Codec* codec : AllCodecs()) {
        if (codec->format == format) return *codec;
    }
    throw LumoraError("this format is not in this build");
}

// An unknown codec and one without an encoder both give nullopt, so callers cannot tell the two
// apart.
std::optional<FileFormat> Writable(const Codec* codec) {
    if (!codec || !codec->encode) return std::nullopt;
    return codec->format;
}

ReadOptions OptionsOf(const InputExtras& extras) {
    ReadOptions options;
    options.meta = extras.meta;
    options.jpegWarnings = extras.warnings;
    return options;
}

[[noreturn]] void NotAPicture() { throw LumoraError("not a " + FormatNames() + " picture"); }

}  // namespace

std::optional<FileFormat> FormatOfName(const std::string& path) { return Writable(CodecOfName(path)); }

// Unlike FormatOfName, this also returns formats that can be read but not written.
std::optional<FileFormat> FormatOfContent(const uint8_t* data, size_t size) {
    const Codec* codec = CodecOfContent(data, size);
    if (!codec) return std::nullopt;
    return codec->format;
}

std::optional<FileFormat> FormatOfWord(std::string_view word) { return Writable(CodecOfWord(word)); }

std::string FormatWords() { return CodecWords(true); }

std::string FormatNames() {
    std::string out;
    const std::vector<const Codec*>& codecs = AllCodecs();
    for (size_t i = 0; i < codecs.size(); ++i) {
        // The last name gets " or ", the ones between get a comma: three codecs give "BMP, JPEG or
        // PNG", two give "BMP or JPEG".
        if (i > 0) out += i + 1 == codecs.size() ? " or " : ", ";
        out += codecs[i]->name;
    }
    return out;
}

// The first word of a codec serves as its extension, so the order of words in the table matters.
const char* ExtensionOf(FileFormat format) { return CodecOf(format).words[0]; }

TNkDIB LoadInputFile(const std::string& path, const InputExtras& extras) {
    // The signature first: every format's is within its first kSniffBytes.
    uint8_t head[kSniffBytes];
    size_t got = 0;
    {
        const UniqueFd fd = OpenRegularFile(path);
        // One read may return fewer bytes than asked, so it goes on until the buffer is full or
        // the file ends. A short file leaves the tail of head unset; only the first `got` bytes
        // count.
        while (got < sizeof head) {
            const ssize_t n = ::read(fd.get(), head + got, sizeof head - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw LumoraError(ErrorKind::ReadFailed, "cannot read", {.systemError = errno});
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
    }
    const Codec* codec = CodecOfContent(head, got);
    // Content of no known format: the extension's reader says what is wrong with it.
    if (!codec) codec = CodecOfName(path);
    if (!codec) NotAPicture();
    // Set before decoding, so the caller learns the format even when the decoder throws.
    if (extras.format) *extras.format = codec->format;
    TNkDIB image = LoadWith(*codec, path, OptionsOf(extras));
    image.ConvertTo24();
    return image;
}

void SaveOutputFile(const TNkDIB& image, const std::string& path, const EncodeSettings& settings,
                    Metadata* meta) {
    const std::optional<FileFormat> format = FormatOfName(path);
    if (!format) throw UnsupportedExtension(UpperExtension(path));
    // Made only once the extension is known to be writable. An encoder that throws skips Commit.
    AtomicFileSink sink(path);
    CodecOf(*format).encode(image, settings, meta, sink);
    sink.Commit();
}

size_t InputStream::Read(void* out, size_t size) {
    // With the limit used up, one more byte tells an input of exactly that size from a larger one:
    // at a limit of 10, ten bytes end normally and an eleventh throws.
    if (left_ == 0) {
        char extra;
        if (fd_ >= 0 ? ::read(fd_, &extra, 1) == 1 : in_.read(&extra, 1).gcount() == 1) {
            throw LumoraError("input is larger than any picture this program can hold");
        }
        return 0;
    }
    // Never asks for more than is left, so the subtraction below cannot wrap round.
    size = size_t(std::min<uint64_t>(size, left_));
    size_t got;
    if (fd_ >= 0) {
        ssize_t n;
        do {
            n = ::read(fd_, out, size);
        } while (n < 0 && errno == EINTR);
        if (n < 0) throw LumoraError(std::string("cannot read standard input: ") + std::strerror(errno));
        got = size_t(n);
    } else {
        in_.read(static_cast<char*>(out), std::streamsize(size));
        got = size_t(in_.gcount());
        // Bytes that came before the failure are handed over first; the error waits for a call
        // that gets none.
        if (got == 0 && in_.bad()) throw LumoraError("cannot read standard input");
    }
    left_ -= got;
    return got;
}

namespace {

// The bytes already taken to judge the signature, then the rest of the stream.
class Replay final : public ByteStream {
public:
    // Keeps only the pointer and the reference: both the head and the stream must outlive this
    // object.
    Replay(const uint8_t* head, size_t size, ByteStream& rest) : head_(head), size_(size), rest_(rest) {}
    size_t Read(void* out, size_t size) override {
        if (pos_ == size_) return rest_.Read(out, size);
        // A call never mixes head and stream: with 5 head bytes left, a request for 100 returns 5.
        // Readers must accept short counts.
        const size_t n = std::min(size, size_ - pos_);
        std::memcpy(out, head_ + pos_, n);
        pos_ += n;
        return n;
    }

private:
    const uint8_t* head_;
    size_t size_;
    size_t pos_ = 0;
    ByteStream& rest_;
};

}  // namespace

TNkDIB ReadByContent(ByteStream& in, const InputExtras& extras) {
    uint8_t head[kSniffBytes];
    size_t got = 0;
    while (got < sizeof head) {
        const size_t n = in.Read(head + got, sizeof head - got);
        if (n == 0) break;
        got += n;
    }
    const Codec* codec = CodecOfContent(head, got);
    if (!codec) NotAPicture();
    if (extras.format) *extras.format = codec->format;
    Replay stream(head, got, in);
    TNkDIB image = codec->read(stream, OptionsOf(extras));
    image.ConvertTo24();
    return image;
}

TNkDIB DecodeByContent(const std::vector<uint8_t>& bytes, const InputExtras& extras) {
    const Codec* codec = CodecOfContent(bytes.data(), bytes.size());
    if (!codec) NotAPicture();
    if (extras.format) *extras.format = codec->format;
    TNkDIB image = DecodeWith(*codec, bytes.data(), bytes.size(), OptionsOf(extras));
    image.ConvertTo24();
    return image;
}

void EncodeAs(const TNkDIB& image, FileFormat format, const EncodeSettings& settings, ByteSink& sink,
              Metadata* meta) {
    const Codec& codec = CodecOf(format);
    // Standard output in the input's own format, when that format is read only.
    if (!codec.encode) {
        throw LumoraError(std::string("cannot write ") + codec.name + " pictures; choose another with --format");
    }
    // Finishing the sink is left to the caller, unlike in SaveOutputFile.
    codec.encode(image, settings, meta, sink);
}

}  // namespace lumora
