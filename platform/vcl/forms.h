// Forms, the application object and timers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/stdctrls.h"

class QObject;
class QEventLoop;

namespace vcl {

class TOpenDialog;

enum TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = TSetOf<TBorderIcon>;
enum TPosition {
    poDesigned,
    poDefault,
    poDefaultPosOnly,
    poDefaultSizeOnly,
    poScreenCenter,
    poDesktopCenter,
    poMainFormCenter,
    poOwnerFormCenter
};
enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = TClosure<TObject*, TCloseAction&>;
using TCloseQueryEvent = TClosure<TObject*, bool&>;

// A top-level window. The form's own size is its client area; Left and Top
// are screen positions. Built in the derived constructor: create the controls
// with the form (or a group box) as owner and parent, in design order.
//
// Border: bsDialog and bsSingle are not resizable; BorderIcons without
// biSystemMenu gives no close box; biMinimize/biMaximize add those boxes.
// Closing: Close runs OnCloseQuery and OnClose; a modal showing ends with
// mrCancel; closing the main form ends the program (Application->Terminate),
// also from inside nested modal loops. The close box does what Close does.
class TForm : public TWinControl {
public:
    explicit TForm(TComponent* owner);
    ~TForm() override;

    void SetCaption(const std::string& caption) override;
    std::string Caption() const override;
    void SetBounds(int left, int top, int width, int height) override;

    TFormBorderStyle BorderStyle() const { return borderStyle_; }
    void SetBorderStyle(TFormBorderStyle style);
    TBorderIcons BorderIcons() const { return borderIcons_; }
    void SetBorderIcons(TBorderIcons icons);
    TPosition Position() const { return position_; }
    void SetPosition(TPosition position);
    TWinControl* ActiveControl() const;
    void SetActiveControl(TWinControl* control);

    // Shows the form (OnShow on each show).
    void Show();
    void Hide();
    void SetVisible(bool visible) override;
    // Shows the form modally: a nested event loop that keeps delivering timer
    // ticks and posted messages until the modal result is set (a button with
    // ModalResult, SetModalResult, Close gives mrCancel) or the program ends.
    TModalResult ShowModal();
    bool Modal() const { return modalDepth_ > 0; }
    TModalResult ModalResult() const { return modalResult_; }
    void SetModalResult(TModalResult result);
    void Close();
    bool CloseQuery();

    // Grabs the form as it looks now into a PNG file (works offscreen).
    bool SaveToPng(const std::string& path);

    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TCloseEvent OnClose;
    TCloseQueryEvent OnCloseQuery;

    // Enter/Esc from a control that does not want them: Enter presses the
    // focused button, else the default button; Esc the cancel button.
    // Returns whether a button took the key.
    bool DialogKey(WORD key, TWinControl* from = nullptr);

protected:
    virtual void DoShow();
    virtual void DoHide();
    virtual void DoClose(TCloseAction& action);

private:
    friend class detail::WidgetBridge;
    friend class TApplication;
    friend class TWinControl;
    void FocusArrived(TWinControl* control);
    void FocusFirst();
    void ApplyWindowFlags();
    void PlaceOnScreen();
    void UpdateTabChain();
    void SystemClose();  // the close box
    TFormBorderStyle borderStyle_ = bsSizeable;
    TBorderIcons borderIcons_{biSystemMenu, biMinimize, biMaximize};
    TPosition position_ = poDesigned;
    TModalResult modalResult_ = mrNone;
    int modalDepth_ = 0;
    bool shownOnce_ = false;
    bool placed_ = false;
    TWinControl* activeControl_ = nullptr;
    QEventLoop* modalLoop_ = nullptr;
};

using TMessageBoxResponder = std::function<int(const std::string& text, const std::string& caption, UINT flags)>;
using THelpResponder = std::function<bool(const std::string& helpFile, int context)>;
using TExceptionEvent = TClosure<TObject*, const Exception&>;

// The one application object (global `Application`).
class TApplication : public TComponent {
public:
    explicit TApplication(TComponent* owner);
    ~TApplication() override;

