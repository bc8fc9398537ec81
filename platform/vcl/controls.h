// Controls: TControl (any visible control) and TWinControl (a control with a
// window handle, focus, tab order and child controls).
//
// Positions are pixels at 96 dpi relative to the parent's client area;
// controls are placed absolutely, as the forms' design tables give them.
// Every event handler and message handler that the layer calls runs inside
// an exception boundary: an escaping exception is shown with the
// application's default exception display and the program goes on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/classes.h"
#include "platform/vcl/graphics.h"

class QWidget;
class QEvent;

namespace vcl {

class TWinControl;
class TForm;
class TPopupMenu;

namespace detail {
class WidgetBridge;
}

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TDragMode { dmManual, dmAutomatic };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };
using TTabOrder = int;

class TControl : public TComponent {
public:
    explicit TControl(TComponent* owner);
    ~TControl() override;

    TWinControl* Parent() const { return parent_; }
    virtual void SetParent(TWinControl* parent);

    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    void SetLeft(int left);
    void SetTop(int top);
    void SetWidth(int width);
    void SetHeight(int height);
    virtual void SetBounds(int left, int top, int width, int height);
    TRect BoundsRect() const;
    virtual int ClientWidth() const;
    virtual int ClientHeight() const;
    virtual void SetClientWidth(int width);
    virtual void SetClientHeight(int height);

    TAlign Align() const { return align_; }
    void SetAlign(TAlign align);

    // Caption and Text are the same window text; '&' marks the accelerator.
    virtual std::string Caption() const;
    virtual void SetCaption(const std::string& caption);
    std::string Text() const { return Caption(); }
    void SetText(const std::string& text) { SetCaption(text); }

    bool Enabled() const { return enabled_; }
    virtual void SetEnabled(bool enabled);
    bool Visible() const { return visible_; }
    virtual void SetVisible(bool visible);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    // Visible, and every parent up to the form visible and the form shown.
    bool Showing() const;

    TColor Color() const { return color_; }
    virtual void SetColor(TColor color);
    TFont* Font() const { return font_.get(); }

    int HelpContext() const { return helpContext_; }
    void SetHelpContext(int context) { helpContext_ = context; }

    // The hint (tooltip) that the control shows under the mouse while
    // ShowHint is on.
    const std::string& Hint() const { return hint_; }
    void SetHint(const std::string& hint);
    bool ShowHint() const { return showHint_; }
    void SetShowHint(bool show);

    // The menu a right click shows (platform/vcl/menus.h); none: the click
    // goes on to the parent. The menu must outlive the control or be unset.
    TPopupMenu* PopupMenu() const { return popupMenu_; }
    void SetPopupMenu(TPopupMenu* menu) { popupMenu_ = menu; }

    TDragMode DragMode() const { return dragMode_; }
    void SetDragMode(TDragMode mode) { dragMode_ = mode; }
    // Starts dragging (at once, or after the mouse has moved the threshold,
    // the platform's default when negative); it ends on the mouse release.
    void BeginDrag(bool immediate, int threshold = -1);
    bool Dragging() const { return dragging_; }

    void Invalidate();
    void Update();   // paints pending invalid areas now
    void Repaint();  // paints everything now, synchronously
    void Refresh() { Repaint(); }

    // Runs the control's click behaviour and OnClick.
    virtual void Click();

