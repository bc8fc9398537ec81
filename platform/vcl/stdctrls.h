// Standard controls: buttons, bitmap button, edits, memo, rich edit, label,
// group box, radio button, check box, combo box, list box, status bar.
//
// Setting a value from code (ItemIndex, item texts, edit text) runs no
// OnChange; OnChange runs for the user's changes only. A radio button or check
// box runs OnClick for the user's click and also when Checked is set from
// code and its state changes (a radio button only when it becomes checked).
// Radio buttons with the same parent form one group.
#pragma once

#include <memory>
#include <string>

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

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
using TBorderStyle = TFormBorderStyle;  // controls use bsNone and bsSingle
enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// ---------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------
class TCustomEdit : public TWinControl {
public:
    using TWinControl::TWinControl;

    // 0: no limit.
    int MaxLength() const { return maxLength_; }
    virtual void SetMaxLength(int length);
    bool ReadOnly() const { return readOnly_; }
    virtual void SetReadOnly(bool readOnly);
    virtual int SelStart() const = 0;
    virtual int SelLength() const = 0;
    virtual void SetSelStart(int start) = 0;
    virtual void SetSelLength(int length) = 0;
    void SelectAll();
    void Clear() { SetText(""); }

    // The user changed the text.
    TNotifyEvent OnChange;

protected:
    int maxLength_ = 0;
    bool readOnly_ = false;
};

// One-line edit. The style bit ES_NUMBER (SetWindowLongA GWL_STYLE) lets only
// the digits 0-9 be typed or composed; pasted text is not filtered.
class TEdit : public TCustomEdit {
public:
    explicit TEdit(TComponent* owner);

    std::string Caption() const override;
    void SetCaption(const std::string& text) override;
    void SetMaxLength(int length) override;
    void SetReadOnly(bool readOnly) override;
    int SelStart() const override;
    int SelLength() const override;
    void SetSelStart(int start) override;
    void SetSelLength(int length) override;
    void DefaultHandler(TMessage& message) override;
};

// Multi-line plain text. EM_SETSEL with start -1 removes the selection,
// EM_SCROLLCARET scrolls the caret into view.
class TMemo : public TCustomEdit {
public:
    explicit TMemo(TComponent* owner);
    ~TMemo() override;

    TStrings* Lines() const { return lines_.get(); }
    std::string Caption() const override;
    void SetCaption(const std::string& text) override;
    TBorderStyle BorderStyle() const { return borderStyle_; }
    void SetBorderStyle(TBorderStyle style);
    TScrollStyle ScrollBars() const { return scrollBars_; }
    void SetScrollBars(TScrollStyle scrollBars);
    bool WordWrap() const { return wordWrap_; }
    void SetWordWrap(bool wrap);
    void SetReadOnly(bool readOnly) override;
    void SetMaxLength(int length) override;
    int SelStart() const override;
    int SelLength() const override;
    void SetSelStart(int start) override;
    void SetSelLength(int length) override;
    void DefaultHandler(TMessage& message) override;

protected:
    explicit TMemo(TComponent* owner, bool rich);
    void ColorChanged() override;
    bool WantsDialogKey(WORD key) const override;

private:
    std::unique_ptr<TStrings> lines_;
    int quiet_ = 0;
    TBorderStyle borderStyle_ = bsSingle;
    TScrollStyle scrollBars_ = ssNone;
    bool wordWrap_ = true;
};

// The log control: a memo with rich-text storage (Lines, EM_SETSEL,
// EM_SCROLLCARET as the memo).
class TRichEdit : public TMemo {
public:
    explicit TRichEdit(TComponent* owner);
};

// ---------------------------------------------------------------------------
enum TTextLayout { tlTop, tlCenter, tlBottom };

// A text label; with a focus control, its accelerator moves the focus there.
class TLabel : public TGraphicControl {
public:
    explicit TLabel(TComponent* owner);

