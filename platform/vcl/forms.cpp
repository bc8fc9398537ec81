/*
 * Presents Qt's windows, event loops and timers as forms, an application object and timer
 * components. Widget events reach a control through its bridge, become messages or form calls
 * there, and run inside Guarded, which hands an escaping exception to the application. The main
 * run, modal forms and message boxes each spin a QEventLoop of their own; on waking they test
 * shared state, such as the modal result or the terminated flag, and spin again while it is
 * unsettled. A QApplication must exist before the first form is built, and Finalize destroys the
 * forms before it.
 */
#include "platform/vcl/forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGridLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#include <cstdio>

#include "platform/vcl/detail.h"
#include "platform/vcl/threads.h"

namespace vcl {

using detail::FromQ;
using detail::ToQ;

namespace {

class EInvalidOperation : public Exception {
public:
    using Exception::Exception;
};

// Pairs PushLoop with PopLoop on every way out of a scope, exceptions included. It is not
// copyable, because a copy would pop the same loop twice.
class LoopScope {
public:
    explicit LoopScope(QEventLoop* loop) : loop_(loop) { detail::PushLoop(loop); }
    ~LoopScope() { detail::PopLoop(loop_); }
    LoopScope(const LoopScope&) = delete;
    LoopScope& operator=(const LoopScope&) = delete;

private:
    QEventLoop* loop_;
};

}  // namespace

// ---------------------------------------------------------------------------
void Guarded(TObject* sender, const std::function<void()>& fn) noexcept {
    // OnException or the message box may throw in turn. That must stop here, because an exception
    // leaving a noexcept function ends the process.
    const auto report = [sender](const Exception& e) {
        try {
            Application->Report(sender, e);
        } catch (...) {
            // The display itself failed; nothing is left to show it with.
        }
    };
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

// The event being handled is saved and put back, so an event that arrives while a handler runs a
// nested loop does not leave current_ changed for the outer one. Returns true whenever a control
// is attached, even if its handler threw, and false only without one.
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
    // On a release, Qt's buttons() no longer holds the button let go, so button() is added to keep
    // it in the flags. The casts keep the low 16 bits of each coordinate: x = -5 travels as 65531,
    // which reads as -5 again when taken as a signed 16-bit value.
    return Route(event, msg, KeyFlagsFromQt(event->modifiers(), event->buttons() | event->button()),
                 MAKELPARAM(static_cast<WORD>(p.x()), static_cast<WORD>(p.y())));
}

bool WidgetBridge::WantsDialogKey(TWinControl* control, WORD key) { return control->WantsDialogKey(key); }

bool WidgetBridge::RouteKey(QKeyEvent* event, UINT msg) {
    auto* control = dynamic_cast<TWinControl*>(control_);
    if (!control) return false;
    const WORD vk = VirtualKeyFromQt(event->key());
    // Shift does not count here, so Shift+Enter still works as a dialog key, while Ctrl+Enter and
    // Alt+Enter go to the control as ordinary keys.
    const bool plain = !(event->modifiers() & (Qt::AltModifier | Qt::ControlModifier));
    // The form is asked first, and only on key down, unless the control wants the key itself. When
    // no button takes it, the key goes on to the control below.
    if (msg == WM_KEYDOWN && plain && (vk == VK_RETURN || vk == VK_ESCAPE) && !WantsDialogKey(control, vk)) {
        TForm* form = control->ParentForm();
        bool taken = false;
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
    // A form is left out when the focus lands on the form itself, so its active control stays as
    // it was.
    if (form && form != control) form->FocusArrived(control);
}

void WidgetBridge::Resized() {
    auto* control = dynamic_cast<TWinControl*>(control_);
    if (control) control->AlignControls();
}

// True means the request went to a form, not that the form closed: a close query may have refused,
// or the form may have no close box.
bool WidgetBridge::CloseRequested() {
    auto* form = dynamic_cast<TForm*>(control_);
    if (!form) return false;
    Guarded(form, [form] { form->SystemClose(); });
    return true;
}

}  // namespace detail

// ---------------------------------------------------------------------------
TForm::TForm(TComponent* owner) : TWinControl(owner) {
    auto* w = new detail::Bridged<QWidget>(this, nullptr, Qt::Window);
    // Qt must not count forms when it decides whether the last window has closed; the program ends
    // through Terminate instead.
    w->setAttribute(Qt::WA_QuitOnClose, false);
    AttachWidget(w, w);
    SetVisible(false);
    SetTabStop(false);
    FontChanged();
    SetBounds(0, 0, 320, 240);
    ApplyWindowFlags();
}

TForm::~TForm() {
    if (modalLoop_) modalLoop_->exit(0);
    // Clearing the pointer keeps Run, Close and the message boxes from using a destroyed main
    // form. The next form passed to FormCreated then becomes the main one.
    if (Application && Application->mainForm_ == this) Application->mainForm_ = nullptr;
}

void TForm::SetCaption(const std::string& caption) { Widget()->setWindowTitle(ToQ(caption)); }

std::string TForm::Caption() const { return FromQ(Widget()->windowTitle()); }

void TForm::SetBounds(int left, int top, int width, int height) {
    TWinControl::SetBounds(left, top, width, height);
    // A form that is not sizeable has its widget pinned to one size, so the new size must be
    // pinned again here.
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

// Rebuilds the window's flags and size limits from the border fields, so it can run after any
// change to them. With the default icons, bsDialog gets a title, a system menu, and close and
// minimize boxes, but no maximize box.
void TForm::ApplyWindowFlags() {
    QWidget* w = Widget();
    // CustomizeWindowHint turns off Qt's default decorations, so just the hints added below
    // appear.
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
    // setWindowFlags hides a visible widget. The state is read before the call so that the window
    // can be shown again at the end, without running OnShow or OnHide.
    const bool wasVisible = w->isVisible();
    if (w->windowFlags() != flags) w->setWindowFlags(flags);
    const bool sizeable = borderStyle_ == bsSizeable || borderStyle_ == bsSizeToolWin;
    if (sizeable) {
        // A former fixed size left the minimum and maximum equal; both must be opened before the
        // window can be resized.
        w->setMinimumSize(0, 0);
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        w->resize(Width(), Height());
    } else {
        w->setFixedSize(Width(), Height());
    }
    if (wasVisible && !w->isVisible()) w->show();
}

// Works out the first position on screen. In a work area of 1920 by 1040 at 0,0, a centred form of
// 320 by 240 goes to (1920-320)/2 = 800 and (1040-240)/2 = 400. One 2000 wide would get -40, which
// is raised to 0, so its title bar starts inside the area; the right and bottom edges are not
// limited.
void TForm::PlaceOnScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    int left = Left(), top = Top();
    TForm* main = Application->MainForm();
    switch (position_) {
    case poScreenCenter:
    case poDesktopCenter:
        left = area.x() + (area.width() - Width()) / 2;
        top = area.y() + (area.height() - Height()) / 2;
        break;
    case poMainFormCenter:
    case poOwnerFormCenter:
        // The main form has no other form to centre on, so it keeps its designed position, as does
        // any form while there is no main form.
        if (main && main != this) {
            left = main->Left() + (main->Width() - Width()) / 2;
            top = main->Top() + (main->Height() - Height()) / 2;
        }
        break;
    default: break;
    }
    TWinControl::SetBounds(std::max(area.x(), left), std::max(area.y(), top), Width(), Height());
    Widget()->move(Left(), Top());
    // Later shows skip the placing, so a form that was moved and hidden comes back where it was.
    placed_ = true;
}

// Walks the controls depth first in tab order, so the children of a container come right after it.
// It runs at each show that opens the window, which picks up controls and TabStop values changed
// since the last one.
void TForm::UpdateTabChain() {
    std::vector<QWidget*> chain;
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
    // Each call links one control behind the one before it, so the pairs must run from front to
    // back: A, B, C gives (A, B), then (B, C).
    for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

TWinControl* TForm::ActiveControl() const { return activeControl_; }

void TForm::SetActiveControl(TWinControl* control) {
    // Clearing the active control runs no exit handler and leaves Qt's focus where it is.
    if (!control || control == this) {
        activeControl_ = nullptr;
        return;
    }
    if (Showing() && control->Widget() && control->Widget()->isVisible() && control->Widget()->isEnabled()) {
        control->Widget()->setFocus(Qt::OtherFocusReason);
        // Qt may report the focus late, for instance while the window is not active, so the change
        // is recorded at once. If FocusIn has already done so, this call finds the same control
        // and returns.
        FocusArrived(control);
    } else {
        // It cannot take the focus yet, so it is remembered and FocusFirst tries it at the next
        // show.
        activeControl_ = control;
    }
}

void TForm::FocusArrived(TWinControl* control) {
    if (control == activeControl_) return;
    TWinControl* previous = activeControl_;
    // Set before the exit handler runs, so a handler that moves the focus starts from the new
    // state and its own change is not overwritten.
    activeControl_ = control;
    if (previous) Guarded(previous, [previous] { previous->DoExit(); });
    // The handler of the previous control may have moved the focus on.
    if (activeControl_ == control) Guarded(control, [control] { control->DoEnter(); });
}

void TForm::FocusFirst() {
    TWinControl* target = activeControl_;
    // isVisible is true only when the parents are shown too, which is why SetVisible calls this
    // after the window is up.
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
    // A remembered control would look as if it already had the focus, and FocusArrived would
    // return without running its enter handler. From null the handler runs, and no exit handler
    // does.
    activeControl_ = nullptr;
    target->Widget()->setFocus(Qt::TabFocusReason);
    FocusArrived(target);
}

void TForm::Show() { SetVisible(true); }

void TForm::Hide() { SetVisible(false); }

void TForm::SetVisible(bool visible) {
    QWidget* w = Widget();
    if (!visible) {
        // Read before hiding, so OnHide runs once per real hide and not when the form is hidden a
        // second time.
        const bool wasShown = w->isVisible();
        TControl::SetVisible(false);
        if (wasShown) Guarded(this, [this] { DoHide(); });
        return;
    }
    // Showing a form that is already up just brings it forward: no OnShow, no new placing and no
    // change of focus.
    if (Visible() && w->isVisible()) {
        w->raise();
        w->activateWindow();
        return;
    }
    // The order matters: tab order and position are settled before the window appears, OnShow runs
    // while it is still hidden and can fill it, and the focus comes last because it needs visible
    // controls.
    CreateHandleTree();
    UpdateTabChain();
    if (!placed_) PlaceOnScreen();
    Guarded(this, [this] { DoShow(); });
    TControl::SetVisible(true);
    w->raise();
    w->activateWindow();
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

void TForm::SetModalResult(TModalResult result) {
    modalResult_ = result;
    // Setting mrNone wakes nothing. Any other result ends the current exec, and ShowModal then
    // decides whether the form may really close.
    if (result != mrNone && modalLoop_) modalLoop_->exit(0);
}

// Runs until a result is set and accepted. The result is tested before the loop is entered,
// because an exit sent to a loop that is not running is lost: if OnShow sets mrOk, the form closes
// without exec being called. Ending the program gives mrCancel without asking OnCloseQuery.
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
    // Undoes the modal state even when a close handler throws out of the loop. The form is hidden
    // before its modality is reset, because Qt applies a change of modality only to a hidden
    // window.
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
    // Must come before Show, since changing it on a visible window has no effect until the next
    // show.
    w->setWindowModality(Qt::ApplicationModal);
    Show();
    LoopScope scope(&loop);
    for (;;) {
        if (Application->Terminated()) {
            modalResult_ = mrCancel;
            break;
        }
        if (modalResult_ != mrNone) {
            // caNone stands for a refusal, whether CloseQuery said no or OnClose chose it. The
            // result then goes back to mrNone and the loop runs on. Any other action, caFree
            // included, ends the showing with the form hidden but not deleted.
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
    // The close handlers are left to ShowModal's loop, so they are not asked twice.
    if (Modal()) {
        SetModalResult(mrCancel);
        return;
    }
    if (!CloseQuery()) return;
    TCloseAction action = caHide;
    DoClose(action);
    if (action == caNone) return;
    // For the main form any action but caNone ends the program, so caHide and caMinimize do not
    // act as such here.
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
        // The task holds the handle instead of the form's pointer, so the form is looked up again
        // when the deletion is due.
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

// Enter goes to the focused button if it belongs to this form and can be used, and otherwise to
// the first usable default button; Esc goes to the first usable cancel button. The walk follows
// Controls order, goes into containers and stops at the first match.
bool TForm::DialogKey(WORD key, TWinControl* from) {
    if (key != VK_RETURN && key != VK_ESCAPE) return false;
    const auto usable = [](TButton* b) { return b->CanFocus() && b->Widget()->isVisible(); };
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
    w->ensurePolished();
    // grab paints the widget into the pixmap itself, so the form need not be on screen. A file
    // that cannot be written gives false.
    const QPixmap pixmap = w->grab();
    return pixmap.save(ToQ(path), "PNG");
}

// ---------------------------------------------------------------------------
struct TApplication::Private {
    // Set only when Initialize created the Qt application, so Finalize does not delete one that
    // belongs to other code.
    QApplication* ownedQt = nullptr;
    // QApplication keeps a reference to argc and the argv pointer, so these members must live as
    // long as it does.
    int argc = 0;
    std::vector<std::string> args;
    std::vector<char*> argv;
    // The help window deletes itself when closed; the QPointer then turns null and HelpContext
    // makes a new one.
    QPointer<QTextBrowser> help;
    bool finalized = false;
};

TApplication* const Application = new TApplication(nullptr);

namespace {

// The forms and the Qt application go before the process's statics do.
struct ExitTeardown {
    ~ExitTeardown() { Application->Finalize(); }
} g_exitTeardown;

}  // namespace

TApplication::TApplication(TComponent* owner) : TComponent(owner), d_(std::make_unique<Private>()) {
    std::string name = ExtractFileName(ParamStr(0));
    const auto dot = name.rfind('.');
    // Cuts only the last extension: "my.app.exe" gives "my.app". A dot at the very start is kept,
    // so the title cannot become empty that way.
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    title_ = name;
}

TApplication::~TApplication() { Finalize(); }

void TApplication::Initialize() {
    if (!QCoreApplication::instance()) {
        d_->args.clear();
        // All strings are in place before their addresses are taken below, since a growing vector
        // could move them and leave argv dangling.
        for (int i = 0; i <= ParamCount(); ++i) d_->args.push_back(ParamStr(i));
        d_->argv.clear();
        for (auto& a : d_->args) d_->argv.push_back(a.data());
        d_->argv.push_back(nullptr);
        d_->argc = static_cast<int>(d_->args.size());
        d_->ownedQt = new QApplication(d_->argc, d_->argv.data());
    }
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setApplicationName(ToQ(title_));
    // The thread that calls Initialize becomes the main thread.
    SetMainThread(std::this_thread::get_id());
    detail::StartMessageDelivery();
    detail::SetSentMessageServer([] { detail::ServeSentMessages(); });
    detail::SetDeferredStarter([](std::function<void()> start) { detail::PostToGuiThread(std::move(start)); });
    // Lets a later Finalize do its work again after an earlier one.
    d_->finalized = false;
}

bool TApplication::Initialized() const { return QCoreApplication::instance() != nullptr; }

void TApplication::SetTitle(const std::string& title) {
    title_ = title;
    if (QCoreApplication::instance()) QCoreApplication::setApplicationName(ToQ(title));
}

std::string TApplication::ExeName() const { return ParamStr(0); }

void TApplication::FormCreated(TForm* form) {
    // CreateForm calls this after the constructor has returned, so while the first form is being
    // built MainForm is still null.
    if (!mainForm_) mainForm_ = form;
}

void TApplication::Run() {
    if (!Initialized()) Initialize();
    if (!mainForm_ || terminated_) return;
    mainForm_->Show();
    // The flag is tested before each exec, so a Terminate from OnShow ends the run at once, and a
    // loop that returns for another reason is entered again.
    QEventLoop loop;
    LoopScope scope(&loop);
    while (!terminated_) loop.exec();
}

void TApplication::Terminate() {
    // The flag is set before the loops are told to quit, so a loop that wakes finds it set and
    // does not start again.
    terminated_ = true;
    detail::QuitAllLoops();
}

void TApplication::ProcessMessages() {
    if (Initialized()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::HandleMessage() {
    if (Initialized()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void TApplication::SetMessageBoxResponder(TMessageBoxResponder responder) {
    messageBoxResponder_ = std::move(responder);
}

namespace {

struct BoxButtons {
    QMessageBox::StandardButtons buttons;
    // Indexed by the MB_DEFBUTTON number from 0. Shorter sets repeat their last button, so asking
    // for the third of two gives the second.
    QMessageBox::StandardButton defaults[3];
    QMessageBox::StandardButton escape;  // NoButton: Esc does nothing
};

BoxButtons ButtonsFor(UINT flags) {
    using B = QMessageBox;
    switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL: return {B::Ok | B::Cancel, {B::Ok, B::Cancel, B::Cancel}, B::Cancel};
    case MB_ABORTRETRYIGNORE: return {B::Abort | B::Retry | B::Ignore, {B::Abort, B::Retry, B::Ignore}, B::NoButton};
    case MB_YESNOCANCEL: return {B::Yes | B::No | B::Cancel, {B::Yes, B::No, B::Cancel}, B::Cancel};
    case MB_YESNO: return {B::Yes | B::No, {B::Yes, B::No, B::No}, B::NoButton};
    case MB_RETRYCANCEL: return {B::Retry | B::Cancel, {B::Retry, B::Cancel, B::Cancel}, B::Cancel};
    default: return {B::Ok, {B::Ok, B::Ok, B::Ok}, B::Ok};
    }
}

int AnswerOf(QMessageBox::StandardButton button) {
    switch (button) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Abort: return IDABORT;
    case QMessageBox::Retry: return IDRETRY;
    case QMessageBox::Ignore: return IDIGNORE;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return 0;
    }
}

QMessageBox::Icon IconOf(UINT flags) {
    switch (flags & MB_ICONMASK) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONASTERISK: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

// A box whose buttons include no answer for Esc (Yes/No, Abort/Retry/Ignore)
// ignores Esc and its close box, as the platform's does: only a button
// answers it. Qt would take No or Abort for Esc.
class PlatformBox : public QMessageBox {
public:
    PlatformBox(Icon icon, const QString& title, const QString& text, StandardButtons buttons, QWidget* parent,
                StandardButton escape)
        : QMessageBox(icon, title, text, buttons, parent), escapeAnswers_(escape != NoButton) {
        if (escapeAnswers_) setEscapeButton(escape);
    }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (!escapeAnswers_ && e->matches(QKeySequence::Cancel)) return;
        QMessageBox::keyPressEvent(e);
    }
    void closeEvent(QCloseEvent* e) override {
        if (!escapeAnswers_) {
            e->ignore();
            return;
        }
        QMessageBox::closeEvent(e);
    }

private:
    bool escapeAnswers_;
};

// Wide enough for its title: the window manager draws the title bar in a
// font of its own, bold as a rule, beside the window's icon and its buttons;
// Qt's own allowance for them is too small, and a title ends cut with "...".
void FitTitle(QMessageBox& box) {
    // The extra room is four bar heights for the icon and buttons plus two average characters.
    // With a text height of 16, a character width of 7 and a title of 200, the bar height is 26
    // and the width is 200 + 104 + 14 = 318.
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int barHeight = metrics.height() + 10;
    const int width = metrics.horizontalAdvance(box.windowTitle()) + 4 * barHeight + 2 * metrics.averageCharWidth();
    // QMessageBox sizes itself from its layout, so a plain resize would not last. An empty row as
    // wide as the title, across all columns, widens the box instead.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

QWidget* ActiveWindowWidget() {
    // An open modal window comes first, so that the new box belongs to the window the user can
    // reach.
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    TForm* main = Application->MainForm();
    return main && main->Widget()->isVisible() ? main->Widget() : nullptr;
}

}  // namespace

int TApplication::MessageBox(const std::string& text, const std::string& caption, UINT flags) {
    if (messageBoxResponder_) {
        // A copy is called, so a responder may replace or remove itself while it runs.
        const TMessageBoxResponder responder = messageBoxResponder_;
        return responder(text, caption, flags);
    }
    const BoxButtons b = ButtonsFor(flags);
    // MB_DEFBUTTON2 is 0x100 and gives 1; MB_DEFBUTTON4 would give 3 and is held at 2, the last
    // index of the table.
    const int defaultIndex = static_cast<int>(std::min(2u, (flags & MB_DEFMASK) >> 8));
    // Without Qt no window can be shown, so the text goes to stderr and the default button counts
    // as the answer.
    if (!Initialized()) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return AnswerOf(b.defaults[defaultIndex]);
    }
    PlatformBox box(IconOf(flags), ToQ(caption), ToQ(text), b.buttons, ActiveWindowWidget(), b.escape);
    box.setDefaultButton(b.defaults[defaultIndex]);
    FitTitle(box);
    box.setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    QObject::connect(&box, &QMessageBox::finished, &loop, [&loop] { loop.exit(0); });
    ++modalLevel_;
    box.show();
    {
        LoopScope scope(&loop);
        while (box.isVisible() && !terminated_) loop.exec();
    }
    --modalLevel_;
    QAbstractButton* clicked = box.clickedButton();
    // No button was pressed, for instance because the program is ending. A box with Cancel answers
    // IDCANCEL; a Yes/No box has no Esc answer and gives its default, so IDNO with MB_DEFBUTTON2.
    if (!clicked) return AnswerOf(b.escape != QMessageBox::NoButton ? b.escape : b.defaults[defaultIndex]);
    return AnswerOf(box.standardButton(clicked));
}

void TApplication::ShowException(const Exception& e) { MessageBox(e.Message(), Title(), MB_OK | MB_ICONSTOP); }

// The choice lies here and not in ShowException, so an OnException handler can call ShowException
// without being called again itself.
void TApplication::Report(TObject* sender, const Exception& e) {
    if (OnException)
        OnException(sender, e);
    else
        ShowException(e);
}

void TApplication::HandleException(TObject* sender) {
    // A bare throw with no exception in flight would end the process. Rethrowing below is how the
    // exception's type is found.
    if (!std::current_exception()) return;
    try {
        throw;
    } catch (const Exception& e) {
        Report(sender, e);
    } catch (const std::exception& e) {
        Report(sender, Exception(e.what()));
    } catch (...) {
        Report(sender, Exception("Unknown exception"));
    }
}

void TApplication::SetHelpResponder(THelpResponder responder) { helpResponder_ = std::move(responder); }

// The window suffix is cut first, then the extension: "/opt/app/Guide.hlp >Main" with topic 12
// gives "/opt/app/Guide.help/12.html". A dot counts only after the last slash, so the folder in
// "/opt/app.d/Guide" stays whole.
std::string TApplication::HelpPagePath(int context) const {
    std::string file = helpFile_;
    const auto window = file.find(" >");
    if (window != std::string::npos) file.resize(window);
    if (file.empty()) return {};
    const auto slash = file.rfind('/');
    const auto dot = file.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) file.resize(dot);
    return file + ".help/" + std::to_string(context) + ".html";
}

bool TApplication::HelpContext(int context) {
    if (helpResponder_) {
        const THelpResponder responder = helpResponder_;
        return responder(helpFile_, context);
    }
    const std::string page = HelpPagePath(context);
    if (page.empty()) {
        MessageBox("No help file is set for this program.", Title(), MB_OK | MB_ICONERROR);
        return false;
    }
    if (!FileExists(page)) {
        MessageBox(Format("Help topic %d is not available.\n%s", context, page.c_str()), Title(), MB_OK | MB_ICONERROR);
        return false;
    }
    if (!Initialized()) return false;
    // Parented to the modal window, if any, so that it can be used beside it.
    QWidget* parent = QApplication::activeModalWidget();
    // The window is reused while its parent still fits. Otherwise a new one is made, and the old
    // one is deleted from the event loop, as it may be handling an event right now.
    if (!d_->help || d_->help->parentWidget() != parent) {
        if (d_->help) d_->help->deleteLater();
        d_->help = new QTextBrowser(parent);
        d_->help->setWindowFlags(Qt::Window);
        d_->help->setAttribute(Qt::WA_DeleteOnClose);
        d_->help->setOpenExternalLinks(false);
        d_->help->resize(560, 420);
    }
    d_->help->setWindowTitle(ToQ(title_ + " Help"));
    d_->help->setSource(QUrl::fromLocalFile(ToQ(page)));
    d_->help->show();
    d_->help->raise();
    return true;
}

void TApplication::Finalize() {
    if (d_->finalized) return;
    // Set first, so that a call made while the components are being destroyed returns at once.
    d_->finalized = true;
    // Widgets must be gone before the Qt application is, so the forms and the help window go first
    // and ownedQt last.
    DestroyComponents();
    mainForm_ = nullptr;
    delete d_->help.data();
    detail::SetSentMessageServer(nullptr);
    detail::SetDeferredStarter(nullptr);
    detail::StopMessageDelivery();
    delete d_->ownedQt;
    d_->ownedQt = nullptr;
}

// ---------------------------------------------------------------------------
namespace {

const QEvent::Type kTimerTick = static_cast<QEvent::Type>(QEvent::User + 0x74);

class TimerDriver : public QObject {
public:
    std::function<void()> onTick;
    QTimer timer;

    // Ticks arrive as events posted to this object. Qt drops the events still waiting when it is
    // destroyed, so no tick reaches a deleted timer.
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

// Defined here because deleting driver_ needs the full QObject type, which the header only
// declares.
TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    Update();
}

void TTimer::SetInterval(unsigned interval) {
    // An unchanged value leaves the running count alone; a new one starts it afresh.
    if (interval == interval_) return;
    interval_ = interval;
    Update();
}

void TTimer::Update() {
    // Without a Qt application nothing starts. The values are kept, and the next change comes here
    // again.
    if (!QCoreApplication::instance()) return;
    if (!driver_) {
        auto driver = std::make_unique<TimerDriver>();
        TimerDriver* raw = driver.get();
        raw->onTick = [this] { Tick(); };
        // The Qt timer only posts the tick; the tick runs from the event loop,
        // so a modal loop inside a tick's handler still gets the next ticks.
        QObject::connect(&raw->timer, &QTimer::timeout, raw, [this, raw] {
            if (tickPending_) return;
            tickPending_ = true;
            QCoreApplication::postEvent(raw, new QEvent(kTimerTick));
        });
        driver_ = std::move(driver);
    }
    auto* driver = static_cast<TimerDriver*>(driver_.get());
    driver->timer.stop();
    // An interval of 0 leaves the timer stopped even while it is enabled.
    if (enabled_ && interval_ > 0) driver->timer.start(static_cast<int>(interval_));
}

void TTimer::Tick() {
    // Cleared before the handler runs, or a modal loop inside it would get no further ticks. The
    // state is tested again because the timer may have been disabled after the tick was posted.
    tickPending_ = false;
    if (!enabled_ || interval_ == 0 || !OnTimer) return;
    Guarded(this, [this] { OnTimer(this); });
}

}  // namespace vcl