    // Sends a message straight to the control's Dispatch; returns its Result.
    LRESULT Perform(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // Mouse messages (WM_?BUTTONDOWN/UP) arrive here: the native handling
    // runs first (DefaultHandler), then OnMouseDown / OnMouseUp.
    void Dispatch(TMessage& message) override;
    // The native (Qt) handling of a message.
    void DefaultHandler(TMessage& message) override;

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;

    // The Qt widget of the control: layer internals, tests and screenshots.
    QWidget* Widget() const { return widget_; }
    static TControl* FromWidget(const QWidget* widget);
    // The form that contains the control (the form itself for a form).
    TForm* ParentForm() const;

protected:
    void AttachWidget(QWidget* widget, detail::WidgetBridge* bridge);
    detail::WidgetBridge* Bridge() const { return bridge_; }
    virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    virtual void FontChanged();
    virtual void ColorChanged();
    bool ColorSet() const { return colorSet_; }
    // The control's widget geometry follows the stored bounds.
    virtual void ApplyBounds();
    // The parent widget of a child placed in this control.
    virtual QWidget* ChildHost() const;

private:
    friend class TWinControl;
    friend class detail::WidgetBridge;
    void ParentFontChanged();
    TWinControl* parent_ = nullptr;
    QWidget* widget_ = nullptr;
    detail::WidgetBridge* bridge_ = nullptr;
    std::unique_ptr<TFont> font_;
    bool fontSet_ = false;
    TColor color_ = clBtnFace;
    bool colorSet_ = false;
    bool enabled_ = true;
    bool visible_ = true;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    TAlign align_ = alNone;
    int helpContext_ = 0;
    std::string hint_;
    bool showHint_ = false;
    TDragMode dragMode_ = dmManual;
    bool dragging_ = false;
    TPopupMenu* popupMenu_ = nullptr;
};

class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* owner);
    ~TWinControl() override;

    // The window handle; creating the window (CreateWnd) on first use.
    HWND Handle();
    bool HandleAllocated() const { return handle_ != nullptr; }
    void HandleNeeded();

    int ControlCount() const { return static_cast<int>(controls_.size()); }
    TControl* Controls(int index) const { return controls_.at(static_cast<std::size_t>(index)); }

    // Position among the parent's windowed controls in tab order (0 first);
    // setting it shifts the others, as the platform does.
    TTabOrder TabOrder() const;
    // The windowed child controls in tab order.
    std::vector<TWinControl*> TabList() const;
    void SetTabOrder(TTabOrder order);
    bool TabStop() const { return tabStop_; }
    void SetTabStop(bool tabStop);

    // Moves the keyboard focus here; OnEnter runs (also when set from code).
    virtual void SetFocus();
    bool Focused() const;
    virtual bool CanFocus() const;

    // Window style bits (GWL_STYLE).
    DWORD WindowStyle() const { return style_; }
    void SetWindowStyle(DWORD style);

    // Keyboard: WM_KEYDOWN runs KeyDown (which fires OnKeyDown); the native
    // handling follows unless KeyDown set the key to 0.
    void Dispatch(TMessage& message) override;
    void DefaultHandler(TMessage& message) override;

    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TKeyPressEvent OnKeyPress;

    static TWinControl* FromHandle(HWND handle);  // GUI thread

protected:
    // Creates the window: assigns the handle. Overrides call the inherited one
    // first, then talk to the window.
    virtual void CreateWnd();
    virtual void KeyDown(WORD& key, TShiftState shift);
    virtual void KeyUp(WORD& key, TShiftState shift);
    virtual void KeyPress(char& key);
    virtual void DoEnter();
    virtual void DoExit();
    virtual void StyleChanged(DWORD oldStyle, DWORD newStyle);
    // A notification (WM_COMMAND) that the parent passed back to this
    // control, e.g. LBN_SELCHANGE.
    virtual void CommandNotify(WORD code);
    // Whether the control handles Enter/Esc itself instead of the form's
    // default and cancel buttons.
    virtual bool WantsDialogKey(WORD key) const;
    // Repositions aligned children after a size change.
    void AlignControls();

private:
    friend class TControl;
    friend class TForm;
    friend class detail::WidgetBridge;
    void InsertControl(TControl* control);
    void RemoveControl(TControl* control);
    void CreateHandleTree();
    std::vector<TControl*> controls_;
    std::vector<TWinControl*> tabList_;
    HWND handle_ = nullptr;
    DWORD style_ = 0;
    bool tabStop_ = true;
};

// A control drawn by the layer without a window of its own (labels).
class TGraphicControl : public TControl {
public:
    using TControl::TControl;
};

// A text's extent in the control's font, as a canvas with that font would
// measure it; for fitting a control to its text without drawing anything.
int TextWidth(const TControl* control, const std::string& text);
int TextHeight(const TControl* control, const std::string& text);

}  // namespace vcl
