// Closing the main form ends the program, also from inside a modal loop.
// Its own program: the application stays terminated afterwards.
#include <QTimer>

#include <gtest/gtest.h>

#include "tests/platform/vcl/vcl_test_util.h"

namespace {

class TMainForm : public TForm {
public:
    explicit TMainForm(TComponent* owner) : TForm(owner) {
        OnShow = {this, &TMainForm::FormShow};
        Timer1 = new TTimer(this);
        Timer1->SetEnabled(false);
        Timer1->OnTimer = {this, &TMainForm::Timer1Timer};
    }
    void FormShow(TObject*) {
        Timer1->SetInterval(10);
        Timer1->SetEnabled(true);
    }
    void Timer1Timer(TObject*) {
        ++ticks;
        if (!Dialog->Visible()) {
            dialogResult = Dialog->ShowModal();
            resumedAfterDialog = true;
            return;
        }
        if (ticks == 3) {
            // Inside the dialog's loop, and inside a message box's loop as well.
            Application->MessageBox("nested", "", MB_OK);
        }
    }
    TTimer* Timer1;
    TForm* Dialog = nullptr;
    int ticks = 0;
    int dialogResult = -1;
    bool resumedAfterDialog = false;
};

TEST(Run, ClosingTheMainFormInsideNestedModalLoopsEndsRun) {
    TMainForm* FormMain = nullptr;
    TForm* Dialog = nullptr;
    Application->CreateForm(FormMain);
    Application->CreateForm(Dialog);
    FormMain->Dialog = Dialog;
    ASSERT_EQ(Application->MainForm(), FormMain);
    Application->SetMessageBoxResponder([&](const std::string&, const std::string&, unsigned) {
        FormMain->Close();
        return IDOK;
    });

    QTimer watchdog;  // a hang fails the test instead of blocking it
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        ADD_FAILURE() << "Run did not end";
        Application->Terminate();
    });
    watchdog.start(10000);
    Application->Run();
    watchdog.stop();

    EXPECT_TRUE(Application->Terminated());
    EXPECT_EQ(FormMain->ticks, 3);
    EXPECT_TRUE(FormMain->resumedAfterDialog);
    EXPECT_EQ(FormMain->dialogResult, mrCancel);
    EXPECT_EQ(Dialog->ShowModal(), mrCancel);  // no modal showing after the end
    Application->SetMessageBoxResponder(nullptr);
}

}  // namespace
