// The Get Config, Send Config and Device Info exchanges against the receiver
// model, as the main window shows them.
#include "tests/app/mainform_config_fixture.h"

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/vcl/clipbrd.h"

namespace TQ5 {
// Lives in TQ5 so that argument-dependent lookup finds it for the == of std::vector<BEACON> that
// EXPECT_EQ uses; moved into apptest, that comparison would not compile. Static keeps the
// definition local to this source file.
static bool operator==(const BEACON& a, const BEACON& b) { return a.mode == b.mode && a.id == b.id; }
// gtest picks this up, by the same lookup, to print a BEACON in a failure message. The int casts
// make an 8-bit value print as a number instead of a character.
static void PrintTo(const BEACON& b, std::ostream* os) { *os << "{" << int(b.mode) << ", " << int(b.id) << "}"; }
}  // namespace TQ5

namespace apptest {
namespace {

// --- Get Config -------------------------------------------------------------

TEST_F(ConfigTest, GetConfigShowsTheBlockAndConfirms) {
    const auto block = MakeConfig(13, 99, 0, {{2, 3}, {15, 31}});
    SetModelPage(sim::kPageEeConfig, Sealed(block));
    // The dialog starts with a pair the block does not hold, so the DialogPairs check below fails
    // if the read adds to the list instead of replacing it.
    AdvancedDialog->LoadAliases(MakeConfig(0, 0, 0, {{9, 9}}));

    Click(form->GetConfigBtn);
    EXPECT_EQ(Status(), "Configuration read OK");
    ASSERT_EQ(boxes.size(), 1u);
    ExpectBox(0, "Configuration read OK.", MB_OK | MB_ICONINFORMATION);
    EXPECT_TRUE(form->UseOutputRadio->Checked());
    EXPECT_TRUE(form->AdvancedCheck->Checked());
    EXPECT_EQ(DialogPairs(), (std::vector<TQ5::BEACON>{{2, 3}, {15, 31}}));
    EXPECT_TRUE(TQ5::SameConfig(form->CurrentConfig, block));
    const auto log = Log();
    // An assertion rather than an expectation, since the indexes below would read past the end of
    // a shorter log. Counting from 0 also means that no earlier line may stand before the dump.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "");
    EXPECT_EQ(log[1], "EE Configuration");
    EXPECT_EQ(log[2], "version:            105");
}

TEST_F(ConfigTest, GetConfigOfABadBlockShowsTheDefaultButKeepsTheBlock) {
    auto bytes = Sealed(MakeConfig(3, 7, 0));
    // Flipped after sealing, so the content no longer fits the CRC that Sealed put in; flipped
    // before, the CRC would cover the change. XOR is sure to alter the byte whatever its value.
    bytes[20] ^= 0x01;
    SetModelPage(sim::kPageEeConfig, bytes);

    form->ReadConfigClick(form->GetConfigBtn);
    Settle();
    // The exchange itself worked, so the status is that of a good read; the log and the default in
    // the controls are what tell of the bad block.
    EXPECT_EQ(Status(), "Configuration read OK");
    EXPECT_TRUE(form->UseCanRadio->Checked()) << "controls show DefaultConfig";
    const auto log = Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "");
    EXPECT_EQ(log.back(), "Version and/or CRC incorrect");
    // The controls and CurrentConfig part here: the first show the default, the second holds the 3
    // and 7 that came from the receiver.
    EXPECT_EQ(form->CurrentConfig.beacon_output_mode, 3);
    EXPECT_EQ(form->CurrentConfig.beacon_output_id, 7);
}

// --- Send Config ------------------------------------------------------------

TEST_F(ConfigTest, SendConfigStoresTheSealedBlock) {
    form->ConfigToControls(MakeConfig(0xFF, 0xFF, 1));
    ChooseOutput(14, "31");
    // Just the pairs count here. The mode and ID sent are the 14 and 31 of the controls, not the
    // zeros of this block.
    AdvancedDialog->LoadAliases(MakeConfig(0, 0, 0, {{1, 10}, {2, 20}}));
    std::vector<DWORD> waits;
    // The hook stands in for the wait. A 500 ms poll takes 50 ms here, which still leaves the
    // receiver time to finish its store. It writes to a local by reference, so the exchange has to
    // be over before waits is read; the Settle in Click sees to that.
    win32::testing::SetSleepHook([&](DWORD ms) {
        waits.push_back(ms);
        if (ms == 500) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });

    Click(form->SetConfigBtn);
    EXPECT_EQ(Status(), "Configuration sent OK");
    ExpectBox(0, "Configuration sent OK.", MB_OK | MB_ICONINFORMATION);
    EXPECT_TRUE(form->SetConfigBtn->Enabled());

    const auto expected = MakeConfig(14, 31, 0, {{1, 10}, {2, 20}});
    EXPECT_EQ(ModelPage(sim::kPageEeConfig), Sealed(expected));
    EXPECT_TRUE(TQ5::SameConfig(form->CurrentConfig, expected));
    EXPECT_EQ(form->CurrentConfig.version, 105) << "kept in host order";
    // A lower bound, because how many polls are needed depends on thread timing.
    EXPECT_GE(std::count(waits.begin(), waits.end(), 500u), 1);
}

TEST_F(ConfigTest, SendConfigOverCanKeepsTheAdvancedPairs) {
    form->ConfigToControls(MakeConfig(0xFF, 0xFF, 0, {{5, 6}}));
    AdvancedDialog->LoadAliases(MakeConfig(0xFF, 0xFF, 0, {{5, 6}}));
    // Checking the radio runs its handler, which sets mode and ID to any, hence 0xFF for both in
    // the stored block. The pairs stay, as the dialog holds them.
    form->UseCanRadio->SetChecked(true);
    form->WriteConfigClick(form->SetConfigBtn);
    Settle();

    EXPECT_EQ(Status(), "Configuration sent OK");
    const auto stored = EePage();
    EXPECT_EQ(stored.can_beacon, 0xFF);
    EXPECT_EQ(stored.beacon_output_mode, 0xFF);
    EXPECT_EQ(stored.beacon_output_id, 0xFF);
    ASSERT_EQ(stored.num_beacon_aliases, 1);
    EXPECT_EQ(stored.aliases[0], (TQ5::BEACON{5, 6}));
}

// The block the window sends back for a stored one it shows is ShownConfig,
// the block tq5ctl's files hold; the window sends none for a mode it has no
// item for or an ID beyond the mode's limit.
TEST_F(ConfigTest, UntouchedControlsGiveTheShownBlock) {
    TQ5::CONFIG manyPairs = MakeConfig(0xFF, 0xFF, 0);
    // The count is set by hand, apart from the array. The loop stops at MAX_BEACON_ALIASES, and
    // the rising IDs make a lost or moved pair show.
    manyPairs.num_beacon_aliases = 20;
    for (int i = 0; i < TQ5::MAX_BEACON_ALIASES; ++i) manyPairs.aliases[i] = {9, static_cast<std::uint8_t>(i)};
    // The flag says whether ControlsToConfig accepts the controls. Mode 16 is refused because the
    // numbered items end at 15, and 14 with ID 32 because that mode's limit is 31.
    const std::pair<TQ5::CONFIG, bool> cases[] = {
        {MakeConfig(3, 7, 1), true},
        {MakeConfig(0xFF, 7, 0), true},
        {MakeConfig(3, 7, 0, {{1, 2}, {1, 2}, {20, 200}}), true},
        {MakeConfig(3, 7, 0x5A, {{1, 2}}), true},
        {MakeConfig(14, 0xFF, 0), true},
        {MakeConfig(13, 99, 0), true},
        {manyPairs, true},
        {MakeConfig(16, 1, 0), false},
        {MakeConfig(14, 32, 0), false},
    };
    for (const auto& [stored, sendable] : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(stored.beacon_output_mode) << " id "
                                        << int(stored.beacon_output_id) << " can " << int(stored.can_beacon)
                                        << " pairs " << int(stored.num_beacon_aliases));
        form->ConfigToControls(stored);
        // ConfigToControls does not fill the dialog; without this load the pairs of the previous
        // case would be sent.
        AdvancedDialog->LoadAliases(stored);
        // Zeroed because the memcmp below covers the whole struct, including alias entries that no
        // pair fills.
        TQ5::CONFIG sent{};
        ASSERT_EQ(form->ControlsToConfig(sent, false), sendable);
        if (!sendable) continue;
        // ControlsToConfig gives the mode, ID and CAN choice; the pairs are added from the dialog
        // here.
        sent.num_beacon_aliases = static_cast<std::uint8_t>(AdvancedDialog->AliasCount());
        for (int i = 0; i < AdvancedDialog->AliasCount(); ++i) sent.aliases[i] = AdvancedDialog->GetAlias(i);
        const TQ5::CONFIG shown = TQ5::ShownConfig(stored);
        EXPECT_EQ(std::memcmp(&sent, &shown, sizeof sent), 0);
    }
}

