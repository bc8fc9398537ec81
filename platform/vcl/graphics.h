// Colours, fonts, brushes, pens, canvases and bitmaps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/vcl/classes.h"

class QPainter;
class QPaintDevice;
class QImage;
class QFont;
class QColor;

namespace vcl {

// A colour is 0x00BBGGRR, or a system colour (high bit set) that follows the
// desktop palette.
enum TColor : std::int32_t {
    clBlack = 0x000000,
    clMaroon = 0x000080,
    clGreen = 0x008000,
    clOlive = 0x008080,
    clNavy = 0x800000,
    clPurple = 0x800080,
    clTeal = 0x808000,
    clGray = 0x808080,
    clSilver = 0xC0C0C0,
    clRed = 0x0000FF,
    clLime = 0x00FF00,
    clYellow = 0x00FFFF,
    clBlue = 0xFF0000,
    clFuchsia = 0xFF00FF,
    clAqua = 0xFFFF00,
    clWhite = 0xFFFFFF,
    clScrollBar = static_cast<std::int32_t>(0x80000000),
    clBackground = static_cast<std::int32_t>(0x80000001),
    clActiveCaption = static_cast<std::int32_t>(0x80000002),
    clWindow = static_cast<std::int32_t>(0x80000005),
    clWindowFrame = static_cast<std::int32_t>(0x80000006),
    clWindowText = static_cast<std::int32_t>(0x80000008),
    clCaptionText = static_cast<std::int32_t>(0x80000009),
    clHighlight = static_cast<std::int32_t>(0x8000000D),
    clHighlightText = static_cast<std::int32_t>(0x8000000E),
    clBtnFace = static_cast<std::int32_t>(0x8000000F),
    clBtnShadow = static_cast<std::int32_t>(0x80000010),
    clGrayText = static_cast<std::int32_t>(0x80000011),
    clBtnText = static_cast<std::int32_t>(0x80000012),
    clBtnHighlight = static_cast<std::int32_t>(0x80000014),
    clInfoText = static_cast<std::int32_t>(0x80000017),
    clInfoBk = static_cast<std::int32_t>(0x80000018),
    clNone = 0x1FFFFFFF,
    clDefault = 0x20000000,
};

constexpr TColor RGB(unsigned r, unsigned g, unsigned b) {
    return static_cast<TColor>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
// The 0x00BBGGRR value of a colour, system colours resolved.
std::int32_t ColorToRGB(TColor color);

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSetOf<TFontStyle>;

// Name "MS Sans Serif" is the desktop's sans-serif face and "Courier" its
// fixed-pitch face. Height < 0 is the character height in pixels at 96 dpi
// (Height -11 is Size 8); Size is in points.
class TFont : public TObject {
public:
    TFont();
    const std::string& Name() const { return name_; }
    void SetName(const std::string& name);
    int Height() const { return height_; }
    void SetHeight(int height);
    int Size() const;
    void SetSize(int points);
    TColor Color() const { return color_; }
    void SetColor(TColor color);
    TFontStyles Style() const { return style_; }
    void SetStyle(TFontStyles style);
    void Assign(const TFont& source);

    QFont ToQFont() const;
    std::function<void()> OnChange;  // the owner re-applies the font

private:
    void Changed();
    std::string name_ = "MS Sans Serif";
    int height_ = -11;
    TColor color_ = clWindowText;
    TFontStyles style_;
};

enum TBrushStyle { bsSolid, bsClear };

class TBrush : public TObject {
public:
    TColor Color() const { return color_; }
    void SetColor(TColor color) { color_ = color; }
    TBrushStyle Style() const { return style_; }
    void SetStyle(TBrushStyle style) { style_ = style; }

private:
    TColor color_ = clWhite;
    TBrushStyle style_ = bsSolid;
};

using TCopyMode = DWORD;
constexpr TCopyMode cmSrcCopy = 0x00CC0020;
constexpr TCopyMode SRCCOPY = cmSrcCopy;

class TBitmap;

// Drawing surface of a bitmap or of an owner-drawn control item.
class TCanvas : public TObject {
public:
    TCanvas();
    ~TCanvas() override;

    TFont* Font() { return &font_; }
    TBrush* Brush() { return &brush_; }
    TCopyMode CopyMode() const { return copyMode_; }
    void SetCopyMode(TCopyMode mode) { copyMode_ = mode; }

    void FillRect(const TRect& rect);                     // with the brush
    void FrameRect(const TRect& rect);                    // one pixel, brush colour
    void TextOut(int x, int y, const std::string& text);  // brush behind unless bsClear
    int TextWidth(const std::string& text);
    int TextHeight(const std::string& text);
    // A monochrome bitmap draws its black pixels in the font colour and its
    // white pixels in the brush colour.
    void Draw(int x, int y, const TBitmap* bitmap);
    TColor Pixels(int x, int y) const;

    // Layer internals: the painter or device that the canvas draws on.
    void BindPainter(QPainter* painter);
    void BindDevice(QPaintDevice* device);
    QPainter* ActivePainter() const { return painter_; }

private:
    template <class F>
    void Paint(F&& draw);
    QPainter* painter_ = nullptr;
    QPaintDevice* device_ = nullptr;
    TFont font_;
    TBrush brush_;
    TCopyMode copyMode_ = cmSrcCopy;
};

// A device-independent bitmap. Resizing keeps the content that still fits.
class TBitmap : public TObject {
public:
    TBitmap();
    ~TBitmap() override;

    int Width() const;
    int Height() const;
    void SetWidth(int width);
    void SetHeight(int height);
    void SetSize(int width, int height);
    bool Empty() const { return Width() == 0 || Height() == 0; }
    bool Monochrome() const { return monochrome_; }
    TCanvas* Canvas();
    void Assign(const TBitmap* source);

    // Takes over a bitmap handle from LoadBitmapA (the handle is consumed).
    void SetHandle(HBITMAP handle);

    const QImage& Image() const;
    void SetImage(const QImage& image);

private:
    std::unique_ptr<QImage> image_;
    std::unique_ptr<TCanvas> canvas_;
    bool monochrome_ = false;
};

}  // namespace vcl

// Predefined system bitmaps: OBM_CHECK is the 13 x 13 monochrome check mark.
constexpr int OBM_CHECK = 32760;
inline LPCSTR MAKEINTRESOURCEA(int id) { return reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(id)); }
inline LPCSTR MAKEINTRESOURCE(int id) { return MAKEINTRESOURCEA(id); }
// instance null: the system's predefined bitmaps; null for an unknown one.
HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name);
