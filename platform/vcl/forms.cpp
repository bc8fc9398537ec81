/*
 * Routes Qt widget events into the controls' message handling and runs forms and timers on top of
 * Qt. An input event enters through WidgetBridge, becomes a TMessage and is dispatched inside
 * Guarded, so an exception from a handler does not travel back into Qt. Focus arrivals, close
 * requests and plain Enter or Esc go to the TForm, which tracks the active control and finds the
 * button to press. Showing a form creates handles, orders the tabs, places it and runs DoShow
 * before the widget appears and takes the focus. ShowModal wraps that in a nested event loop,
 * which modalResult_ and modalLoop_ control together.
 */
#include "platform/vcl/forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "platform/vcl/detail.h"

namespace vcl {

using detail::FromQ;
using detail::LoopScope;
using detail::ToQ;

namespace {

// Callers elsewhere can catch this only through its base Exception, because the type is local to
// this unit.
class EInvalidOperation : public Exception {
public:
    using Exception::Exception;
};

}  // namespace

// ---------------------------------------------------------------------------
void Guarded(TObject* sender, const std::function<void()>& fn) noexcept {
    // Guarded is noexcept, so an exception that left this lambda would end the program through
    // std::terminate.
    const auto report = [sender](const Exception& e) {
        try {
            Application->Report(sender, e);
        } catch (...) {
            // The display itself failed; nothing is left to show it with.
        }
    };
    // A thrown Exception is reported as the original object. Anything else is wrapped in a new
    // one, with its what() text if it has one.
    try {
        fn();
    } catch (const Exception& e) {
        report(e);
    } catch (const std::exception& e) {
        report(Exception(e.what()));
    } catch (...) {
        report(Exception("Unknown exception"));
    }
}

namespace detail {

// Returns true even when the handler threw, so the widget does not run its own handling on top.
// Dispatch can nest, for example when a handler opens a modal loop, so the outer event is put back
// afterwards; Native uses current_ to pass the real Qt event on.
bool WidgetBridge::Route(QEvent* event, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!control_) return false;
    TControl* control = control_;
    QEvent* previous = current_;
    current_ = event;
    TMessage m{msg, wParam, lParam, 0};
    Guarded(control, [&] { control->Dispatch(m); });
    current_ = previous;
    return true;
}

bool WidgetBridge::RouteMouse(QMouseEvent* event, UINT msg) {
    const QPoint p = event->position().toPoint();
    // On a release Qt's buttons() no longer holds the released button, so button() is added.
    // Coordinates keep their low 16 bits: x = -5 travels as 65531, and GET_X_LPARAM reads it back
    // as -5.
    return Route(event, msg, KeyFlagsFromQt(event->modifiers(), event->buttons() | event->button()),
                 MAKELPARAM(static_cast<WORD>(p.x()), static_cast<WORD>(p.y())));
}

// The control's method is protected. The friendship covers WidgetBridge but is not inherited, so
// derived bridges have to ask through here.
bool WidgetBridge::WantsDialogKey(TWinControl* control, WORD key) { return control->WantsDialogKey(key); }

bool WidgetBridge::RouteKey(QKeyEvent* event, UINT msg) {
    auto* control = dynamic_cast<TWinControl*>(control_);
    if (!control) return false;
    const WORD vk = VirtualKeyFromQt(event->key());
    // Shift does not count as a modifier here, so Shift+Enter still reaches the form's default
    // button.
    const bool plain = !(event->modifiers() & (Qt::AltModifier | Qt::ControlModifier));
    if (msg == WM_KEYDOWN && plain && (vk == VK_RETURN || vk == VK_ESCAPE) && !WantsDialogKey(control, vk)) {
        TForm* form = control->ParentForm();
        bool taken = false;
        // When the form takes the key, the control gets no WM_KEYDOWN. If DialogKey throws, taken
        // stays false and the key goes on to the control.
        if (form) Guarded(form, [&] { taken = form->DialogKey(vk, control); });
        if (taken) {
            event->accept();
            return true;
        }
    }
    return Route(event, msg, vk, 0);
}

void WidgetBridge::FocusIn() {
    auto* control = dynamic_cast<TWinControl*>(control_);
    if (!control) return;
    TForm* form = control->ParentForm();
    // Focus landing on the form's own widget is ignored, which leaves the remembered active
    // control in place.
    if (form && form != control) form->FocusArrived(control);
}

void WidgetBridge::Resized() {
    auto* control = dynamic_cast<TWinControl*>(control_);
    if (control) control->AlignControls();
}

// True for a form even if it refuses to close: the Qt close event is then ignored, and the form's
// own code decides whether to hide.
bool WidgetBridge::CloseRequested() {
    auto* form = dynamic_cast<TForm*>(control_);
    if (!form) return false;
    Guarded(form, [form] { form->SystemClose(); });
    return true;
}

}  // namespace detail