// One way for a send to fail, with the traces it must leave in the receiver's log, in the number
// of polls and in the reason given.
struct SendFailureCase {
    const char* name;
    void (*fault)(sim::Faults&);
    const char* modelLine;  // what the receiver logs of the failure
    // An exact count: 0 demands that the line is absent, as when the send ends before a store is
    // started.
    int modelLineCount;
    int storePolls;      // the 500 ms waits for the store byte
    const char* reason;  // in the status bar's hint and the log
};

class SendFailures : public ConfigTest, public testing::WithParamInterface<SendFailureCase> {};

// Every way a send ends unstored looks the same to the user, asks nothing,
// and leaves what the window holds as the receiver's configuration alone.
TEST_P(SendFailures, SayTryAgainAndKeepTheReceiversConfiguration) {
    const SendFailureCase& c = GetParam();
    ChooseOutput(1, "1");
    WithModel([&c](sim::Receiver& r) { c.fault(r.MutableFaults()); });
    // Short polls, each well past the receiver's 20 ms store.
    auto storePolls = std::make_shared<std::atomic<int>>(0);
    // The hook shares ownership of the counter, so a late call still finds it alive, and the
    // counter is atomic because the waits happen on the exchange's thread. With the cap of 100 ms,
    // ten polls take about one second instead of five.
    win32::testing::SetSleepHook([storePolls](DWORD ms) {
        if (ms == 500) ++*storePolls;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<DWORD>(ms, 100)));
    });

    form->WriteConfigClick(form->SetConfigBtn);
    Settle();
    EXPECT_EQ(Status(), "Configuration could not be sent, please try again");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(modelLog->Count(c.modelLine), c.modelLineCount);
    EXPECT_EQ(*storePolls, c.storePolls);
    EXPECT_TRUE(form->SetConfigBtn->Enabled());
    // This fixture has read no block, so CurrentConfig is still the default; the mode 1 and ID 1
    // that failed to arrive must not show up in it.
    EXPECT_TRUE(TQ5::SameConfig(form->CurrentConfig, TQ5::DefaultConfig)) << "unchanged";
    // The text stays the fixed one; why is a hover away, and in the log.
    EXPECT_NE(form->StatusBar->Hint().find(c.reason), std::string::npos) << form->StatusBar->Hint();
    EXPECT_TRUE(form->StatusBar->ShowHint());
    const std::vector<std::string> log = Log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [&c](const std::string& line) { return line.find(c.reason) != std::string::npos; }));
}

