/*
 * Implements colours, fonts, canvases and bitmaps on top of Qt. A canvas resolves its font and
 * brush into Qt values on every drawing call and then paints through a borrowed painter or onto a
 * bound device. A bitmap owns one QImage object whose content is replaced in place, so the canvas
 * it creates on demand can keep pointing at it. Bitmap handles are QImage pointers recorded in a
 * mutex-guarded set: LoadBitmapA adds one, and SetHandle removes it, copies the pixels and deletes
 * it.
 */
#include "platform/vcl/graphics.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPalette>

#include <cmath>
#include <mutex>
#include <set>

#include "platform/vcl/detail.h"

namespace vcl {

namespace detail {

// Bit 31 selects a palette lookup by the low byte; otherwise the bytes are read as blue, green,
// red from high to low. So clRed, 0x0000FF, gives red 255 with green and blue 0.
QColor ToQColor(TColor color) {
    const auto value = static_cast<std::uint32_t>(color);
    if (value & 0x80000000u) {
        const QPalette palette = QGuiApplication::palette();
        switch (value & 0xFF) {
        case 0x05: return palette.color(QPalette::Base);
        case 0x06: return palette.color(QPalette::Shadow);
        case 0x08: return palette.color(QPalette::Text);
        case 0x09: return palette.color(QPalette::WindowText);
        case 0x0D: return palette.color(QPalette::Highlight);
        case 0x0E: return palette.color(QPalette::HighlightedText);
        case 0x0F: return palette.color(QPalette::Window);
        case 0x10: return palette.color(QPalette::Dark);
        case 0x11: return palette.color(QPalette::Disabled, QPalette::Text);
        case 0x12: return palette.color(QPalette::ButtonText);
        case 0x14: return palette.color(QPalette::Light);
        case 0x17: return palette.color(QPalette::ToolTipText);
        case 0x18: return palette.color(QPalette::ToolTipBase);
        // System colours without a case, such as clScrollBar (0x00) and clActiveCaption (0x02),
        // take the window colour.
        default: return palette.color(QPalette::Window);
        }
    }
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF));
}

}  // namespace detail

std::int32_t ColorToRGB(TColor color) {
    const QColor c = detail::ToQColor(color);
    // Red goes into the lowest byte: red 0x12, green 0x34, blue 0x56 gives 0x563412.
    return static_cast<std::int32_t>(c.red() | (c.green() << 8) | (c.blue() << 16));
}

// ---------------------------------------------------------------------------
TFont::TFont() = default;

void TFont::SetName(const std::string& name) {
    name_ = name;
    Changed();
}

void TFont::SetHeight(int height) {
    height_ = height;
    Changed();
}

// The sign of the height is ignored. Taking off a quarter point makes sizes survive the rounding
// in SetSize: height -11 is 8.25 points, less 0.25 is 8; height -13 is 9.75, less 0.25 is 9.5,
// which rounds to 10.
int TFont::Size() const { return static_cast<int>(std::lround(std::abs(height_) * 72.0 / 96.0 - 0.25)); }

void TFont::SetSize(int points) {
    // Stored negative, as a character height in pixels: 10 points is 13.33 pixels, so -13.
    height_ = -static_cast<int>(std::lround(points * 96.0 / 72.0));
    Changed();
}

void TFont::SetColor(TColor color) {
    color_ = color;
    Changed();
}

void TFont::SetStyle(TFontStyles style) {
    style_ = style;
    Changed();
}

// OnChange is not copied, so the target keeps its own listener, which is told once after all four
// values are in place.
void TFont::Assign(const TFont& source) {
    name_ = source.name_;
    height_ = source.height_;
    color_ = source.color_;
    style_ = source.style_;
    Changed();
}

// Runs synchronously after the new value is stored, even when it equals the old one.
void TFont::Changed() {
    if (OnChange) OnChange();
}

QFont TFont::ToQFont() const {
    QFont font;
    const std::string lower = [&] {
        std::string s = name_;
        // The unsigned char cast keeps non-ASCII bytes from reaching tolower as negative values,
        // which is undefined behaviour.
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }();
    if (lower == "ms sans serif" || lower == "ms shell dlg" || lower == "tahoma" || lower.empty()) {
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        font.setStyleHint(QFont::SansSerif);
    } else if (lower.rfind("courier", 0) == 0) {
        // A prefix match, so "Courier New" gets the fixed-pitch face too.
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setStyleHint(QFont::Monospace);
    } else {
        font.setFamily(QString::fromStdString(name_));
    }
    // Qt requires a point size above zero, while a height of 0 gives Size 0.
    font.setPointSize(std::max(1, Size()));
    font.setBold(style_.Contains(fsBold));
    font.setItalic(style_.Contains(fsItalic));
    font.setUnderline(style_.Contains(fsUnderline));
    font.setStrikeOut(style_.Contains(fsStrikeOut));
    return font;
}