    std::string Caption() const override { return caption_; }
    void SetCaption(const std::string& caption) override;
    TWinControl* FocusControl() const { return focusControl_; }
    void SetFocusControl(TWinControl* control);
    // Sizes the label to its text (on by default).
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool autoSize);
    bool WordWrap() const { return wordWrap_; }
    void SetWordWrap(bool wrap);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment alignment);
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool transparent);
    // Where the text sits in the label's height.
    TTextLayout Layout() const { return layout_; }
    void SetLayout(TTextLayout layout);

private:
    void Refresh();
    std::string caption_;
    TWinControl* focusControl_ = nullptr;
    bool autoSize_ = true;
    bool wordWrap_ = false;
    bool transparent_ = false;
    TAlignment alignment_ = taLeftJustify;
    TTextLayout layout_ = tlTop;
};

class TGroupBox : public TWinControl {
public:
    explicit TGroupBox(TComponent* owner);
};

// ---------------------------------------------------------------------------
class TRadioButton : public TWinControl {
public:
    explicit TRadioButton(TComponent* owner);

    bool Checked() const { return checked_; }
    // Checking unchecks the other radio buttons of the parent (without their
    // OnClick) and runs OnClick when the button was unchecked.
    void SetChecked(bool checked);
    // The arrow keys move the focus to the next or previous button of the
    // group that can take it, round the group, and check it.
    void DefaultHandler(TMessage& message) override;

private:
    friend class detail::WidgetBridge;
    void UserClicked();
    bool checked_ = false;
};

enum TCheckBoxState { cbUnchecked, cbChecked, cbGrayed };

class TCheckBox : public TWinControl {
public:
    explicit TCheckBox(TComponent* owner);

    bool Checked() const { return state_ == cbChecked; }
    // Runs OnClick when the state changes.
    void SetChecked(bool checked) { SetState(checked ? cbChecked : cbUnchecked); }
    TCheckBoxState State() const { return state_; }
    void SetState(TCheckBoxState state);
    bool AllowGrayed() const { return allowGrayed_; }
    void SetAllowGrayed(bool allow);

private:
    friend class detail::WidgetBridge;
    void UserClicked();
    TCheckBoxState state_ = cbUnchecked;
    bool allowGrayed_ = false;
};

// ---------------------------------------------------------------------------
enum TComboBoxStyle { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };

// OnChange runs only when the user picks an item. Messages:
// CB_SETEXTENDEDUI / CB_GETEXTENDEDUI (extended keyboard interface: F4 does not
// open the list, Down opens it).
class TComboBox : public TWinControl {
public:
    explicit TComboBox(TComponent* owner);
    ~TComboBox() override;

    TComboBoxStyle Style() const { return style_; }
    void SetStyle(TComboBoxStyle style);
    TStrings* Items() const { return items_.get(); }
    // -1: no item selected.
    int ItemIndex() const;
    void SetItemIndex(int index);
    int ItemHeight() const { return itemHeight_; }
    void SetItemHeight(int height);
    int DropDownCount() const { return dropDownCount_; }
    void SetDropDownCount(int count);
    bool DroppedDown() const;
    void SetDroppedDown(bool dropped);
    std::string Caption() const override;
    void SetCaption(const std::string& text) override;
    void Clear() { Items()->Clear(); }

    void DefaultHandler(TMessage& message) override;

    TNotifyEvent OnChange;

protected:
    bool WantsDialogKey(WORD key) const override;

private:
    friend class detail::WidgetBridge;
    std::unique_ptr<TStrings> items_;
    TComboBoxStyle style_ = csDropDown;
    int itemHeight_ = 13;
    int dropDownCount_ = 8;
    bool extendedUI_ = false;
};

// ---------------------------------------------------------------------------
enum TListBoxStyle { lbStandard, lbOwnerDrawFixed, lbOwnerDrawVariable };
enum TOwnerDrawStateEnum { odSelected, odGrayed, odDisabled, odChecked, odFocused, odDefault };
using TOwnerDrawState = TSetOf<TOwnerDrawStateEnum>;
using TDrawItemEvent = TClosure<TWinControl*, int, TRect, TOwnerDrawState>;  // Control, Index, Rect, State

