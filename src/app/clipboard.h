// SPDX-License-Identifier: MIT
// Turning the working image into clipboard data and back.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QStringList>

#include <memory>
#include <optional>

#include "image/dib.h"

class QMimeData;

namespace lumora::app {

inline constexpr const char* kBmpMime = "image/bmp";

// The image as a BMP file: the 14-byte file header in front of the clipboard block.
QByteArray BmpClipboardBytes(const TNkDIB& image);

// A 24-bit QImage over the image's rows without copying them; it keeps its own
// reference to the pixels, so later changes to `image` never show in it.
QImage ImageView(const TNkDIB& image);

// What copy puts on the clipboard: our "image/bmp" and the image itself, from which
// the platform renders PNG and the other picture formats when a program asks.
std::unique_ptr<QMimeData> MakeClipboardData(const TNkDIB& image);

// What paste reads from, so an owner that answers slowly or never can be stood in for.
class ClipboardSource {
public:
    virtual ~ClipboardSource() = default;
    // The offered formats as MIME types; asked once per paste.
    virtual QStringList Formats() = 0;
    virtual QByteArray Data(const QString& format) = 0;
    // The picture the clipboard holds as an image object, or a null image.
    virtual QImage Picture() = 0;
};

// The system clipboard's current contents.
std::unique_ptr<ClipboardSource> SystemClipboard();

enum class PasteResult {
    Image,       // `image` holds it
    NoPicture,   // nothing offered is a picture
    Unreadable,  // pictures are offered, but none could be read
    NoAnswer,    // the owner did not answer within the time allowed
};
struct Pasted {
    PasteResult result = PasteResult::NoPicture;
    std::optional<TNkDIB> image;
};

// What paste takes, in this order: our "image/bmp" block (its reading errors are
// thrown), else any picture the clipboard offers, converted to 24 bits. Every request
// to the owner may wait; once `budgetMs` (by `now`) has passed after one, paste stops
// with NoAnswer instead of asking again.
Pasted ReadClipboard(ClipboardSource& source, double budgetMs, double (*now)());
// The same for clipboard data at hand (no waiting); nothing when it holds no picture.
std::optional<TNkDIB> ImageFromClipboardData(const QMimeData& data);

// A picture of any format as a 24-bit image; transparent pixels are laid on white.
TNkDIB ImageFromQImage(const QImage& picture);

// Qt's reader refuses pictures above its own allocation limit (128 MB); raise it to
// what the program's pixel cap allows.
void RaiseImageAllocationLimit();

}  // namespace lumora::app