// ---------------------------------------------------------------------------
TForm::TForm(TComponent* owner) : TWinControl(owner) {
    // The one object is both the widget and the bridge, hence it is passed twice. It must be
    // attached before the calls below, which use Widget().
    auto* w = new detail::Bridged<QWidget>(this, nullptr, Qt::Window);
    // Closing the last window must not make Qt quit by itself; Close ends the program through
    // Terminate for the main form.
    w->setAttribute(Qt::WA_QuitOnClose, false);
    AttachWidget(w, w);
    // Controls start with visible_ set to true. A form has to start hidden, or ShowModal would
    // refuse it.
    SetVisible(false);
    SetTabStop(false);
    FontChanged();
    SetBounds(0, 0, 320, 240);
    ApplyWindowFlags();
}

TForm::~TForm() {
    if (modalLoop_) modalLoop_->exit(0);
    // Keeps Application from holding a pointer to a deleted main form.
    if (Application && Application->mainForm_ == this) Application->mainForm_ = nullptr;
}

void TForm::SetCaption(const std::string& caption) { Widget()->setWindowTitle(ToQ(caption)); }

std::string TForm::Caption() const { return FromQ(Widget()->windowTitle()); }

void TForm::SetBounds(int left, int top, int width, int height) {
    TWinControl::SetBounds(left, top, width, height);
    // A form that is not sizeable has its widget fixed at the old size, so the limits must be
    // renewed with the new bounds.
    ApplyWindowFlags();
}

void TForm::SetBorderStyle(TFormBorderStyle style) {
    borderStyle_ = style;
    ApplyWindowFlags();
}

void TForm::SetBorderIcons(TBorderIcons icons) {
    borderIcons_ = icons;
    ApplyWindowFlags();
}

void TForm::SetPosition(TPosition position) { position_ = position; }

void TForm::ApplyWindowFlags() {
    QWidget* w = Widget();
    // CustomizeWindowHint turns off Qt's default title bar hints, so the window gets what is added
    // below. Without biSystemMenu the other icons have no effect.
    Qt::WindowFlags flags = (borderStyle_ == bsDialog ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint;
    if (borderStyle_ == bsNone) {
        flags |= Qt::FramelessWindowHint;
    } else {
        flags |= Qt::WindowTitleHint;
        if (borderIcons_.Contains(biSystemMenu)) {
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
            if (borderIcons_.Contains(biMinimize)) flags |= Qt::WindowMinimizeButtonHint;
            if (borderIcons_.Contains(biMaximize) && borderStyle_ != bsDialog) flags |= Qt::WindowMaximizeButtonHint;
            if (borderIcons_.Contains(biHelp)) flags |= Qt::WindowContextHelpButtonHint;
        }
    }
    if (borderStyle_ == bsToolWindow || borderStyle_ == bsSizeToolWin) flags |= Qt::Tool;
    const bool wasVisible = w->isVisible();
    // setWindowFlags hides a visible window, so it is called only on a real change, and the window
    // is shown again at the end.
    if (w->windowFlags() != flags) w->setWindowFlags(flags);
    const bool sizeable = borderStyle_ == bsSizeable || borderStyle_ == bsSizeToolWin;
    if (sizeable) {
        // Lifts the limits that setFixedSize left behind under an earlier border style.
        w->setMinimumSize(0, 0);
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        w->resize(Width(), Height());
    } else {
        w->setFixedSize(Width(), Height());
    }
    if (wasVisible && !w->isVisible()) w->show();
}

void TForm::PlaceOnScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    int left = Left(), top = Top();
    TForm* main = Application->MainForm();
    switch (position_) {
    case poScreenCenter:
    case poDesktopCenter:
        // A form 320 wide on an area 1920 wide starting at 0 gets left = (1920 - 320) / 2 = 800.
        left = area.x() + (area.width() - Width()) / 2;
        top = area.y() + (area.height() - Height()) / 2;
        break;
    case poMainFormCenter:
    case poOwnerFormCenter:
        if (main && main != this) {
            left = main->Left() + (main->Width() - Width()) / 2;
            top = main->Top() + (main->Height() - Height()) / 2;
        }
        break;
    default: break;
    }
    // Only the left and top edges are clamped: a form 2000 wide on a 1920 area computes -40,
    // starts at 0 and runs over the right edge. The inherited SetBounds is enough because the size
    // stays the same.
    TWinControl::SetBounds(std::max(area.x(), left), std::max(area.y(), top), Width(), Height());
    Widget()->move(Left(), Top());
    // Placement happens on the first show; later shows keep the form where it is.
    placed_ = true;
}

