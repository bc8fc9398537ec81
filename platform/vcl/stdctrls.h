// Standard controls: edits, memo, rich edit, label, group box, radio button,
// check box, combo box; and, from their own headers, the buttons, the list
// box, the progress bar and the status bar.
//
// Setting a value from code (ItemIndex, item texts, edit text) runs no
// OnChange; OnChange runs for the user's changes only. A radio button or check
// box runs OnClick for the user's click and also when Checked is set from
// code and its state changes (a radio button only when it becomes checked).
// Radio buttons with the same parent form one group.
#pragma once

#include <memory>
#include <string>

#include "platform/vcl/buttons.h"
#include "platform/vcl/comctrls.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/listbox.h"

namespace vcl {

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
using TBorderStyle = TFormBorderStyle;  // controls use bsNone and bsSingle
enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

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
    // Where the text sits in the label's height.
    TTextLayout Layout() const { return layout_; }
    void SetLayout(TTextLayout layout);

private:
    void Refresh();
    std::string caption_;
    TWinControl* focusControl_ = nullptr;
    bool autoSize_ = true;
    bool wordWrap_ = false;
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
    bool DroppedDown() const;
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
    bool extendedUI_ = false;
};

}  // namespace vcl
