/*
 * Builds the push buttons on QPushButton: a Qt click runs Click inside Guarded, which gives the
 * parent form its modal result and then does the ordinary click handling. TBitBtn adds a glyph, a
 * strip of equally wide pictures, and GlyphChanged rebuilds the whole icon whenever the bitmap or
 * the count is set.
 */
#include "platform/vcl/buttons.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPushButton>

#include <algorithm>

#include "platform/vcl/detail.h"

namespace vcl {

using detail::Bridged;

TButton::TButton(TComponent* owner) : TWinControl(owner) {
    auto* w = new Bridged<QPushButton>(this);
    // Qt's auto-default would let a focused button in a dialog take over from the one chosen with
    // SetDefault.
    w->setAutoDefault(false);
    AttachWidget(w, w);
    QObject::connect(w, &QPushButton::clicked, w, [this] { Guarded(this, [this] { Click(); }); });
    SetBounds(0, 0, 75, 25);
}

void TButton::SetDefault(bool value) {
    default_ = value;
    static_cast<QPushButton*>(Widget())->setDefault(value);
}

void TButton::Click() {
    if (TForm* form = ParentForm()) form->SetModalResult(modalResult_);
    TWinControl::Click();
}

bool TButton::WantsDialogKey(WORD) const { return false; }

// ---------------------------------------------------------------------------
TBitBtn::TBitBtn(TComponent* owner) : TButton(owner), glyph_(std::make_unique<TBitmap>()) {}

TBitBtn::~TBitBtn() = default;

void TBitBtn::SetGlyph(const TBitmap* glyph) {
    glyph_->Assign(glyph);
    GlyphChanged();
}

void TBitBtn::SetNumGlyphs(int count) {
    // At least 1, as GlyphChanged divides by it.
    numGlyphs_ = std::clamp(count, 1, 4);
    GlyphChanged();
}

void TBitBtn::GlyphChanged() {
    auto* button = static_cast<QPushButton*>(Widget());
    if (glyph_->Empty()) {
        button->setIcon(QIcon());
        return;
    }
    QImage image = glyph_->Image().convertToFormat(QImage::Format_ARGB32);
    // The bottom left pixel names the transparent colour; pixels that match it exactly are
    // cleared.
    const QRgb transparent = image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (line[x] == transparent) line[x] = qRgba(0, 0, 0, 0);
    }
    // A 32 by 16 bitmap with two glyphs gives 16 by 16 pictures: the first for the normal state,
    // the second for the disabled one.
    const int width = image.width() / numGlyphs_;
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(image.copy(0, 0, width, image.height())), QIcon::Normal);
    if (numGlyphs_ >= 2)
        icon.addPixmap(QPixmap::fromImage(image.copy(width, 0, width, image.height())), QIcon::Disabled);
    button->setIcon(icon);
    button->setIconSize(QSize(width, image.height()));
}

}  // namespace vcl