// The polls tell the cases apart: a store byte that is not set is polled 10 times before the send
// gives up, a store reported as failed ends at the first poll, and a differing read-back ends the
// send before any store, with 0 polls. The last lambda turns the name into the test's suffix, so
// names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Faults, SendFailures,
    testing::Values(SendFailureCase{"StoreByteNeverSet", [](sim::Faults& f) { f.storeNeverSet = true; },
                                    "configuration store started", 1, 10,
                                    "the receiver did not report the block stored"},
                    SendFailureCase{"StoreEndsNotStored", [](sim::Faults& f) { f.storeFails = true; },
                                    "fault: configuration store done, not stored", 1, 1,
                                    "the receiver reports that the block was not stored"},
                    SendFailureCase{"ReadBackDiffers", [](sim::Faults& f) { f.readBackDiffers = true; },
                                    "configuration store started", 0, 0,
                                    "the block read back differs from the one written"}),
    [](const auto& info) { return std::string(info.param.name); });

// After a failed send the reason is one key away: Ctrl+L shows the log in a
// window of its own, which follows the log until Esc closes it.
TEST_F(ConfigTest, CtrlLShowsTheLogWithTheReasonOfAFailedSend) {
    ChooseOutput(1, "1");
    WithModel([](sim::Receiver& r) { r.MutableFaults().storeFails = true; });
    form->WriteConfigClick(form->SetConfigBtn);
    Settle();
    const std::string reason = "the receiver reports that the block was not stored";
    ASSERT_EQ(Status(), "Configuration could not be sent, please try again");
    ASSERT_EQ(form->StatusReason(), reason);

    form->Show();
    // focusWidget() is null while no window of the application is active. Sending the key to the
    // focused button, not to the form, shows that the shortcut works from a child control.
    QApplication::setActiveWindow(form->Widget());
    form->HelpBtn->SetFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::ControlModifier);
    ASSERT_NE(form->LogWindow, nullptr);
    EXPECT_TRUE(form->LogWindow->Visible());
    EXPECT_NE(form->LogWindow->Widget(), form->Widget());
    EXPECT_EQ(form->LogWindow->Widget()->font(), form->Widget()->font()) << "the main window's look";
    EXPECT_EQ(form->LogWindow->Color(), form->Color());
    const auto shown = [this] { return form->LogWindowMemo->Lines()->ToVector(); };
    EXPECT_EQ(shown(), Log());
    EXPECT_NE(form->LogWindowMemo->Text().find(reason), std::string::npos) << form->LogWindowMemo->Text();

    // Lines that arrive while it is up, and an operation that empties the log.
    form->LogLine("one more line");
    // No Settle in between: the line must be in the memo by the time LogLine returns.
    EXPECT_EQ(shown(), Log());
    form->ReadConfigClick(nullptr);
    Settle();
    EXPECT_EQ(shown(), Log());
    EXPECT_EQ(form->LogWindowMemo->Text().find(reason), std::string::npos);

    QApplication::setActiveWindow(form->LogWindow->Widget());
    // The key goes to the memo, so Esc has to close the window even while the text has the focus.
    QTest::keyClick(form->LogWindowMemo->Widget(), Qt::Key_Escape);
    EXPECT_FALSE(form->LogWindow->Visible());
    EXPECT_TRUE(form->Visible());
}

