/*
 * Runs the program on Qt behind TApplication: Initialize creates a QApplication or adopts an
 * existing one and starts message delivery, Run shows the main form and loops until Terminate, and
 * Finalize takes everything down. Message boxes and help go to a responder when one is set,
 * otherwise to Qt windows. Exceptions pass through Report to OnException or a message box. Run and
 * MessageBox each hold an event loop of their own that tests terminated_, so both end once
 * Terminate has set it.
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
#include <QPointer>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>

#include <cstdio>

#include "platform/vcl/detail.h"
#include "platform/vcl/threads.h"

namespace vcl {

using detail::LoopScope;
using detail::ToQ;

// Qt refers to argc and argv for as long as the QApplication lives, so they and the strings behind
// them are kept here and not on Initialize's stack.
struct TApplication::Private {
    QApplication* ownedQt = nullptr;
    int argc = 0;
    std::vector<std::string> args;
    std::vector<char*> argv;
    QPointer<QTextBrowser> help;
    bool finalized = false;
};

// Defined before g_exitTeardown, whose destructor finalizes it at exit; the object itself is not
// deleted there, so the pointer stays good.
TApplication* const Application = new TApplication(nullptr);

namespace {

// The forms and the Qt application go before the process's statics do.
struct ExitTeardown {
    ~ExitTeardown() { Application->Finalize(); }
} g_exitTeardown;

}  // namespace

TApplication::TApplication(TComponent* owner) : TComponent(owner), d_(std::make_unique<Private>()) {
    std::string name = ExtractFileName(ParamStr(0));
    // The last extension goes, a leading dot stays: "tool.x.bin" gives "tool.x", while ".tool" is
    // kept whole.
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    title_ = name;
}

TApplication::~TApplication() { Finalize(); }

// Call it on the thread that is to run the GUI, whose id is recorded as the main thread's. An
// application that already exists is used as it is; ownedQt stays null, so Finalize does not
// delete it.
void TApplication::Initialize() {
    if (!QCoreApplication::instance()) {
        d_->args.clear();
        for (int i = 0; i <= ParamCount(); ++i) d_->args.push_back(ParamStr(i));
        d_->argv.clear();
        // The pointers are taken after the last push_back into args: growth could move the strings
        // and leave them dangling.
        for (auto& a : d_->args) d_->argv.push_back(a.data());
        d_->argv.push_back(nullptr);
        d_->argc = static_cast<int>(d_->args.size());
        d_->ownedQt = new QApplication(d_->argc, d_->argv.data());
    }
    // Closing the last window must not end the event loops; Terminate does that.
    QApplication::setQuitOnLastWindowClosed(false);
    QCoreApplication::setApplicationName(ToQ(title_));
    SetMainThread(std::this_thread::get_id());
    detail::StartMessageDelivery();
    detail::SetSentMessageServer([] { detail::ServeSentMessages(); });
    detail::SetDeferredStarter([](std::function<void()> start) { detail::PostToGuiThread(std::move(start)); });
    d_->finalized = false;
}

bool TApplication::Initialized() const { return QCoreApplication::instance() != nullptr; }

void TApplication::SetTitle(const std::string& title) {
    title_ = title;
    // Before Initialize the title is just stored; Initialize passes it on to Qt.
    if (QCoreApplication::instance()) QCoreApplication::setApplicationName(ToQ(title));
}

std::string TApplication::ExeName() const { return ParamStr(0); }

void TApplication::FormCreated(TForm* form) {
    // The first form reported becomes the main form; later ones change nothing.
    if (!mainForm_) mainForm_ = form;
}

// Returns at once without a main form or after Terminate. If exec comes back while terminated_ is
// still false, the loop is entered again.
void TApplication::Run() {
    if (!Initialized()) Initialize();
    if (!mainForm_ || terminated_) return;
    mainForm_->Show();
    QEventLoop loop;
    LoopScope scope(&loop);
    while (!terminated_) loop.exec();
}

void TApplication::Terminate() {
    // Set before the loops quit: they test the flag when exec returns and would otherwise start
    // again.
    terminated_ = true;
    detail::QuitAllLoops();
}

void TApplication::ProcessMessages() {
    if (Initialized()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::HandleMessage() {
    // Unlike ProcessMessages, this sleeps until an event arrives when none is pending.
    if (Initialized()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void TApplication::SetMessageBoxResponder(TMessageBoxResponder responder) {
    messageBoxResponder_ = std::move(responder);
}

namespace {

struct BoxButtons {
    QMessageBox::StandardButtons buttons;
    // Indexed by MessageBox's defaultIndex. A box with fewer than three buttons repeats its last
    // one, so index 2 on Yes/No means No.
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
            // An ignored close leaves the box visible, so MessageBox goes on waiting.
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
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int barHeight = metrics.height() + 10;
    // With a font 16 high, a title 200 wide and characters 8 wide on average: 200 + 4 * 26 + 2 * 8
    // = 320 pixels.
    const int width = metrics.horizontalAdvance(box.windowTitle()) + 4 * barHeight + 2 * metrics.averageCharWidth();
    // QMessageBox sizes itself from its layout, so the width goes in as a spacer of no height, in
    // a new row across all columns. Should the layout not be a grid, the box keeps Qt's width.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

// The modal window comes first, so that a box opened from a dialog lies above it. A hidden main
// form is passed over, and the box then has no parent.
QWidget* ActiveWindowWidget() {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    TForm* main = Application->MainForm();
    return main && main->Widget()->isVisible() ? main->Widget() : nullptr;
}

}  // namespace

// A responder answers in place of the box. Without a Qt application the text goes to stderr and
// the default button's answer is returned, so the caller gets a result in either case.
int TApplication::MessageBox(const std::string& text, const std::string& caption, UINT flags) {
    if (messageBoxResponder_) {
        // A copy, so that a responder that replaces itself does not destroy the function still
        // running.
        const TMessageBoxResponder responder = messageBoxResponder_;
        return responder(text, caption, flags);
    }
    const BoxButtons b = ButtonsFor(flags);
    // MB_DEFBUTTON2 is 0x100, which the shift turns into 1; MB_DEFBUTTON4 would give 3 and is held
    // to 2, the last index of defaults.
    const int defaultIndex = static_cast<int>(std::min(2u, (flags & MB_DEFMASK) >> 8));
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
    // No button was clicked, as when Terminate ended the wait: the answer is that of Esc, or the
    // default button's where Esc has none. Yes/No with MB_DEFBUTTON2 then gives IDNO.
    if (!clicked) return AnswerOf(b.escape != QMessageBox::NoButton ? b.escape : b.defaults[defaultIndex]);
    return AnswerOf(box.standardButton(clicked));
}

void TApplication::ShowException(const Exception& e) { MessageBox(e.Message(), Title(), MB_OK | MB_ICONSTOP); }

void TApplication::Report(TObject* sender, const Exception& e) {
    if (OnException)
        OnException(sender, e);
    else
        ShowException(e);
}

// For use inside a catch block; elsewhere there is no current exception and it returns. Rethrowing
// sorts the exception by type: an Exception is reported as it is, anything else is wrapped in one,
// so OnException sees a single type.
void TApplication::HandleException(TObject* sender) {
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

// "/opt/a/tool.hlp >main" with context 12 gives "/opt/a/tool.help/12.html": the window name after
// " >" goes first, then the extension. Empty when no file name is left.
std::string TApplication::HelpPagePath(int context) const {
    std::string file = helpFile_;
    const auto window = file.find(" >");
    if (window != std::string::npos) file.resize(window);
    if (file.empty()) return {};
    const auto slash = file.rfind('/');
    const auto dot = file.rfind('.');
    // A dot in a folder's name is no extension: "/opt/v1.0/tool" is left whole.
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
    // The window is reused while its parent is still the right one. Closing it, or destroying its
    // parent, deletes it and clears the QPointer, so the next call builds a new one.
    if (!d_->help || d_->help->parentWidget() != parent) {
        if (d_->help) d_->help->deleteLater();
        d_->help = new QTextBrowser(parent);
        // Without this flag a browser with a parent would be drawn inside that parent.
        d_->help->setWindowFlags(Qt::Window);
        d_->help->setAttribute(Qt::WA_DeleteOnClose);
        d_->help->setOpenExternalLinks(false);
        d_->help->resize(560, 420);
        // As the program's other windows: Esc closes it.
        auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), d_->help);
        QObject::connect(close, &QShortcut::activated, d_->help.data(), &QWidget::close);
    }
    d_->help->setWindowTitle(ToQ(title_ + " Help"));
    d_->help->setSource(QUrl::fromLocalFile(ToQ(page)));
    d_->help->show();
    d_->help->raise();
    return true;
}

// Reached from g_exitTeardown, the destructor or a direct call; the flag makes repeats harmless
// until Initialize clears it.
void TApplication::Finalize() {
    if (d_->finalized) return;
    d_->finalized = true;
    // Components and the help window go while the QApplication still exists, since widgets must
    // not outlive it.
    DestroyComponents();
    mainForm_ = nullptr;
    delete d_->help.data();
    detail::SetSentMessageServer(nullptr);
    detail::SetDeferredStarter(nullptr);
    detail::StopMessageDelivery();
    delete d_->ownedQt;
    d_->ownedQt = nullptr;
}

}  // namespace vcl