// A user's change of the selection sends WM_COMMAND to the parent with
// MAKEWPARAM(0, LBN_SELCHANGE) and lParam = the list box's HWND.
// TabWidth is in dialog units (4 per average character width).
// Owner-drawn (lbOwnerDrawFixed): DrawItem paints each item on Canvas(),
// prepared with the font and the brush (selection colours when selected);
// the focus rectangle follows.
// With ShowHint on and no Hint of its own, the hint under the mouse is the
// whole text of the item there.
class TListBox : public TWinControl {
public:
    explicit TListBox(TComponent* owner);
    ~TListBox() override;

    TStrings* Items() const { return items_.get(); }
    // The current item (the focused one in a multiple-selection list); -1 none.
    int ItemIndex() const;
    void SetItemIndex(int index);
    bool MultiSelect() const { return multiSelect_; }
    void SetMultiSelect(bool multi);
    bool ExtendedSelect() const { return extendedSelect_; }
    void SetExtendedSelect(bool extended);
    bool Selected(int index) const;
    void SetSelected(int index, bool selected);
    int SelCount() const;
    void ClearSelection();
    // The item at a client point; with existing false, the index one past the
    // last item for a point below the items, else -1.
    int ItemAtPos(const TPoint& point, bool existing) const;
    TRect ItemRect(int index) const;
    int TopIndex() const;
    void SetTopIndex(int index);
    int ItemHeight() const { return itemHeight_; }
    void SetItemHeight(int height);
    int TabWidth() const { return tabWidth_; }
    void SetTabWidth(int width);
    // How wide the items are, in pixels: wider than the list, a horizontal
    // scroll bar reaches the rest (0: as wide as the list, no scroll bar).
    int ScrollWidth() const { return scrollWidth_; }
    void SetScrollWidth(int width);
    bool IntegralHeight() const { return integralHeight_; }
    void SetIntegralHeight(bool integral);
    TListBoxStyle Style() const { return listStyle_; }
    void SetStyle(TListBoxStyle style);
    TCanvas* Canvas() const { return canvas_.get(); }
    void Clear() { Items()->Clear(); }
    void SetBounds(int left, int top, int width, int height) override;

    void DefaultHandler(TMessage& message) override;

    TDrawItemEvent OnDrawItem;

protected:
    void CommandNotify(WORD code) override;

public:
    // Paints one owner-drawn item; the base runs OnDrawItem or draws the text.
    virtual void DrawItem(int index, const TRect& rect, TOwnerDrawState state);

private:
    friend class detail::WidgetBridge;
    void ApplyIntegralHeight();
    void SelectionChangedByUser();
    std::unique_ptr<TStrings> items_;
    std::unique_ptr<TCanvas> canvas_;
    bool multiSelect_ = false;
    bool extendedSelect_ = true;
    int itemHeight_ = 13;
    int tabWidth_ = 0;
    int scrollWidth_ = 0;
    bool integralHeight_ = false;
    int requestedHeight_ = 0;
    TListBoxStyle listStyle_ = lbStandard;
    int quietSelection_ = 0;
};

// ---------------------------------------------------------------------------
// A progress bar: Position between Min and Max (default 0 to 100).
class TProgressBar : public TWinControl {
public:
    explicit TProgressBar(TComponent* owner);

    int Min() const { return min_; }
    void SetMin(int min);
    int Max() const { return max_; }
    void SetMax(int max);
    int Position() const { return position_; }
    void SetPosition(int position);

private:
    void Apply();
    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
};

// ---------------------------------------------------------------------------
// Status bar along the bottom of its parent (Align alBottom). With
// SimplePanel it shows SimpleText in one panel. Controls placed on it (e.g.
// aligned right) keep their room: the text stops short of them.
class TStatusBar : public TWinControl {
public:
    explicit TStatusBar(TComponent* owner);

    bool SimplePanel() const { return simplePanel_; }
    void SetSimplePanel(bool simple);
    const std::string& SimpleText() const { return simpleText_; }
    void SetSimpleText(const std::string& text);

private:
    bool simplePanel_ = false;
    std::string simpleText_;
};

}  // namespace vcl