TEST_F(ConfigTest, SendConfigWithoutAModeOnlyAsksForIt) {
    form->StatusBar->SetSimpleText("before");
    // The page is compared and the writes are counted, because a rewrite of the same bytes would
    // leave the page equal.
    const auto before = ModelPage(sim::kPageEeConfig);
    form->WriteConfigClick(form->SetConfigBtn);
    Settle();
    ASSERT_EQ(boxes.size(), 1u);
    ExpectBox(0, "Select a mode and try again.", MB_OK | MB_ICONWARNING);
    EXPECT_EQ(Status(), "");
    EXPECT_TRUE(form->SetConfigBtn->Enabled());
    EXPECT_EQ(ModelPage(sim::kPageEeConfig), before);
    EXPECT_EQ(modelLog->Count("write page"), 0);
}

// --- Device Info ------------------------------------------------------------

struct InfoCase {
    const char* name;
    std::vector<std::uint8_t> page;
    std::string shown;
};

class DeviceInfoTest : public ConfigTest, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(DeviceInfoTest, ShowsTheTextUpToItsFirstZeroByte) {
    SetModelPage(sim::kPageDeviceInfo, GetParam().page);
    form->StatusBar->SetSimpleText("before");
    form->DeviceInfoBtnClick(form->DeviceInfoBtn);
    Settle();
    EXPECT_EQ(Status(), GetParam().shown);
    EXPECT_TRUE(boxes.empty());
    // The bar may cut it: the hint holds it whole, and Copy takes it.
    EXPECT_EQ(form->StatusBar->Hint(), GetParam().shown);
    // A marker, so that a Copy that does nothing is noticed, also in the case whose text is empty.
    Clipboard()->SetAsText("before");
    form->CopyStatusItem->Click();
    EXPECT_EQ(Clipboard()->AsText(), GetParam().shown);
}

// In ZeroInside the bytes after the zero are dropped, leaving "AB"; FullPage has no zero at all,
// so the text ends with the page. In Latin1 a byte from 0x80 up becomes the character of the same
// number, such as 0xE9 to U+00E9.
INSTANTIATE_TEST_SUITE_P(
    Texts, DeviceInfoTest,
    ::testing::Values(InfoCase{"NoZeroByte", {'T', 'Q', '5', ' ', 'r', 'x'}, "TQ5 rx"},
                      InfoCase{"ZeroInside", {'A', 'B', 0, 'C', 'D'}, "AB"},
                      InfoCase{"Latin1", {'2', '5', 0xB0, 'C', ' ', 0xE9, 0xFF}, "25\u00b0C \u00e9\u00ff"},
                      InfoCase{"Empty", {}, ""},
                      InfoCase{"FullPage", std::vector<std::uint8_t>(255, 'x'), std::string(255, 'x')}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace apptest
