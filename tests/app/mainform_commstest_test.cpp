// The main window's way into the communication test: Ctrl+Shift+T runs
// CommsTestClick, which lends the link to the dialog and shows it modally;
// without a link it says so and opens nothing.
#include <QApplication>
#include <QTest>

#include "dialogs/commstest.h"
#include "mainform_fixture.h"

namespace {

using apptest::MainFormTest;

class CommsTestClickTest : public MainFormTest {
protected:
    void SetUp() override {
        MainFormTest::SetUp();
        CommTestDlg = new TCommTestDlg(Application);
    }
    void TearDown() override {
        delete CommTestDlg;
        CommTestDlg = nullptr;
        MainFormTest::TearDown();
    }

    void PressCtrlShiftT() {
        form->Show();
        QApplication::setActiveWindow(form->Widget());
        QTest::keyClick(form->GetConfigBtn->Widget(), Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
        Application->ProcessMessages();  // what the key left to do, also when it opened nothing
    }
};

TEST_F(CommsTestClickTest, CtrlShiftTShowsTheTestWithTheWindowsLink) {
    InstallSim();
    ConnectDirectly();
    bool shownModally = false;
    TQ5CanComms* lent = nullptr;
    int errors = -1;
    Later([&] {
        shownModally = CommTestDlg->Modal();
        lent = CommTestDlg->Comms();
        // A few cycles against the model, then close with the system menu.
        CommTestDlg->StartBtnClick(CommTestDlg->StartBtn);
        RunUntil([&] { return modelLog->Count("write page 7") >= 3; });
        errors = CommTestDlg->ErrorCount;
        CommTestDlg->Close();
    });
    PressCtrlShiftT();
    EXPECT_TRUE(shownModally);
    EXPECT_EQ(lent, form->Comms.get());
    EXPECT_GE(modelLog->Count("write page 7"), 3);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(CommTestDlg->Label1->Caption(),
              "Cycles: " + std::to_string(CommTestDlg->CycleCount) + "  Read/Write errors: 0");
    EXPECT_GE(CommTestDlg->CycleCount, 2);
    EXPECT_FALSE(CommTestDlg->Timer1->Enabled());
    EXPECT_FALSE(CommTestDlg->Visible());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(CommsTestClickTest, WithoutALinkABoxSaysSoAndNoDialogOpens) {
    InstallSim();
    bool opened = false;
    Later([&] {
        opened = CommTestDlg->Visible();
        CommTestDlg->Close();
    });
    form->CommsTestClick(nullptr);
    Application->ProcessMessages();
    EXPECT_FALSE(opened);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The CAN interface is not open, so there is no link to test.");
    EXPECT_EQ(boxes[0].caption, apptest::kCaption);
    EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_OK | MB_ICONWARNING));
    EXPECT_EQ(CommTestDlg->Comms(), nullptr);
}

}  // namespace
