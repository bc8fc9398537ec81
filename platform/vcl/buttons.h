// Buttons: the push button (default and cancel buttons, a modal result) and
// the bitmap button, and the modal results they set.
#pragma once

#include <memory>

#include "platform/vcl/controls.h"

namespace vcl {

using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = IDOK;
constexpr TModalResult mrCancel = IDCANCEL;
constexpr TModalResult mrAbort = IDABORT;
constexpr TModalResult mrRetry = IDRETRY;
constexpr TModalResult mrIgnore = IDIGNORE;
constexpr TModalResult mrYes = IDYES;
constexpr TModalResult mrNo = IDNO;
constexpr TModalResult mrAll = mrNo + 1;
constexpr TModalResult mrNoToAll = mrAll + 1;
constexpr TModalResult mrYesToAll = mrNoToAll + 1;

class TButton : public TWinControl {
public:
    explicit TButton(TComponent* owner);

    // Enter presses the form's default button (or the focused button);
    // Esc presses its cancel button.
    bool Default() const { return default_; }
    void SetDefault(bool value);
    bool Cancel() const { return cancel_; }
    void SetCancel(bool value) { cancel_ = value; }
    // Pressing the button sets the form's modal result to this value, which
    // ends a modal showing when it is not mrNone.
    TModalResult ModalResult() const { return modalResult_; }
    void SetModalResult(TModalResult result) { modalResult_ = result; }

    void Click() override;

protected:
    bool WantsDialogKey(WORD key) const override;

private:
    bool default_ = false;
    bool cancel_ = false;
    TModalResult modalResult_ = mrNone;
};

// A button with a glyph. With NumGlyphs 2 the glyph bitmap holds two images
// side by side: normal, then disabled. The bottom-left pixel's colour is
// transparent.
class TBitBtn : public TButton {
public:
    explicit TBitBtn(TComponent* owner);
    ~TBitBtn() override;

    TBitmap* Glyph() const { return glyph_.get(); }
    void SetGlyph(const TBitmap* glyph);  // copies
    int NumGlyphs() const { return numGlyphs_; }
    void SetNumGlyphs(int count);
    // Re-reads Glyph() after drawing on it in place.
    void GlyphChanged();

private:
    std::unique_ptr<TBitmap> glyph_;
    int numGlyphs_ = 1;
};

}  // namespace vcl