// ---------------------------------------------------------------------------
TCanvas::TCanvas() { brush_.SetColor(clWhite); }

TCanvas::~TCanvas() = default;

// Binding a painter drops the device and the other way round, so at most one target is set at a
// time.
void TCanvas::BindPainter(QPainter* painter) {
    painter_ = painter;
    device_ = nullptr;
}

void TCanvas::BindDevice(QPaintDevice* device) {
    device_ = device;
    painter_ = nullptr;
}

// With neither a painter nor a device bound, the drawing is silently skipped.
template <class F>
void TCanvas::Paint(F&& draw) {
    if (painter_) {
        // The painter is borrowed, so its pen, font and composition mode are put back after each
        // drawing.
        painter_->save();
        draw(*painter_);
        painter_->restore();
    } else if (device_) {
        QPainter p(device_);
        draw(p);
    }
}

void TCanvas::FillRect(const TRect& r) {
    if (brush_.Style() == bsClear) return;
    const QColor color = detail::ToQColor(brush_.Color());
    Paint([&](QPainter& p) { p.fillRect(QRect(r.Left, r.Top, r.Width(), r.Height()), color); });
}

void TCanvas::FrameRect(const TRect& r) {
    // Without this check an empty rectangle would still get one-pixel strips. The brush style is
    // not consulted here, unlike in FillRect.
    if (r.Width() <= 0 || r.Height() <= 0) return;
    const QColor color = detail::ToQColor(brush_.Color());
    Paint([&](QPainter& p) {
        p.fillRect(QRect(r.Left, r.Top, r.Width(), 1), color);
        // Right and Bottom lie one past the last pixel: with Right 10 the right edge is drawn at
        // column 9.
        p.fillRect(QRect(r.Left, r.Bottom - 1, r.Width(), 1), color);
        p.fillRect(QRect(r.Left, r.Top, 1, r.Height()), color);
        p.fillRect(QRect(r.Right - 1, r.Top, 1, r.Height()), color);
    });
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
    const QFont font = font_.ToQFont();
    const QColor color = detail::ToQColor(font_.Color());
    const QColor back = detail::ToQColor(brush_.Color());
    const bool opaque = brush_.Style() != bsClear;
    const QString s = detail::ToQ(text);
    Paint([&](QPainter& p) {
        p.setFont(font);
        const QFontMetrics metrics(font);
        if (opaque) p.fillRect(QRect(x, y, metrics.horizontalAdvance(s), metrics.height()), back);
        p.setPen(color);
        // Qt places text by its baseline while y is the top of the line, hence the ascent: y 10
        // with an ascent of 12 draws at 22.
        p.drawText(QPoint(x, y + metrics.ascent()), s);
    });
}

int TCanvas::TextWidth(const std::string& text) {
    return QFontMetrics(font_.ToQFont()).horizontalAdvance(detail::ToQ(text));
}

// The height comes from the font alone, so it is the same for every text.
int TCanvas::TextHeight(const std::string&) { return QFontMetrics(font_.ToQFont()).height(); }

void TCanvas::Draw(int x, int y, const TBitmap* bitmap) {
    if (!bitmap || bitmap->Empty()) return;
    // The conversion yields a separate image with 32-bit pixels, so each scan line can be
    // recoloured as QRgb below without touching the source bitmap.
    QImage image = bitmap->Image().convertToFormat(QImage::Format_ARGB32);
    if (bitmap->Monochrome()) {
        const QRgb fore = detail::ToQColor(font_.Color()).rgb();
        const QRgb back = detail::ToQColor(brush_.Color()).rgb();
        for (int row = 0; row < image.height(); ++row) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(row));
            // Grey below 128 counts as black: the check mark's 0 becomes the font colour and its
            // 255 the brush colour.
            for (int col = 0; col < image.width(); ++col) line[col] = qGray(line[col]) < 128 ? fore : back;
        }
    }
    Paint([&](QPainter& p) {
        // Source mode replaces the pixels underneath instead of blending with them.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(QPoint(x, y), image);
    });
}

// Readable only while a QImage is bound as the device. A canvas bound to a painter, or a point
// outside the image, gives clNone.
TColor TCanvas::Pixels(int x, int y) const {
    const auto* image = dynamic_cast<const QImage*>(device_);
    if (!image || !image->valid(x, y)) return clNone;
    const QColor c = image->pixelColor(x, y);
    return RGB(static_cast<unsigned>(c.red()), static_cast<unsigned>(c.green()), static_cast<unsigned>(c.blue()));
}