void TForm::UpdateTabChain() {
    std::vector<QWidget*> chain;
    // Walks depth first, so a container comes before its children and they come before its next
    // sibling.
    std::function<void(const TWinControl*)> walk = [&](const TWinControl* parent) {
        for (TWinControl* c : parent->TabList()) {
            QWidget* w = c->Widget();
            if (w && w->focusPolicy() != Qt::NoFocus) {
                if (!dynamic_cast<TForm*>(c)) {
                    // Tab reaches controls with TabStop; a click still focuses the others.
                    w->setFocusPolicy(c->TabStop() ? Qt::StrongFocus : Qt::ClickFocus);
                    if (c->TabStop()) chain.push_back(w);
                }
            }
            walk(c);
        }
    };
    walk(this);
    // Qt links widgets in pairs: for a, b, c the calls are (a, b), then (b, c).
    for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

TWinControl* TForm::ActiveControl() const { return activeControl_; }

void TForm::SetActiveControl(TWinControl* control) {
    if (!control || control == this) {
        activeControl_ = nullptr;
        return;
    }
    if (Showing() && control->Widget() && control->Widget()->isVisible() && control->Widget()->isEnabled()) {
        control->Widget()->setFocus(Qt::OtherFocusReason);
        // Qt may already have reported the focus through FocusIn, or may not while the window is
        // inactive. A second call for the same control does nothing.
        FocusArrived(control);
    } else {
        // Kept for later: FocusFirst tries this control first when the form is shown.
        activeControl_ = control;
    }
}

void TForm::FocusArrived(TWinControl* control) {
    if (control == activeControl_) return;
    TWinControl* previous = activeControl_;
    // Set before DoExit so that a nested focus change sees the new state. If A's exit handler
    // moves the focus from B to C, the nested call enters C, and B's DoEnter is skipped.
    activeControl_ = control;
    if (previous) Guarded(previous, [previous] { previous->DoExit(); });
    // The handler of the previous control may have moved the focus on.
    if (activeControl_ == control) Guarded(control, [control] { control->DoEnter(); });
}

void TForm::FocusFirst() {
    TWinControl* target = activeControl_;
    if (target && !(target->Widget()->isVisible() && target->Widget()->isEnabled())) target = nullptr;
    if (!target) {
        std::function<TWinControl*(const TWinControl*)> first = [&](const TWinControl* parent) -> TWinControl* {
            for (TWinControl* c : parent->TabList()) {
                QWidget* w = c->Widget();
                if (c->TabStop() && w->focusPolicy() != Qt::NoFocus && w->isVisible() && w->isEnabled()) return c;
                if (TWinControl* inner = first(c)) return inner;
            }
            return nullptr;
        };
        target = first(this);
    }
    if (!target) return;
    // Cleared so that FocusArrived runs DoEnter even if the target was already active, and without
    // a DoExit first.
    activeControl_ = nullptr;
    target->Widget()->setFocus(Qt::TabFocusReason);
    FocusArrived(target);
}

void TForm::Show() { SetVisible(true); }

void TForm::Hide() { SetVisible(false); }

void TForm::SetVisible(bool visible) {
    QWidget* w = Widget();
    if (!visible) {
        // Taken before hiding, so that hiding an already hidden form does not run DoHide.
        const bool wasShown = w->isVisible();
        TControl::SetVisible(false);
        if (wasShown) Guarded(this, [this] { DoHide(); });
        return;
    }
    if (Visible() && w->isVisible()) {
        w->raise();
        w->activateWindow();
        return;
    }
    CreateHandleTree();
    UpdateTabChain();
    if (!placed_) PlaceOnScreen();
    // Runs while the window is still hidden, so OnShow can prepare the form unseen. An exception
    // is reported and the form still appears.
    Guarded(this, [this] { DoShow(); });
    TControl::SetVisible(true);
    w->raise();
    w->activateWindow();
    // Must come last, because FocusFirst accepts only widgets that are already visible.
    FocusFirst();
}

void TForm::DoShow() {
    shownOnce_ = true;
    if (OnShow) OnShow(this);
}

void TForm::DoHide() {
    if (OnHide) OnHide(this);
}

void TForm::DoClose(TCloseAction& action) {
    if (OnClose) OnClose(this, action);
}

bool TForm::CloseQuery() {
    bool canClose = true;
    if (OnCloseQuery) OnCloseQuery(this, canClose);
    return canClose;
}

// Records the result and wakes the loop; ShowModal then decides, and may reset it to mrNone if the
// close is refused.
void TForm::SetModalResult(TModalResult result) {
    modalResult_ = result;
    if (result != mrNone && modalLoop_) modalLoop_->exit(0);
}

TModalResult TForm::ShowModal() {
    if (Visible() || modalDepth_ > 0) throw EInvalidOperation("Cannot make a visible window modal");
    if (Application->Terminated()) return mrCancel;
    QWidget* w = Widget();
    modalResult_ = mrNone;
    ++modalDepth_;
    ++Application->modalLevel_;
    QEventLoop loop;
    QEventLoop* outerLoop = modalLoop_;
    modalLoop_ = &loop;
    // Undoes the modal state on every way out, including an exception from CloseQuery or DoClose.
    // Being declared after loop, it is destroyed first, so modalLoop_ does not outlive the loop it
    // points to.
    struct Restore {
        TForm* form;
        QEventLoop* outer;
        ~Restore() {
            form->modalLoop_ = outer;
            --form->modalDepth_;
            --Application->modalLevel_;
            form->Hide();
            form->Widget()->setWindowModality(Qt::NonModal);
        }
    } restore{this, outerLoop};
    w->setWindowModality(Qt::ApplicationModal);
    Show();
    LoopScope scope(&loop);
    for (;;) {
        if (Application->Terminated()) {
            modalResult_ = mrCancel;
            break;
        }
        // Tested before exec, because OnShow may already have set a result and an exit() issued
        // before exec() has no effect. If CloseQuery says no, action stays caNone, the result is
        // cleared and the loop runs on.
        if (modalResult_ != mrNone) {
            TCloseAction action = caNone;
            if (CloseQuery()) {
                action = caHide;
                DoClose(action);
            }
            if (action != caNone) break;
            modalResult_ = mrNone;
        }
        loop.exec();
    }
    return modalResult_;
}

void TForm::Close() {
    // Only sets the result here, so that CloseQuery and DoClose run once, from ShowModal's loop.
    if (Modal()) {
        SetModalResult(mrCancel);
        return;
    }
    if (!CloseQuery()) return;
    TCloseAction action = caHide;
    DoClose(action);
    if (action == caNone) return;
    // For the main form any action but caNone ends the program, caHide and caMinimize included.
    if (Application->MainForm() == this) {
        Application->Terminate();
        return;
    }
    switch (action) {
    case caHide: Hide(); break;
    case caMinimize: Widget()->showMinimized(); break;
    case caFree: {
        Hide();
        // Deleted once the handler that closed it has returned.
        const HWND handle = Handle();
        // Captures the handle instead of the pointer, so the form is looked up again when the
        // function runs. Deleting a null result does nothing.
        detail::PostToGuiThread([handle] { delete TWinControl::FromHandle(handle); });
        break;
    }
    default: break;
    }
}

void TForm::SystemClose() {
    // The close box is there only with a system menu.
    if (!borderIcons_.Contains(biSystemMenu) || borderStyle_ == bsNone) return;
    Close();
}

bool TForm::DialogKey(WORD key, TWinControl* from) {
    if (key != VK_RETURN && key != VK_ESCAPE) return false;
    const auto usable = [](TButton* b) { return b->CanFocus() && b->Widget()->isVisible(); };
    // Enter presses the focused button in preference to the default one. With no sender given, the
    // focus widget stands in.
    if (key == VK_RETURN) {
        if (!from) from = dynamic_cast<TWinControl*>(TControl::FromWidget(QApplication::focusWidget()));
        if (auto* focused = dynamic_cast<TButton*>(from)) {
            if (focused->ParentForm() == this && usable(focused)) {
                focused->Click();
                return true;
            }
        }
    }
    TButton* found = nullptr;
    std::function<void(const TWinControl*)> walk = [&](const TWinControl* parent) {
        for (int i = 0; i < parent->ControlCount() && !found; ++i) {
            TControl* c = parent->Controls(i);
            if (auto* b = dynamic_cast<TButton*>(c)) {
                // Controls are searched in child order, not tab order, and the first match wins.
                // Disabled or hidden buttons are passed over; with no match the key goes on to the
                // control.
                if ((key == VK_RETURN ? b->Default() : b->Cancel()) && usable(b)) found = b;
            } else if (auto* wc = dynamic_cast<TWinControl*>(c)) {
                walk(wc);
            }
        }
    };
    walk(this);
    if (!found) return false;
    found->Click();
    return true;
}

bool TForm::SaveToPng(const std::string& path) {
    QWidget* w = Widget();
    // Applies the style first, so a form that has not been shown yet is drawn with its final look.
    w->ensurePolished();
    const QPixmap pixmap = w->grab();
    return pixmap.save(ToQ(path), "PNG");
}

// ---------------------------------------------------------------------------
namespace {

const QEvent::Type kTimerTick = static_cast<QEvent::Type>(QEvent::User + 0x74);

// Receives the posted ticks. Qt drops events still queued for a destroyed QObject, so no tick
// arrives once the driver is gone.
class TimerDriver : public QObject {
public:
    std::function<void()> onTick;
    QTimer timer;

    bool event(QEvent* e) override {
        if (e->type() == kTimerTick) {
            onTick();
            return true;
        }
        return QObject::event(e);
    }
};

}  // namespace

TTimer::TTimer(TComponent* owner) : TComponent(owner) { Update(); }

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool enabled) {
    // Setting the same value again does not restart the running period.
    if (enabled == enabled_) return;
    enabled_ = enabled;
    Update();
}

