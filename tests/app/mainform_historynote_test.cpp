// The main window's side of the history dialog's Restore and of the note
// for the next send: the block chosen (the one from before an entry) goes
// into the controls with the status naming it, nothing is sent; the note
// typed in its dialog goes with each Send Config's record until a send
// stores it, and shows in the status bar until then. Each test keeps its
// history and the pending file in a folder of its own.
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <string>
#include <vector>

#include "dialogs/historydialog.h"
#include "dialogs/notedialog.h"
#include "dialogs/restorechoice.h"
#include "history/history.h"
#include "mainform_fixture.h"

namespace apptest {
namespace {

class HistoryNoteTest : public HistoryHomeTest {
protected:
    void SetUp() override {
        HistoryHomeTest::SetUp();
        InstallSim();
        TStartOptions options;
        options.historyLocation = location;
        form->UseStartOptions(options);
        form->OnShow = nullptr;
        ConnectDirectly();
        SetModelPage(sim::kPageEeConfig, Sealed(MakeConfig(3, 12, 0)));
        form->ReadConfigClick(nullptr);
        Settle();
        form->Show();
        QApplication::setActiveWindow(form->Widget());
    }

    std::vector<tq5::HistoryRecord> Records() {
        EXPECT_TRUE(RunUntil([this] { return !form->ExchangeRunning() && form->HistoryIdle(); }));
        tq5::History history(location, tq5::RecordOrigin("test"), "");
        return history.List().records;
    }

    void Send(const TQ5::CONFIG& config) {
        form->ConfigToControls(config);
        AdvancedDialog->LoadAliases(config);
        form->WriteConfigClick(form->SetConfigBtn);
        Settle();
    }

    // Ctrl+N as a user gives it: the note typed into its dialog, then OK.
    void TypeNote(const std::string& note) {
        bool answered = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = dynamic_cast<TNoteDlg*>(TControl::FromWidget(QApplication::activeModalWidget()));
            if (!dialog || !dialog->Widget()->isActiveWindow()) return;
            poll.stop();
            QTest::keyClick(dialog->NoteEdit->Widget(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(dialog->NoteEdit->Widget(), Qt::Key_Delete);
            QTest::keyClicks(dialog->NoteEdit->Widget(), QString::fromStdString(note));
            QTest::mouseClick(dialog->OKBtn->Widget(), Qt::LeftButton);
            answered = true;
        });
        poll.start(10);
        // The shortcut works in the active window, which a closed dialog leaves to none.
        QApplication::setActiveWindow(form->Widget());
        QTest::keyClick(form->GetConfigBtn->Widget(), Qt::Key_N, Qt::ControlModifier);
        EXPECT_TRUE(answered);
    }
};

// Ctrl+H, the send's entry, Restore and "the one it held before": the block
// the receiver had before the send is in the controls, the status says which
// it is, and nothing goes to the receiver.
TEST_F(HistoryNoteTest, RestoreOfTheBlockFromBeforeNamesItInTheStatus) {
    Send(MakeConfig(5, 1, 0));
    ASSERT_EQ(Status(), "Configuration sent OK");
    const std::vector<tq5::HistoryRecord> records = Records();
    ASSERT_EQ(records.size(), 2u);
    ASSERT_EQ(records[0].operation, "send");
    const int writes = modelLog->Count("write page");

    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* choice = dynamic_cast<TRestoreChoiceDlg*>(TControl::FromWidget(QApplication::activeModalWidget()));
        if (!choice) return;
        answer.stop();
        choice->BeforeRadio->SetChecked(true);
        choice->OKBtn->Click();
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<THistoryDlg*>(TControl::FromWidget(QApplication::activeModalWidget()));
        if (!dialog || dialog->EntryList->Items()->Count() == 0) return;
        poll.stop();
        answer.start(10);
        dialog->RestoreBtn->Click();  // the newest, selected from the start: the send
    });
    poll.start(10);
    QTest::keyClick(form->GetConfigBtn->Widget(), Qt::Key_H, Qt::ControlModifier);
    Settle();

    TQ5::CONFIG shown{};
    ASSERT_TRUE(form->ControlsToConfig(shown, false));
    EXPECT_TRUE(TQ5::SameConfig(shown, MakeConfig(3, 12, 0)));
    EXPECT_EQ(Status(), "Restored the block from before history entry " + std::to_string(records[0].id) +
                            "; Send Config sends it");
    EXPECT_EQ(modelLog->Count("write page"), writes);
    EXPECT_EQ(ModelPage(sim::kPageEeConfig), Sealed(MakeConfig(5, 1, 0)));
}

// The note goes with every send's record until one is stored, and shows in
// the status bar until then; the send after it has none.
TEST_F(HistoryNoteTest, TheNoteGoesWithTheSendsUntilOneIsStored) {
    TypeNote("Spa 2027, wet");
    EXPECT_EQ(form->SendNote(), "Spa 2027, wet");
    EXPECT_EQ(Status(), "Note for the next Send Config: Spa 2027, wet");
    EXPECT_FALSE(form->NoteLabel->Visible()) << "not twice";
    // Beside a status that leaves it room, the note itself.
    form->ReadConfigClick(form->GetConfigBtn);
    Settle();
    ASSERT_EQ(Status(), "Configuration read OK");
    EXPECT_TRUE(form->NoteLabel->Visible());
    EXPECT_EQ(form->NoteLabel->Caption(), "Note: Spa 2027, wet");
    const std::string hint = "The next Send Config records this note: Spa 2027, wet";

    struct Step {
        bool readBackDiffers;
        const char* status;
        bool noteAfter;
    };
    const Step steps[] = {
        {true, "Configuration could not be sent, please try again", true},
        {false, "Configuration sent OK", false},
        {false, "Configuration sent OK", false},
    };
    for (const Step& step : steps) {
        WithModel([&step](sim::Receiver& r) { r.MutableFaults().readBackDiffers = step.readBackDiffers; });
        Send(MakeConfig(5, 1, 0));
        EXPECT_EQ(Status(), step.status);
        EXPECT_EQ(form->NoteLabel->Hint(), step.noteAfter ? hint : "");
        EXPECT_EQ(form->SendNote(), step.noteAfter ? "Spa 2027, wet" : "");
        if (!step.noteAfter) {
            EXPECT_FALSE(form->NoteLabel->Visible());
        }
    }
    const std::vector<tq5::HistoryRecord> records = Records();
    ASSERT_EQ(records.size(), 4u);
    const std::pair<std::string, std::string> expected[] = {
        {"stored", ""}, {"stored", "Spa 2027, wet"}, {"failed", "Spa 2027, wet"}, {"read", ""}};
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].outcome, expected[i].first);
        EXPECT_EQ(records[i].note, expected[i].second);
    }
}

// An empty note takes the note away before any send.
TEST_F(HistoryNoteTest, AnEmptyNoteTakesItAway) {
    TypeNote("Monza");
    ASSERT_EQ(form->SendNote(), "Monza");
    TypeNote("   ");
    EXPECT_EQ(form->SendNote(), "");
    EXPECT_EQ(Status(), "No note for the next Send Config");
    EXPECT_FALSE(form->NoteLabel->Visible());
    Send(MakeConfig(5, 1, 0));
    const std::vector<tq5::HistoryRecord> records = Records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].note, "");
}

}  // namespace
}  // namespace apptest