// ---------------------------------------------------------------------------
TBitmap::TBitmap() : image_(std::make_unique<QImage>()) {}

TBitmap::~TBitmap() = default;

int TBitmap::Width() const { return image_->width(); }
int TBitmap::Height() const { return image_->height(); }
void TBitmap::SetWidth(int width) { SetSize(width, Height()); }
void TBitmap::SetHeight(int height) { SetSize(Width(), height); }

// Negative sizes count as 0. Old content stays at the top left and new area is white: going from
// 10 x 10 to 20 x 5 keeps the top five rows and adds ten white columns.
void TBitmap::SetSize(int width, int height) {
    width = std::max(0, width);
    height = std::max(0, height);
    if (width == Width() && height == Height()) return;
    QImage resized(width, height, QImage::Format_RGB32);
    resized.fill(Qt::white);
    if (!image_->isNull()) {
        // The enclosing block ends this painter before the image it draws on is moved away.
        QPainter p(&resized);
        p.drawImage(QPoint(0, 0), *image_);
    }
    *image_ = std::move(resized);
    if (canvas_) canvas_->BindDevice(image_.get());
}

TCanvas* TBitmap::Canvas() {
    // Made on first use and owned by the bitmap, so the returned pointer is valid only as long as
    // the bitmap lives.
    if (!canvas_) {
        canvas_ = std::make_unique<TCanvas>();
        canvas_->BindDevice(image_.get());
    }
    return canvas_.get();
}

// Copies the pixels and the monochrome flag, but not the canvas's font or brush. A null source
// leaves the bitmap unchanged.
void TBitmap::Assign(const TBitmap* source) {
    if (!source || source == this) return;
    *image_ = source->Image().copy();
    monochrome_ = source->monochrome_;
    if (canvas_) canvas_->BindDevice(image_.get());
}

const QImage& TBitmap::Image() const { return *image_; }

// Leaves the monochrome flag as it was; SetHandle sets it afterwards.
void TBitmap::SetImage(const QImage& image) {
    *image_ = image.convertToFormat(QImage::Format_RGB32);
    if (canvas_) canvas_->BindDevice(image_.get());
}

namespace {

std::mutex g_bitmapMutex;
std::set<QImage*>& Bitmaps() {
    static std::set<QImage*> bitmaps;
    return bitmaps;
}

// The pointer is only looked up, not dereferenced, and erasing it means a handle can be taken
// once. A null, unknown or already taken handle gives null, and on success the caller owns the
// image.
QImage* TakeBitmap(HBITMAP handle) {
    std::lock_guard lock(g_bitmapMutex);
    auto* image = reinterpret_cast<QImage*>(handle);
    return Bitmaps().erase(image) ? image : nullptr;
}

QImage CheckMark() {
    // 13 x 13, black marks on white: a tick three pixels thick.
    QImage image(13, 13, QImage::Format_RGB32);
    image.fill(Qt::white);
    // Each pass draws both strokes one row lower. At t = 0 the short stroke runs from (3,5) down
    // to (5,7), and the long one from there up to (9,3).
    for (int t = 0; t < 3; ++t) {
        for (int i = 0; i <= 2; ++i) image.setPixel(3 + i, 5 + i + t, qRgb(0, 0, 0));
        for (int i = 0; i <= 4; ++i) image.setPixel(5 + i, 7 - i + t, qRgb(0, 0, 0));
    }
    return image;
}

}  // namespace

void TBitmap::SetHandle(HBITMAP handle) {
    if (QImage* image = TakeBitmap(handle)) {
        SetImage(*image);
        // Judged from the handle's own image, since SetImage has converted the copy to RGB32. The
        // check mark is stored as RGB32 but is all grey, so it counts as monochrome.
        monochrome_ = image->format() == QImage::Format_Mono || image->allGray();
        delete image;
    }
}

}  // namespace vcl

HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name) {
    // The name carries a number in place of a pointer, as MAKEINTRESOURCEA makes it, so it is
    // compared and not read as text.
    if (instance != nullptr || reinterpret_cast<std::uintptr_t>(name) != static_cast<std::uintptr_t>(OBM_CHECK))
        return nullptr;
    // The image belongs to the handle until TBitmap::SetHandle takes it and deletes it.
    auto* image = new QImage(vcl::CheckMark());
    std::lock_guard lock(vcl::g_bitmapMutex);
    vcl::Bitmaps().insert(image);
    return reinterpret_cast<HBITMAP>(image);
}
