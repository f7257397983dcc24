// SPDX-License-Identifier: MIT
// The web page's window onto the core: the working picture and its undo snapshot live
// here, in the WebAssembly instance the page's worker owns, and every command of the
// window runs through the same core code (effect table, codecs, shrink, tiles). The
// worker only moves bytes in and out; results come back as small JSON texts.
//
// Every entry point catches what the core throws, allocation failure included, so a
// picture too large for the tab ends in a message and the picture before stays.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "about.h"
#include "effects/effect_table.h"
#include "effects/parallel.h"
#include "effects/tile.h"
#include "image/bmp.h"
#include "image/fileio.h"
#include "image/imagefile.h"
#include "image/jpeg.h"
#include "ui_text.h"

namespace lumora::web {
namespace {

// --- state, as the window holds it -----------------------------------------------

TNkDIB currentDIB;
TNkDIB undoDIB;
bool undoEnabled = false;
std::string currentFileName;
std::string title = ui::kWindowTitle;

// Bytes handed in by the worker (a file) and handed out to it (a saved file, pixels).
std::vector<uint8_t> input;
std::vector<uint8_t> output;
size_t outputSize = 0;  // of the last saved file in `output`
std::string reply;  // the last JSON answer, valid until the next call

// A picture decoded by the browser, filled strip by strip.
std::optional<TNkDIB> building;

// The gallery's picture and region; released when its last tile is done.
struct Gallery {
    TNkDIB picture;
    TileRect region;
    std::optional<int32_t> figures[4];
};
std::optional<Gallery> gallery;

// --- JSON --------------------------------------------------------------------------

void Quote(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

// {"key":"value",...} built in order.
class Json {
public:
    Json& Text(std::string_view key, std::string_view value) {
        Key(key);
        Quote(text_, value);
        return *this;
    }
    Json& Number(std::string_view key, long long value) {
        Key(key);
        text_ += std::to_string(value);
        return *this;
    }
    Json& Bool(std::string_view key, bool value) {
        Key(key);
        text_ += value ? "true" : "false";
        return *this;
    }
    Json& Raw(std::string_view key, std::string_view json) {
        Key(key);
        text_ += json;
        return *this;
    }
    std::string Done() { return text_ + '}'; }

private:
    void Key(std::string_view key) {
        text_ += text_.size() > 1 ? "," : "";
        Quote(text_, key);
        text_ += ':';
    }
    std::string text_ = "{";
};

// What the page shows after every command.
std::string State() {
    return Json()
        .Number("width", currentDIB.Width())
        .Number("height", currentDIB.Height())
        .Bool("undo", undoEnabled)
        .Text("title", title)
        .Text("offered", ui::WithoutExtension(currentFileName))
        .Done();
}

// A command's answer: the state, whether the picture on show must be drawn again, and
// a message in one of the window's two boxes ("message": plain, "error": error box).
const char* Answer(bool redraw, std::string_view box = {}, std::string_view text = {}) {
    Json json;
    json.Raw("state", State()).Bool("redraw", redraw);
    if (!box.empty()) json.Text("box", box).Text("text", text);
    reply = json.Done();
    return reply.c_str();
}

const char* ErrorAnswer(std::string_view message) {
    return Answer(false, "error", ui::ErrorBoxText(message));
}

// Runs a command; whatever it throws ends in the error box with the window's texts.
template <typename Command>
const char* Guarded(Command&& command) {
    try {
        return command();
    } catch (const std::bad_alloc&) {
        return ErrorAnswer(ui::kOutOfMemory);
    } catch (const std::exception& e) {
        return ErrorAnswer(e.what());
    } catch (...) {
        return ErrorAnswer(ui::kUnknownError);
    }
}

void SetTitle() { title = std::string(ui::kTitlePrefix) + currentFileName; }

// Grows a byte vector without throwing; false when the memory is not there.
bool Reserve(std::vector<uint8_t>& bytes, size_t size) {
    try {
        if (bytes.size() < size) {
            bytes.clear();
            bytes.shrink_to_fit();
            bytes.resize(size);
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Rows [y0, y0 + rows) of a 24-bit picture as RGBA into `output`, taking every
// `step`-th row and column (a picture larger than a canvas can hold is shown so, whole
// rows and columns dropped as the window's fit view drops them).
bool RenderRows(const TNkDIB& picture, int y0, int rows, int step = 1) {
    const size_t w = (size_t(picture.Width()) + step - 1) / step;
    if (!Reserve(output, w * size_t(rows) * 4)) return false;
    uint8_t* out = output.data();
    const size_t advance = 3 * size_t(step);
    for (int y = y0; y < y0 + rows; ++y) {
        const uint8_t* bgr = picture.Row(y * step);
        for (size_t x = 0; x < w; ++x, bgr += advance, out += 4) {
            out[0] = bgr[2];
            out[1] = bgr[1];
            out[2] = bgr[0];
            out[3] = 255;
        }
    }
    return true;
}

int ClampToPicture(int v, int size) { return std::clamp(v, 0, size - 1); }

}  // namespace
}  // namespace lumora::web

using namespace lumora;
using namespace lumora::web;

extern "C" {

// Start-up, as the window's: one black 24-bit pixel, its copy as the snapshot. Answers
// the effect table and every text the page shows.
EMSCRIPTEN_KEEPALIVE const char* lw_init() {
    currentDIB = TNkDIB();
    currentDIB.SetWidth(1);
    currentDIB.SetHeight(1);
    currentDIB.ConvertTo24();
    undoDIB = currentDIB;
    undoEnabled = false;
    currentFileName.clear();
    title = ui::kWindowTitle;

    std::string effects = "[";
    for (const EffectEntry& e : EffectTable()) {
        if (effects.size() > 1) effects += ',';
        effects += Json()
                       .Text("id", e.id)
                       .Text("caption", e.caption)
                       .Text("button", e.button)
                       .Number("left", e.left)
                       .Number("top", e.top)
                       .Text("hint", ui::TileHint(e.caption))
                       .Done();
    }
    effects += ']';

    const std::string texts = Json()
                                  .Text("windowTitle", ui::kWindowTitle)
                                  .Text("titlePrefix", ui::kTitlePrefix)
                                  .Text("noClipboardImage", ui::kNoClipboardImage)
                                  .Text("unreadableClipboardImage", ui::kUnreadableClipboardImage)
                                  .Text("clipboardNoAnswer", ui::ErrorBoxText(ui::kClipboardNoAnswer))
                                  .Text("saveCancelled", ui::kSaveCancelled)
                                  .Text("outOfMemory", ui::ErrorBoxText(ui::kOutOfMemory))
                                  .Text("unknownError", ui::ErrorBoxText(ui::kUnknownError))
                                  .Text("copy", ui::kCopyCaption)
                                  .Text("paste", ui::kPasteCaption)
                                  .Text("save", ui::kSaveCaption)
                                  .Text("undo", ui::kUndoCaption)
                                  .Text("open", ui::kOpenCommand)
                                  .Text("gallery", ui::kGalleryCommand)
                                  .Text("keepAspect", ui::kKeepAspectCommand)
                                  .Text("pictureHint", ui::kPictureHint)
                                  .Text("contactHint", ui::kContactHint)
                                  .Text("galleryTitle", ui::kGalleryTitle)
                                  .Text("productLabel", ui::kProductLabel)
                                  .Text("contactLabel", ui::kContactLabel)
                                  .Text("contactAddress", ui::kContactAddress)
                                  .Text("contactLink", ui::ContactLink())
                                  .Text("attribution", ui::kAttribution)
                                  .Text("jpegFilter", ui::kJpegFilter)
                                  .Text("bmpFilter", ui::kBmpFilter)
                                  .Text("qualityTitle", ui::kQualityTitle)
                                  .Text("qualityPrompt", ui::kQualityPrompt)
                                  .Text("qualityOffered", ui::kQualityOffered)
                                  .Text("ok", ui::kOkCaption)
                                  .Text("cancel", ui::kCancelCaption)
                                  .Text("version", kProgramVersion)
                                  .Text("description", kProgramDescription)
                                  .Done();
    reply = Json().Raw("effects", effects).Raw("texts", texts).Raw("state", State()).Done();
    return reply.c_str();
}

// A buffer of `size` bytes for the worker to fill with a file; null when the memory is
// not there.
EMSCRIPTEN_KEEPALIVE uint8_t* lw_input(size_t size) {
    if (!Reserve(input, std::max<size_t>(size, 1))) return nullptr;
    return input.data();
}

EMSCRIPTEN_KEEPALIVE void lw_release_input() {
    input.clear();
    input.shrink_to_fit();
}

// Opening a file of `size` bytes (in the input buffer) named `name`, as a drop: the
// undo button goes off, BMP and JPEG go through the core's readers. Any other extension
// answers "refused" with nothing changed, so the worker may try the browser's decoders
// (lw_rgba_*) before it tells the user (lw_refuse).
EMSCRIPTEN_KEEPALIVE const char* lw_open(const char* name, size_t size) {
    const std::string path = name;
    const ImageFileKind kind = KindOfFile(path);
    if (kind == ImageFileKind::Other) {
        reply = Json().Bool("refused", true).Done();
        return reply.c_str();
    }
    undoEnabled = false;
    return Guarded([&] {
        TNkDIB image = kind == ImageFileKind::Bmp ? ReadBmp(input.data(), size)
                                                  : DecodeJpeg(input.data(), size);
        image.ConvertTo24();
        currentDIB = std::move(image);
        currentFileName = path;
        SetTitle();
        return Answer(true);
    });
}

// A file neither the core nor the browser could read: the window's refusal, with the
// title and the undo button as the window leaves them.
EMSCRIPTEN_KEEPALIVE const char* lw_refuse(const char* name) {
    SetTitle();
    return Answer(false, "message", ui::LoadRefusedMessage(UpperExtension(name)));
}

// A picture the browser decoded, handed in as RGBA rows: begin, rows, end.
EMSCRIPTEN_KEEPALIVE const char* lw_rgba_begin(int width, int height) {
    return Guarded([&] {
        building.reset();
        CheckPixelLimit(width, height);
        building = TNkDIB::Make24(width, height, false);
        reply = Json().Bool("ok", true).Done();
        return reply.c_str();
    });
}

// `rows` rows from y0 in the input buffer, laid over white as lumora-fx lays PNG alpha.
EMSCRIPTEN_KEEPALIVE void lw_rgba_rows(int y0, int rows) {
    if (!building) return;
    const int w = building->Width();
    const uint8_t* p = input.data();
    for (int y = y0; y < y0 + rows && y < building->Height(); ++y) {
        uint8_t* bgr = building->MutRow(y);
        for (int x = 0; x < w; ++x, p += 4, bgr += 3) {
            const unsigned a = p[3];
            for (int c = 0; c < 3; ++c) {
                bgr[2 - c] = uint8_t((p[c] * a + 255u * (255u - a) + 127u) / 255u);
            }
        }
    }
}

// The decoded picture becomes the working one: opened as a file named `name`, or
// pasted (the window's paste: "NoName", the snapshot a copy of it, nothing to undo).
EMSCRIPTEN_KEEPALIVE const char* lw_rgba_end(const char* name, int pasted) {
    if (!building) return ErrorAnswer(ui::kOutOfMemory);
    currentDIB = std::move(*building);
    building.reset();
    lw_release_input();
    currentFileName = pasted ? ui::kPastedName : name;
    SetTitle();
    if (pasted) undoDIB = currentDIB;
    undoEnabled = false;
    return Answer(true);
}

EMSCRIPTEN_KEEPALIVE void lw_rgba_cancel() {
    building.reset();
    lw_release_input();
}

// The effect frame: snapshot, undo on, the run step. A failed step leaves the picture
// on show as it was (not drawn again) and undo bringing back the one from before.
EMSCRIPTEN_KEEPALIVE const char* lw_run(int index) {
    const auto table = EffectTable();
    if (index < 0 || size_t(index) >= table.size()) return ErrorAnswer(ui::kUnknownError);
    undoDIB = currentDIB;
    undoEnabled = true;
    return Guarded([&] {
        table[size_t(index)].run(currentDIB);
        return Answer(true);
    });
}

EMSCRIPTEN_KEEPALIVE const char* lw_undo() {
    if (undoEnabled) {
        currentDIB = undoDIB;
        undoEnabled = false;
    }
    return Answer(true);
}

EMSCRIPTEN_KEEPALIVE const char* lw_state() { return Answer(false); }

// The threads an effect may use: 1 in the module without threads.
EMSCRIPTEN_KEEPALIVE int lw_threads() { return EffectThreads(); }

// Rows [y0, y0 + rows) of the working picture (which 0) or of the snapshot (which 1)
// as RGBA, every `step`-th row and column; the bytes are at lw_output(), null when the
// memory is not there.
EMSCRIPTEN_KEEPALIVE uint8_t* lw_render(int which, int y0, int rows, int step) {
    const TNkDIB& picture = which == 1 ? undoDIB : currentDIB;
    if (step < 1 || y0 < 0 || rows <= 0 || (y0 + rows - 1) * int64_t(step) >= picture.Height()) {
        return nullptr;
    }
    return RenderRows(picture, y0, rows, step) ? output.data() : nullptr;
}

EMSCRIPTEN_KEEPALIVE int lw_snapshot_width() { return undoDIB.Width(); }
EMSCRIPTEN_KEEPALIVE int lw_snapshot_height() { return undoDIB.Height(); }

EMSCRIPTEN_KEEPALIVE uint8_t* lw_output() { return output.data(); }

// After a bulky command: gives back the output buffer's memory.
EMSCRIPTEN_KEEPALIVE void lw_release_output() {
    output.clear();
    output.shrink_to_fit();
}

// The name a save goes to: what the user typed, with the chosen filter's extension
// (filter 0 JPEG, 1 BMP) added when it has none, as the window's dialog adds it; and
// what kind of file that name asks for ("jpeg", "bmp", or "other").
EMSCRIPTEN_KEEPALIVE const char* lw_save_name(const char* typed, int filter) {
    std::string name = typed;
    if (UpperExtension(name).empty()) name += filter == 1 ? ".bmp" : ".jpg";
    const ImageFileKind kind = KindOfFile(name);
    reply = Json()
                .Text("name", name)
                .Text("kind", kind == ImageFileKind::Bmp    ? "bmp"
                              : kind == ImageFileKind::Jpeg ? "jpeg"
                                                            : "other")
                .Done();
    return reply.c_str();
}

// Writes the working picture as `name` asks (BMP, or JPEG at the quality the answer
// gives by the window's rule); the file's bytes are at lw_output(), lw_output_size()
// long. The name becomes the current one as after the window's save.
EMSCRIPTEN_KEEPALIVE const char* lw_save(const char* name, const char* answer) {
    const std::string path = name;
    const ImageFileKind kind = KindOfFile(path);
    if (kind == ImageFileKind::Other) {
        return Answer(false, "message", ui::SaveRefusedMessage(UpperExtension(path)));
    }
    return Guarded([&] {
        VectorSink sink;
        if (kind == ImageFileKind::Bmp) {
            WriteBmp(currentDIB, sink);
        } else {
            EncodeJpeg(currentDIB, ui::QualityFromAnswer(answer), sink);
        }
        output = std::move(sink.bytes);
        outputSize = output.size();
        currentFileName = path;
        SetTitle();
        return Answer(false);
    });
}

EMSCRIPTEN_KEEPALIVE size_t lw_output_size() { return outputSize; }

// The gallery: tiles of a region of the working picture around (cx, cy), or its centre
// when cx is negative. Answers the region.
EMSCRIPTEN_KEEPALIVE const char* lw_gallery_begin(int cx, int cy, int tileWidth, int tileHeight) {
    gallery.reset();
    return Guarded([&] {
        Gallery g;
        g.picture = currentDIB;
        if (cx < 0) {
            cx = currentDIB.Width() / 2;
            cy = currentDIB.Height() / 2;
        }
        g.region = TileRegion(currentDIB, ClampToPicture(cx, currentDIB.Width()),
                              ClampToPicture(cy, currentDIB.Height()), tileWidth, tileHeight);
        gallery = std::move(g);
        reply = Json()
                    .Number("x", gallery->region.x)
                    .Number("y", gallery->region.y)
                    .Number("width", gallery->region.width)
                    .Number("height", gallery->region.height)
                    .Done();
        return reply.c_str();
    });
}

// The tile of effect button `index` as RGBA at lw_output(); answers its size, or a
// failure (the tile is then shown empty and marked, as in the window).
EMSCRIPTEN_KEEPALIVE const char* lw_gallery_tile(int index) {
    const auto buttons = EffectButtons();
    if (!gallery || index < 0 || size_t(index) >= buttons.size()) {
        reply = Json().Bool("failed", true).Done();
        return reply.c_str();
    }
    try {
        const EffectEntry& effect = buttons[size_t(index)];
        const TileFigure figure = RecipeOf(effect).figure;
        std::optional<int32_t>& value = gallery->figures[size_t(figure)];
        if (!value) value = MeasureFigure(gallery->picture, figure);
        const TNkDIB tile = EffectTile(gallery->picture, effect, gallery->region, value.value_or(0));
        if (!RenderRows(tile, 0, tile.Height())) throw std::bad_alloc();
        reply = Json().Number("width", tile.Width()).Number("height", tile.Height()).Done();
    } catch (...) {
        reply = Json().Bool("failed", true).Done();
    }
    return reply.c_str();
}

EMSCRIPTEN_KEEPALIVE void lw_gallery_end() { gallery.reset(); }

}  // extern "C"
