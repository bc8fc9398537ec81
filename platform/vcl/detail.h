// Layer internals: the Qt widgets behind the controls and the glue that
// routes their events through the controls' message handling.
#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QString>
#include <QWidget>

#include "platform/vcl/forms.h"

class QStyle;

namespace vcl::detail {

inline QString ToQ(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string FromQ(const QString& s) { return s.toUtf8().toStdString(); }

QColor ToQColor(TColor color);
TShiftState ShiftFromQt(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons = {});
Qt::KeyboardModifiers ModifiersFromKeyFlags(WPARAM flags);
WPARAM KeyFlagsFromQt(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons);
WORD VirtualKeyFromQt(int qtKey);
int QtKeyFromVirtualKey(WORD key);

// Registry of window handles (any thread may look a handle up).
HWND RegisterHandle(TWinControl* control);
void UnregisterHandle(HWND handle);
TWinControl* LookupHandle(HWND handle);  // GUI thread

// Posted-message delivery, started by Initialize and stopped by Finalize.
void StartMessageDelivery();
void StopMessageDelivery();
// Runs fn on the GUI thread from the event loop.
void PostToGuiThread(std::function<void()> fn);
// Handles the messages that other threads are waiting on (GUI thread).
void ServeSentMessages();

// Modal event loops that Terminate must end.
void PushLoop(QEventLoop* loop);
void PopLoop(QEventLoop* loop);
void QuitAllLoops();

// A loop that Terminate must end while it runs.
class LoopScope {
public:
    explicit LoopScope(QEventLoop* loop) : loop_(loop) { PushLoop(loop); }
    ~LoopScope() { PopLoop(loop_); }
    LoopScope(const LoopScope&) = delete;
    LoopScope& operator=(const LoopScope&) = delete;

private:
    QEventLoop* loop_;
};

// The class library's group box look, one for the whole application.
QStyle* GroupBoxLook();

// The widget side of a control: routes Qt events into the control's Dispatch
// (inside the exception boundary) and gives the native handling back.
class WidgetBridge {
public:
    explicit WidgetBridge(TControl* control) : control_(control) {}
    virtual ~WidgetBridge() = default;

    TControl* Control() const { return control_; }
    void Detach() { control_ = nullptr; }
    QEvent* Current() const { return current_; }

    // The native handling of the message being dispatched.
    virtual void Native(TMessage& message) = 0;
    virtual QWidget* AsWidget() = 0;

protected:
    // Dispatches a message made from a Qt event; false when no control.
    bool Route(QEvent* event, UINT msg, WPARAM wParam, LPARAM lParam);
    bool RouteMouse(QMouseEvent* event, UINT msg);
    bool RouteKey(QKeyEvent* event, UINT msg);
    void FocusIn();
    void Resized();
    bool CloseRequested();  // true: the layer took the close
    // The control's pop-up menu for a right click; false: it has none.
    bool RoutePopup(QContextMenuEvent* event);
    static bool WantsDialogKey(TWinControl* control, WORD key);

    TControl* control_;
    QEvent* current_ = nullptr;
};

template <class Base>
class Bridged : public Base, public WidgetBridge {
public:
    template <class... A>
    explicit Bridged(TControl* control, A&&... args) : Base(std::forward<A>(args)...), WidgetBridge(control) {}

    QWidget* AsWidget() override { return this; }

    void Native(TMessage& m) override {
        switch (m.Msg) {
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
            WithMouse(m, QEvent::MouseButtonPress, [this](QMouseEvent* e) { Base::mousePressEvent(e); });
            break;
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_MBUTTONUP:
            WithMouse(m, QEvent::MouseButtonRelease, [this](QMouseEvent* e) { Base::mouseReleaseEvent(e); });
            break;
        case WM_LBUTTONDBLCLK:
            WithMouse(m, QEvent::MouseButtonDblClick, [this](QMouseEvent* e) { Base::mouseDoubleClickEvent(e); });
            break;
        case WM_KEYDOWN: WithKey(m, QEvent::KeyPress, [this](QKeyEvent* e) { Base::keyPressEvent(e); }); break;
        case WM_KEYUP: WithKey(m, QEvent::KeyRelease, [this](QKeyEvent* e) { Base::keyReleaseEvent(e); }); break;
        default: break;
        }
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (!RouteMouse(e, MouseMessage(e->button(), WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN)))
            Base::mousePressEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (!RouteMouse(e, MouseMessage(e->button(), WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP)))
            Base::mouseReleaseEvent(e);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton || !RouteMouse(e, WM_LBUTTONDBLCLK)) Base::mouseDoubleClickEvent(e);
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (!RouteKey(e, WM_KEYDOWN)) Base::keyPressEvent(e);
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        if (!RouteKey(e, WM_KEYUP)) Base::keyReleaseEvent(e);
    }
    void focusInEvent(QFocusEvent* e) override {
        Base::focusInEvent(e);
        FocusIn();
    }
    void resizeEvent(QResizeEvent* e) override {
        Base::resizeEvent(e);
        Resized();
    }
    void closeEvent(QCloseEvent* e) override {
        if (CloseRequested())
            e->ignore();
        else
            Base::closeEvent(e);
    }
    void contextMenuEvent(QContextMenuEvent* e) override {
        if (!RoutePopup(e)) Base::contextMenuEvent(e);
    }

private:
    static UINT MouseMessage(Qt::MouseButton b, UINT left, UINT right, UINT middle) {
        return b == Qt::RightButton ? right : b == Qt::MiddleButton ? middle : left;
    }

    template <class F>
    void WithMouse(const TMessage& m, QEvent::Type type, F&& native) {
        auto* e = dynamic_cast<QMouseEvent*>(current_);
        if (e && e->type() == type) {
            native(e);
            return;
        }
        // A mouse message sent from code: make the event it stands for.
        const Qt::MouseButton button = (m.Msg == WM_RBUTTONDOWN || m.Msg == WM_RBUTTONUP)   ? Qt::RightButton
                                       : (m.Msg == WM_MBUTTONDOWN || m.Msg == WM_MBUTTONUP) ? Qt::MiddleButton
                                                                                            : Qt::LeftButton;
        const QPointF local(GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam));
        QWidget* target = this;
        if (auto* area = qobject_cast<QAbstractScrollArea*>(target)) target = area->viewport();
        const QPointF global = target->mapToGlobal(local);
        Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : Qt::MouseButtons(button);
        QMouseEvent made(type, local, global, button, buttons, ModifiersFromKeyFlags(m.WParam));
        native(&made);
    }

    template <class F>
    void WithKey(const TMessage& m, QEvent::Type type, F&& native) {
        auto* e = dynamic_cast<QKeyEvent*>(current_);
        if (e && e->type() == type) {
            native(e);
            return;
        }
        const WORD vk = static_cast<WORD>(m.WParam);
        QString text;
        if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z') || vk == VK_SPACE) text = QChar(vk);
        QKeyEvent made(type, QtKeyFromVirtualKey(vk), QGuiApplication::keyboardModifiers(), text);
        native(&made);
    }
};

}  // namespace vcl::detail