    // Creates the Qt application from the process's arguments (ParamStr).
    void Initialize();
    bool Initialized() const;

    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& title);
    std::string ExeName() const;

    // Creates a form owned by the application and stores it in the reference;
    // the first form created becomes the main form.
    template <class T>
    void CreateForm(T*& reference) {
        T* form = new T(this);
        reference = form;
        FormCreated(form);
    }
    TForm* MainForm() const { return mainForm_; }

    // Shows the main form and runs the event loop until Terminate.
    void Run();
    void Terminate();
    bool Terminated() const { return terminated_; }
    // Handles the pending events, then returns.
    void ProcessMessages();
    // Waits for at least one event and handles what is pending.
    void HandleMessage();

    // Shows a message box: icon and buttons from MB_* flags; returns IDOK,
    // IDCANCEL, IDYES, IDNO, ... With a responder installed, the responder
    // sees every box and its answer is returned; nothing is shown.
    int MessageBox(const std::string& text, const std::string& caption, UINT flags = MB_OK);
    void SetMessageBoxResponder(TMessageBoxResponder responder);

    // Help file "<dir>/Name.hlp" with an optional " >Window" suffix; the topic
    // n of it is the page "<dir>/Name.help/<n>.html", shown in the help window
    // (a missing page gives a message box). A responder sees each request
    // instead (file as set, context) and returns its result.
    const std::string& HelpFile() const { return helpFile_; }
    void SetHelpFile(const std::string& file) { helpFile_ = file; }
    bool HelpContext(int context);
    void SetHelpResponder(THelpResponder responder);
    // The page file of a help topic, "" when there is no help file.
    std::string HelpPagePath(int context) const;

    // Default exception display: OnException when set, else a message box
    // with the exception's message, titled with Title, MB_OK | MB_ICONSTOP.
    void ShowException(const Exception& e);
    // Shows the exception being handled; call inside a catch block.
    void HandleException(TObject* sender);
    TExceptionEvent OnException;

    // Depth of nested modal loops (forms and message boxes) now running.
    int ModalLevel() const { return modalLevel_; }

    // Destroys the forms and the Qt application; idempotent. main() calls it
    // after Run (it also runs at exit).
    void Finalize();

private:
    friend class TForm;
    friend class TOpenDialog;
    friend class detail::WidgetBridge;
    void FormCreated(TForm* form);
    void Report(TObject* sender, const Exception& e);
    friend void Guarded(TObject* sender, const std::function<void()>& fn) noexcept;
    struct Private;
    std::unique_ptr<Private> d_;
    std::string title_;
    TForm* mainForm_ = nullptr;
    bool terminated_ = false;
    int modalLevel_ = 0;
    std::string helpFile_;
    TMessageBoxResponder messageBoxResponder_;
    THelpResponder helpResponder_;
};

extern TApplication* const Application;

// Runs fn inside the layer's exception boundary: an escaping exception goes to
// the application's default exception display. The layer does this for every
// event and message handler it calls; glue code that calls handlers from Qt
// signals of its own can use it too.
void Guarded(TObject* sender, const std::function<void()>& fn) noexcept;

// A timer on the GUI thread. A tick is posted and run from the event loop, so
// a tick whose handler shows a modal form still gets the later ticks of the
// same timer inside that form's loop. At most one tick is pending.
class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* owner);
    ~TTimer() override;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    // Milliseconds; setting it restarts the count.
    unsigned Interval() const { return interval_; }
    void SetInterval(unsigned interval);

    TNotifyEvent OnTimer;

private:
    void Update();
    void Tick();
    bool enabled_ = true;
    unsigned interval_ = 1000;
    bool tickPending_ = false;
    std::unique_ptr<QObject> driver_;
};

}  // namespace vcl
