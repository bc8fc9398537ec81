// Restore's choice, offscreen, as a user goes through it: the history
// dialog's Restore, the question which configuration (the row's by default,
// the one from before when the entry knows it), and the confirmation that
// names what differs when the receiver now connected is not the entry's.
#include "dialogs/restorechoice.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dialogs/historydialog.h"
#include "tests/dialogs/historyentries.h"
#include "tests/dialogs/modalrun.h"

namespace {

using dialogtest::Entry;
using dialogtest::Held;

// Held by both the entry and the connected identity below, so the two agree on the device
// information. The expected confirmation text spells the same words out, so a change here must be
// made there too.
const char* const kUnit7 = "TQ5 Beacon Receiver unit 7";

// Gives an entry an id and the bus, base and device information that the flow test also puts in
// its connected identity. The id 20 and the base 0x4E4 turn up again in the expected confirmation
// text.
tq5::HistoryRecord OfUnit7(tq5::HistoryRecord record) {
    record.id = 20;
    record.bus = "sim";
    record.base = 0x4E4;
    record.deviceInfo = kUnit7;
    return record;
}

// Each entry offers the block its row shows, and the one from before only
// when it knows it; a read has no before of its own.
TEST(RestoreChoice, OptionsNameEachBlockInOneLine) {
    // Two sealed blocks with different one-line descriptions: the first reads as "Switched output,
    // mode 3, ID 12", the second as "Over CAN", so a mix-up of the two shows in the text.
    const auto a = Held(3, 12, 0), b = Held(TQ5::ANY, TQ5::ANY, 1);
    auto bad = a;
    // One bit is flipped after sealing, so the block no longer matches its seal. The last case
    // expects such a block to be listed still, but with its last flag false.
    bad[3] ^= 1;
    using Option = TRestoreChoiceDlg::TOption;
    // Beginnings shared by several cases; what follows the colon describes the block itself.
    const std::string left = "The configuration this entry left in the receiver: ";
    const std::string before = "The configuration the receiver held before it: ";
    struct Case {
        const char* name;
        tq5::HistoryRecord record;
        // In each option the first flag marks the block from before, and the last is false only
        // for the spoilt block.
        std::vector<Option> options;
    };
    // The wording of the row's option follows operation and outcome together. The read case is
    // given a block from before on purpose and still expects one option, while the failed send has
    // none to offer.
    const Case cases[] = {
        {"stored send",
         Entry("2027-01-04T20:00:00Z", "send", "stored", a, b),
         {{false, left + "Switched output, mode 3, ID 12", true}, {true, before + "Over CAN", true}}},
        {"read",
         Entry("2027-01-04T20:00:00Z", "read", "read", a, b),
         {{false, "The configuration this entry read: Switched output, mode 3, ID 12", true}}},
        {"failed, nothing before",
         Entry("2027-01-04T20:00:00Z", "send", "failed", a),
         {{false, "The configuration this entry was to send (it failed): Switched output, mode 3, ID 12", true}}},
        {"not confirmed restore",
         Entry("2027-01-04T20:00:00Z", "restore", "not confirmed", b, a),
         {{false, "The configuration this entry sent (its store not confirmed): Over CAN", true},
          {true, before + "Switched output, mode 3, ID 12", true}}},
        {"before spoilt",
         Entry("2027-01-04T20:00:00Z", "write", "stored", a, bad),
         {{false, left + "Switched output, mode 3, ID 12", true}, {true, before + "version or CRC incorrect", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the whole vector, so the number of options, their order, their text and both
        // flags must all match.
        EXPECT_EQ(TRestoreChoiceDlg::Options(c.record), c.options);
    }
}

// Holds one history dialog for a whole test and answers message boxes from code, as a real box
// would wait for a user who is not there. Each text is kept in boxes for the test to check.
class RestoreFlow : public testing::Test {
protected:
    RestoreFlow() : dialog(std::make_unique<THistoryDlg>(nullptr)) {
        // The responder reads boxAnswer when a box comes up, not when it is installed, so a test
        // can change the answer between cases.
        Application->SetMessageBoxResponder([this](const std::string& text, const std::string&, UINT) {
            boxes.push_back(text);
            return boxAnswer;
        });
    }
    // The responder captured this fixture, and Application outlives it; without the reset a later
    // message box would call into a destroyed object.
    ~RestoreFlow() override { Application->SetMessageBoxResponder(nullptr); }

    std::unique_ptr<THistoryDlg> dialog;
    std::vector<std::string> boxes;
    int boxAnswer = IDOK;
    bool watchdogFired = false;
};

// The whole way from Restore to the main window's block, a case a row.
TEST_F(RestoreFlow, AsksWhichBlockAndConfirmsAnotherReceiver) {
    // Both blocks are sealed and intact, so either can be chosen when the entry has both.
    const auto a = Held(3, 12, 0), b = Held(5, 1, 0);
    const tq5::HistoryRecord send = OfUnit7(Entry("2027-01-04T20:00:00Z", "send", "stored", a, b));
    const tq5::HistoryRecord failed = OfUnit7(Entry("2027-01-04T20:00:00Z", "send", "failed", a));
    const tq5::ReceiverIdentity unit7{"sim", 0x4E4, kUnit7};
    struct Case {
        const char* name;
        tq5::HistoryRecord record;
        // Empty stands for no receiver connected; there is then nothing to compare and no
        // confirmation is expected.
        std::optional<tq5::ReceiverIdentity> connected;
        bool pickBefore;   // click the one from before (when it can be clicked)
        int boxAnswer;     // the confirmation's, when one comes
        bool beforeShown;  // the one from before can be chosen
        std::string box;   // empty: no confirmation
        TModalResult result;
        // Compared only when the result is mrOk, so its value in a cancelled case has no effect.
        bool chosenBefore;
    };
    // Only base and device information differ between entry and receiver; the bus is "sim" on both
    // sides and so has no line here. The closing sentence of the box is checked separately.
    const std::string other =
        "History entry 20 is of another receiver than the one now connected:\n\n"
        "base: the entry's 0x4E4, now 0x1E4\n"
        "device information: the entry's TQ5 Beacon Receiver unit 7, now TQ5 Beacon Receiver unit 9";
    // In the case with nothing before, pickBefore is still true: the click lands on a disabled
    // button, and the row's block must stay chosen. An empty device information counts as a
    // difference and is worded "not read".
    const Case cases[] = {
        {"the row's by default", send, unit7, false, IDOK, true, "", mrOk, false},
        {"the one from before", send, unit7, true, IDOK, true, "", mrOk, true},
        {"nothing connected", send, std::nullopt, true, IDOK, true, "", mrOk, true},
        {"nothing before: one offered", failed, unit7, true, IDOK, false, "", mrOk, false},
        {"another receiver, gone on", send, tq5::ReceiverIdentity{"sim", 0x1E4, "TQ5 Beacon Receiver unit 9"}, false,
         IDOK, true, other, mrOk, false},
        {"another receiver, cancelled", send, tq5::ReceiverIdentity{"sim", 0x1E4, "TQ5 Beacon Receiver unit 9"}, true,
         IDCANCEL, true, other, mrCancel, false},
        {"information not read", send, tq5::ReceiverIdentity{"sim", 0x4E4, ""}, false, IDOK, true,
         "device information: the entry's TQ5 Beacon Receiver unit 7, now not read", mrOk, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture serves all cases, so boxes left from the one before would spoil the count
        // below.
        boxes.clear();
        boxAnswer = c.boxAnswer;
        bool beforeEnabled = false;
        // The click on Restore further down opens the choice in a modal loop of its own and does
        // not return until that closes. This timer, started beforehand, fires inside that loop and
        // answers the question.
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            TRestoreChoiceDlg* choice = dialog->RestoreChoice;
            if (!choice->Modal() || !choice->Widget()->isActiveWindow()) return;
            // Stopped before the clicks, as they may run event loops of their own in which another
            // tick would answer a second time.
            answer.stop();
            // Checked before any click. Later cases also show that a pick made in an earlier one
            // does not carry over as the default.
            EXPECT_TRUE(choice->RowRadio->Checked()) << "the row's block is the default";
            beforeEnabled = choice->BeforeRadio->Enabled();
            if (c.pickBefore) QTest::mouseClick(choice->BeforeRadio->Widget(), Qt::LeftButton);
            QTest::mouseClick(choice->OKBtn->Widget(), Qt::LeftButton);
        });
        answer.start(10);
        dialog->Prepare("sim", "Reading the history...");
        dialog->SetConnected(c.connected);
        const TModalResult result = dialogtest::ShowModalAndRun(
            dialog.get(), [] { return true; },
            [&] {
                // The record arrives while the dialog is already up, after Prepare and
                // SetConnected, and Restore is clicked straight after.
                dialog->SetRecords({c.record}, "");
                QTest::mouseClick(dialog->RestoreBtn->Widget(), Qt::LeftButton);
                // A confirmation turned down leaves the dialog up.
                if (dialog->ModalResult() == mrNone) dialog->Close();
            },
            watchdogFired);
        EXPECT_FALSE(watchdogFired);
        EXPECT_EQ(beforeEnabled, c.beforeShown);
        if (c.box.empty()) {
            // The streamed part is evaluated only when the check fails, that is when boxes has an
            // element, so front() is never called on an empty vector.
            EXPECT_TRUE(boxes.empty()) << boxes.front();
        } else {
            // An assertion that ends the test, since the lines below index boxes[0].
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_NE(boxes[0].find(c.box), std::string::npos) << boxes[0];
            EXPECT_TRUE(boxes[0].ends_with("Nothing is sent until Send Config.")) << boxes[0];
        }
        EXPECT_EQ(result, c.result);
        if (result == mrOk) {
            EXPECT_EQ(dialog->ChosenBefore(), c.chosenBefore);
        }
    }
}

}  // namespace