void TTimer::SetInterval(unsigned interval) {
    if (interval == interval_) return;
    interval_ = interval;
    Update();
}

void TTimer::Update() {
    // Without a Qt application no driver is made; the next change of Enabled or Interval tries
    // again.
    if (!QCoreApplication::instance()) return;
    if (!driver_) {
        auto driver = std::make_unique<TimerDriver>();
        TimerDriver* raw = driver.get();
        raw->onTick = [this] { Tick(); };
        // The Qt timer only posts the tick; the tick runs from the event loop,
        // so a modal loop inside a tick's handler still gets the next ticks.
        QObject::connect(&raw->timer, &QTimer::timeout, raw, [this, raw] {
            // At most one tick waits in the queue; timeouts that come before it is handled are
            // dropped instead of piling up.
            if (tickPending_) return;
            tickPending_ = true;
            QCoreApplication::postEvent(raw, new QEvent(kTimerTick));
        });
        driver_ = std::move(driver);
    }
    auto* driver = static_cast<TimerDriver*>(driver_.get());
    driver->timer.stop();
    // An interval of 0 means off here, whereas a QTimer started with 0 would fire continuously.
    if (enabled_ && interval_ > 0) driver->timer.start(static_cast<int>(interval_));
}

void TTimer::Tick() {
    // Cleared before the handler runs, or a modal loop inside OnTimer would get no further ticks.
    tickPending_ = false;
    // Checked again because the timer may have been switched off after this tick was posted.
    if (!enabled_ || interval_ == 0 || !OnTimer) return;
    Guarded(this, [this] { OnTimer(this); });
}

}  // namespace vcl
