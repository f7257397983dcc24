// SPDX-License-Identifier: MIT
// The EXIF and XMP edits go through exiv2: a well-kept parser for blocks that come from
// untrusted files, rather than our own IFD code.
#include "image/metadata.h"

#include <exception>
#include <mutex>
#include <string>

#ifdef LUMORA_HAVE_EXIV2
#include <exiv2/exiv2.hpp>
#endif

namespace lumora {

#ifdef LUMORA_HAVE_EXIV2
namespace {

void Quieten() {
    // exiv2 logs every oddity to stderr; a dropped block gets one warning of ours instead.
    static std::once_flag once;
    // If several threads arrive together, the others wait here until the setup has finished.
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

// Sets `key` to `value` only when the block already has it.
void Replace(Exiv2::ExifData& data, const char* key, uint32_t value) {
    // Indexing with a missing key would create the entry, hence the lookup first.
    if (data.findKey(Exiv2::ExifKey(key)) != data.end()) data[key] = value;
}

// Decodes, edits and encodes again. `exif` is overwritten only at the end; on false FitMetadata
// clears it.
bool FitExif(std::vector<uint8_t>& exif, int width, int height) {
    Exiv2::ExifData data;
    // FitMetadata has already dropped blocks over kMaxExifBytes, so the cast to 32 bits loses
    // nothing.
    const Exiv2::ByteOrder order = Exiv2::ExifParser::decode(data, exif.data(), uint32_t(exif.size()));
    if (data.empty() || order == Exiv2::invalidByteOrder) return false;
    // The old thumbnail shows the unedited picture; IFD1 goes whole.
    Exiv2::ExifThumb(data).erase();
    // erase returns the entry after the removed one, so the iterator advances by itself only when
    // the entry stays.
    for (auto it = data.begin(); it != data.end();) {
        it = it->groupName() == "Thumbnail" ? data.erase(it) : std::next(it);
    }
    // Assigning by key adds the tag when it is absent, unlike Replace below. The integer's width
    // picks the EXIF type: 16 bits make a SHORT, 32 bits a LONG.
    data["Exif.Image.Orientation"] = uint16_t(1);
    data["Exif.Photo.PixelXDimension"] = uint32_t(width);
    data["Exif.Photo.PixelYDimension"] = uint32_t(height);
    Replace(data, "Exif.Image.ImageWidth", uint32_t(width));
    Replace(data, "Exif.Image.ImageLength", uint32_t(height));
    Exiv2::Blob blob;
    // Written in the byte order it was read in, so an "MM" block stays "MM".
    Exiv2::ExifParser::encode(blob, order, data);
    if (blob.size() < 8) return false;
    exif.assign(blob.begin(), blob.end());
    return true;
}

bool FitXmp(std::vector<uint8_t>& xmp, int width, int height) {
    Exiv2::XmpData data;
    const std::string packet(xmp.begin(), xmp.end());
    if (Exiv2::XmpParser::decode(data, packet) != 0) return false;
    bool changed = false;
    auto set = [&](const char* key, const std::string& value) {
        auto found = data.findKey(Exiv2::XmpKey(key));
        // A missing property is not added, and one that is already right does not count as a
        // change, so it alone causes no rewrite.
        if (found == data.end() || found->toString() == value) return;
        found->setValue(value);
        changed = true;
    };
    set("Xmp.tiff.Orientation", "1");
    set("Xmp.exif.PixelXDimension", std::to_string(width));
    set("Xmp.exif.PixelYDimension", std::to_string(height));
    set("Xmp.tiff.ImageWidth", std::to_string(width));
    set("Xmp.tiff.ImageLength", std::to_string(height));
    // XMP's own thumbnails show the old picture too.
    for (auto it = data.begin(); it != data.end();) {
        // rfind with position 0 tests for a prefix, so the keys of nested thumbnail entries match
        // as well.
        if (it->key().rfind("Xmp.xmp.Thumbnails", 0) == 0) {
            it = data.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    // An untouched packet is kept byte for byte.
    if (!changed) return true;
    std::string out;
    // Encoding goes into a separate string, so a failure leaves `xmp` as it was.
    if (Exiv2::XmpParser::encode(out, data, Exiv2::XmpParser::useCompactFormat) != 0) return false;
    xmp.assign(out.begin(), out.end());
    return true;
}

}  // namespace
#endif

void FitMetadata(Metadata& meta, int width, int height) {
    // The limit itself is allowed: EXIF of 1048576 bytes stays, one byte more is dropped.
    auto bound = [&](std::vector<uint8_t>& block, size_t limit, const char* what) {
        if (block.size() <= limit) return;
        block.clear();
        meta.warnings.push_back(std::string(what) + " is too large; not kept");
    };
    bound(meta.icc, kMaxIccBytes, "colour profile");
    bound(meta.exif, kMaxExifBytes, "EXIF data");
    bound(meta.xmp, kMaxXmpBytes, "XMP data");
    // A profile dropped for its size is empty by now and gets no second warning.
    if (!meta.icc.empty() && !LooksLikeIcc(meta.icc.data(), meta.icc.size())) {
        meta.icc.clear();
        meta.warnings.push_back("colour profile is malformed; not kept");
    }
#ifdef LUMORA_HAVE_EXIV2
    Quieten();
    // An edit fails by returning false or by throwing, and both end in the same warning. bad_alloc
    // is itself a std::exception, so its handler has to come first; lack of memory says nothing
    // about the block and goes on to the caller.
    auto fit = [&](std::vector<uint8_t>& block, const char* what, auto edit) {
        if (block.empty()) return;
        bool ok = false;
        try {
            ok = edit(block, width, height);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            ok = false;
        }
        if (!ok) {
            block.clear();
            meta.warnings.push_back(std::string(what) + " data is malformed; not kept");
        }
    };
    fit(meta.exif, "EXIF", FitExif);
    fit(meta.xmp, "XMP", FitXmp);
#else
    (void)width;
    (void)height;
    // One warning covers both blocks, and a picture that had neither gets none.
    if (!meta.exif.empty() || !meta.xmp.empty()) {
        meta.exif.clear();
        meta.xmp.clear();
        meta.warnings.push_back("EXIF and XMP not kept (built without exiv2)");
    }
#endif
}

}  // namespace lumora
