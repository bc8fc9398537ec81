// TBusDlg: the edit box holds the bus, focused and selected; the list comes
// from its own thread and a click on a bus takes it; OK goes through the
// owner's check, Enter presses it and Esc cancels; a bus from --can or TQ5_CAN
// is named as the one in force for this run.
#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dialogs/busdialog.h"
#include "tests/dialogs/modalrun.h"

namespace {

// Four plugins that make five lines in the list box: one for the plugin with an error, one for
// socketcan, two for virtualcan and one for sim. The tests click by these positions, 0 for peakcan
// up to 4 for sim, so a change in the order here changes what they click.
candriver::BusList SomeBuses() {
    candriver::BusList list;
    list.plugins = {
        {"peakcan", "Cannot load library pcanbasic", {}},
        {"socketcan", "", {{"socketcan:can1", "SocketCAN"}}},
        {"virtualcan",
         "",
         {{"virtualcan:can0", "Qt Virtual CAN bus"},
          {"virtualcan:tcp://127.0.0.1:PORT/can0", "a virtual bus on a port of its own"}}},
        {"sim", "", {{"sim", "the built-in simulated receiver, inside the program"}}},
    };
    // Keeps the remark that no adapter was found out of the list; LongBuses turns it off to get
    // that line.
    list.adapterFound = true;
    return list;
}

// Gives each test a new dialog whose callbacks and message boxes record into the fixture, so a
// test can check afterwards what the dialog asked for and what it told the user.
struct BusDialog : testing::Test {
    BusDialog() : dialog(new TBusDlg(nullptr)) {
        // Called from the dialog's own listing thread, which is why it touches nothing of the
        // fixture but the atomic counter.
        dialog->ListBuses = [this] {
            ++listings;
            return SomeBuses();
        };
        // Stands in for the owner's check: an empty answer accepts the bus, any other text is the
        // reason for refusing it. Here only a text that starts with "peak" is refused.
        dialog->CheckBus = [this](const std::string& bus) {
            checked.push_back(bus);
            return bus.starts_with("peak") ? std::string("no such plugin") : std::string();
        };
        // Answers each message box at once, so that none waits for a user inside the modal loop,
        // and keeps it as "caption: text".
        Application->SetMessageBoxResponder([this](const std::string& text, const std::string& caption, UINT) {
            boxes.push_back(caption + ": " + text);
            return IDOK;
        });
    }
    // The responder holds a pointer to this fixture and the application outlives it. It is taken
    // away here, before the members it writes to are destroyed.
    ~BusDialog() override { Application->SetMessageBoxResponder(nullptr); }

    // Runs step inside the modal loop; see dialogtest::ShowModalAndRun.
    TModalResult ShowModalAndRun(std::function<void()> step) {
        // The list arrives from another thread, so the step waits until all five lines are there.
        // Each step ends the dialog itself, by Close, Enter or Esc.
        return dialogtest::ShowModalAndRun(
            dialog.get(), [this] { return dialog->BusList->Items()->Count() == 5; }, step, watchdogFired);
    }

    // Sends a real click to the list's viewport, because that is the widget whose coordinates
    // visualItemRect uses. The index has to be that of an existing line.
    void ClickItem(int index) {
        auto* list = static_cast<QListWidget*>(dialog->BusList->Widget());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(index)).center());
    }

    std::unique_ptr<TBusDlg> dialog;
    // Atomic because the listing thread counts it up while the test's thread reads it.
    std::atomic<int> listings = 0;
    // Each text that reached the owner's check, in order. What the dialog refuses by itself does
    // not appear here.
    std::vector<std::string> checked;
    std::vector<std::string> boxes;
    bool watchdogFired = false;
};

TEST_F(BusDialog, OpensOnTheBusSelectedWithTheListUnderIt) {
    dialog->SetChoice({"socketcan:can0", candriver::BusSource::Default});
    // Focus and selection exist only while the dialog is up, so they are noted inside the loop and
    // compared after it has closed.
    bool focused = false;
    int selected = 0;
    std::vector<std::string> items;
    ShowModalAndRun([&] {
        focused = dialog->BusEdit->Focused();
        selected = dialog->BusEdit->SelLength();
        items = dialog->BusList->Items()->ToVector();
        dialog->Close();
    });
    EXPECT_FALSE(watchdogFired);
    EXPECT_EQ(dialog->Caption(), "CAN Bus");
    EXPECT_TRUE(focused);
    // The length of "socketcan:can0": the whole text is selected, so that typing replaces it.
    EXPECT_EQ(selected, 14);
    // A plugin without interfaces shows its error, the others one line per interface with the
    // description after three spaces. The current bus, socketcan:can0, is not among those found
    // and is not added.
    EXPECT_EQ(items,
              (std::vector<std::string>{"peakcan: no interface found: Cannot load library pcanbasic",
                                        "socketcan:can1   SocketCAN", "virtualcan:can0   Qt Virtual CAN bus",
                                        "virtualcan:tcp://127.0.0.1:PORT/can0   a virtual bus on a port of its own",
                                        "sim   the built-in simulated receiver, inside the program"}));
    EXPECT_EQ(listings, 1);
    EXPECT_EQ(dialog->ChoiceLabel->Caption(), "") << "nothing chose it for this run alone";
}

// Lines as long as plugins write them, and many servers: the list grows to
// show each line whole (a longer one wraps, each piece taking its bus) and
// every one without scrolling, and the dialog stays inside a 1024x768 screen.
candriver::BusList LongBuses(int servers) {
    // Changes the short list in place. The indexes below rely on its order, with peakcan at 0 and
    // virtualcan at 2.
    candriver::BusList list = SomeBuses();
    list.plugins[0].error =
        "Cannot load library pcanbasic: (pcanbasic: cannot open shared object file: No such file or directory) "
        "and a plugin may say much more than that, in words that no dialog of this width could show on one line";
    auto& virtualcan = list.plugins[2].interfaces;
    // Each server goes in before the last entry, so the form with PORT stays at the end and the
    // ports rise from 41000; with 12 servers the last is 41011.
    for (int i = 0; i < servers; ++i)
        virtualcan.insert(virtualcan.end() - 1, {"virtualcan:tcp://127.0.0.1:4" + std::to_string(1000 + i) + "/can0",
                                                 "Qt Virtual CAN bus (a virtualcan server on this machine)"});
    list.adapterFound = false;
    return list;
}

TEST_F(BusDialog, EveryLineShowsWholeAndEveryChoiceWithoutScrollingOnA1024x768Screen) {
    struct Case {
        const char* name;
        candriver::BusList list;
        std::string problem;
    };
    // The misspelt plugin name is intended, as it is what the message is about. The last line
    // names a command that lists the buses, which the dialog is expected to leave out.
    const std::string longProblem =
        "CAN bus 'sockectan:can0' from the settings file /home/someone/.config/tq5/tq5config.ini: there is no CAN "
        "plugin 'sockectan'; did you mean --can=socketcan:can0?\nInstalled plugins: passthrucan, peakcan, "
        "socketcan, tinycan, virtualcan, and sim (the built-in simulated receiver).\n"
        "'tq5ctl buses' lists each plugin's interfaces as --can= texts.";
    // The three sizes strain different things: "long" combines wrapped lines with a reason above
    // the list, and "many" needs the most height.
    const Case cases[] = {{"short", SomeBuses(), ""}, {"long", LongBuses(2), longProblem}, {"many", LongBuses(12), ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const candriver::BusList list = c.list;
        // Takes the place of the fixture's dialog, whose callbacks do not carry over. No check is
        // set, because OK is not pressed here.
        dialog = std::make_unique<TBusDlg>(nullptr);
        // The list is captured by value, as the function runs on the listing thread.
        dialog->ListBuses = [list] { return list; };
        dialog->ChoiceProblem = [&c](const candriver::BusChoice&) { return c.problem; };
        dialog->SetChoice({"sockectan:can0", candriver::BusSource::Settings});
        std::vector<std::string> items, buses, problems;
        std::vector<TRect> rects;
        int clientWidth = 0, clientHeight = 0, topIndex = -1;
        bool watchdog = false;
        // The number of lines depends on how the long ones wrap, so this waits for more than one
        // entry instead of for exactly five.
        dialogtest::ShowModalAndRun(
            dialog.get(), [&] { return dialog->ItemBuses().size() > 1; },
            [&] {
                items = dialog->BusList->Items()->ToVector();
                buses = dialog->ItemBuses();
                // The rectangles are taken while the dialog is shown, when the layout has its
                // final sizes.
                for (int i = 0; i < static_cast<int>(items.size()); ++i) rects.push_back(dialog->BusList->ItemRect(i));
                clientWidth = dialog->BusList->ClientWidth();
                clientHeight = dialog->BusList->ClientHeight();
                topIndex = dialog->BusList->TopIndex();
                dialog->Close();
            },
            watchdog);
        EXPECT_FALSE(watchdog);
        // The two lists run in parallel, one bus for each line shown and an empty text where the
        // line names none. The loops below index both with the same number, so a difference in
        // size has to stop the test.
        ASSERT_EQ(items.size(), buses.size());
        ASSERT_FALSE(items.empty());
        for (std::size_t i = 0; i < items.size(); ++i) {
            // With room for the list's frame and a scroll bar that a desktop may add.
            EXPECT_LE(TextWidth(dialog->BusList, items[i]) + 26, clientWidth) << items[i];
            EXPECT_LE(rects[i].Bottom, clientHeight) << "below the fold: " << items[i];
        }
        EXPECT_EQ(topIndex, 0);
        // A wrapped line keeps every word; a piece of one naming no bus takes none.
        const auto words = [](const std::string& text) {
            // Drops the spaces, since wrapping may change them at the breaks; all other characters
            // have to come back in their order.
            std::string kept;
            for (const char ch : text)
                if (ch != ' ') kept += ch;
            return kept;
        };
        // Joins the pieces that name no bus. They have to add up to the plugin's error and, when
        // no adapter was found, the remark about it, with nothing lost or said twice.
        std::string unlisted;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (buses[i].empty()) unlisted += items[i];
        EXPECT_EQ(words(unlisted),
                  words("peakcan: no interface found: " + list.plugins[0].error +
                        (list.adapterFound ? ""
                                           : "No CAN adapter found: plug one in; a SocketCAN interface must also "
                                             "be up (see ip link).")));
        // The dialog, its list and its buttons on the screen; the reason above the list.
        EXPECT_LE(dialog->Width(), 1024);
        EXPECT_LE(dialog->Height(), 768);
        // The type is spelled out because the pointers are of different classes, from which no
        // common element type can be deduced.
        for (const TControl* control : std::initializer_list<const TControl*>{
                 dialog->BusList, dialog->OKBtn, dialog->CancelBtn, dialog->ChoiceLabel, dialog->ProblemLabel}) {
            EXPECT_GE(control->Left(), 0);
            EXPECT_LE(control->Left() + control->Width(), dialog->ClientWidth());
            EXPECT_LE(control->Top() + control->Height(), dialog->ClientHeight());
        }
        // The list grows with its lines, so this makes sure that it does not reach down over the
        // buttons.
        EXPECT_LE(dialog->BusList->Top() + dialog->BusList->Height(), dialog->OKBtn->Top());
        // Without a problem the label has to be hidden and not just empty.
        if (c.problem.empty()) {
            EXPECT_EQ(dialog->Problem(), "");
            EXPECT_FALSE(dialog->ProblemLabel->Visible());
        } else {
            // A test of the start only: rfind from position 0 gives 0 when the text begins this
            // way. The dialog puts its own words before the reason it was given.
            EXPECT_EQ(dialog->Problem().rfind("It cannot be used: CAN bus 'sockectan:can0' from the settings file", 0),
                      0u)
                << dialog->Problem();
            EXPECT_EQ(dialog->Problem().find("tq5ctl buses"), std::string::npos) << "the list is right there";
            EXPECT_EQ(dialog->ProblemLabel->Caption(), dialog->Problem());
            // The reason is longer than a line, so a label that kept the height of one line would
            // cut it off.
            EXPECT_GE(dialog->ProblemLabel->Height(), 3 * TextHeight(dialog->ProblemLabel, "Ag"));
            EXPECT_LE(dialog->ProblemLabel->Top() + dialog->ProblemLabel->Height(), dialog->ListLabel->Top());
        }
    }
}

TEST_F(BusDialog, AClickOnABusTakesItAndOKKeepsItAfterTheCheck) {
    // The bus set here is in no line of the list, so each change in the edit box can only come
    // from a click.
    dialog->SetChoice({"socketcan:can0", candriver::BusSource::Settings});
    std::string afterPlugin, afterBus, afterPattern;
    const TModalResult result = ShowModalAndRun([&] {
        ClickItem(0);  // a plugin without interfaces names no bus
        afterPlugin = dialog->Bus();
        ClickItem(2);
        afterBus = dialog->Bus();
        ClickItem(3);
        afterPattern = dialog->Bus();
        // The last click decides which bus OK takes; the PORT form clicked before it must leave
        // nothing behind.
        ClickItem(1);
        // The key goes to the edit box and not to the button, to show that Enter presses OK from
        // there.
        QTest::keyClick(dialog->BusEdit->Widget(), Qt::Key_Return);
    });
    EXPECT_FALSE(watchdogFired);
    EXPECT_EQ(afterPlugin, "socketcan:can0");
    EXPECT_EQ(afterBus, "virtualcan:can0");
    EXPECT_EQ(afterPattern, "virtualcan:tcp://127.0.0.1:PORT/can0");
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(dialog->Bus(), "socketcan:can1");
    // A single entry: clicking a line does not call the owner's check, only OK does.
    EXPECT_EQ(checked, std::vector<std::string>{"socketcan:can1"});
    EXPECT_TRUE(boxes.empty());
}

TEST_F(BusDialog, ABusTheCheckRefusesKeepsTheDialogUpAndEscChangesNothing) {
    dialog->SetChoice({"sim", candriver::BusSource::Settings});
    bool upAfterRefusal = false;
    bool focusBack = false;
    const TModalResult result = ShowModalAndRun([&] {
        // The text is selected when the dialog opens, so the typed one replaces "sim" and is not
        // added to it.
        QTest::keyClicks(dialog->BusEdit->Widget(), "peakcan:usb0");
        QTest::keyClick(dialog->BusEdit->Widget(), Qt::Key_Return);
        // The key is handled before keyClick returns, and the message box is answered at once, so
        // the state after the refusal can be read here.
        upAfterRefusal = dialog->Visible();
        // 12 is the length of "peakcan:usb0": the refused text stays, selected as a whole and
        // ready to be typed over.
        focusBack = dialog->BusEdit->Focused() && dialog->BusEdit->SelLength() == 12;
        QTest::keyClick(dialog->BusEdit->Widget(), Qt::Key_Escape);
    });
    EXPECT_FALSE(watchdogFired);
    EXPECT_TRUE(upAfterRefusal);
    EXPECT_TRUE(focusBack);
    EXPECT_EQ(boxes, std::vector<std::string>{"CAN Bus: no such plugin"});
    EXPECT_EQ(result, mrCancel);
    // Esc closes without a second check.
    EXPECT_EQ(checked, std::vector<std::string>{"peakcan:usb0"});
}

// The listed form is a hint: its PORT comes selected for typing, and OK takes
// no text until a port stands there, whatever the owner's check would say.
TEST_F(BusDialog, TheFormWithPORTIsRefusedUntilAPortIsTyped) {
    dialog->SetChoice({"sim", candriver::BusSource::Settings});
    const std::string form = "virtualcan:tcp://127.0.0.1:PORT/can0";
    // The state of the edit box at one moment. It is copied out because the next key changes it.
    struct Step {
        std::string bus;
        bool focused;
        int selStart, selLength;
        bool up;
    };
    std::vector<Step> steps;
    const auto note = [&] {
        steps.push_back({dialog->Bus(), dialog->BusEdit->Focused(), dialog->BusEdit->SelStart(),
                         dialog->BusEdit->SelLength(), dialog->Visible()});
    };
    const TModalResult result = ShowModalAndRun([&] {
        // The fixture's check would accept this form, as it starts with "virtualcan", so the
        // refusals that follow can only come from the dialog itself.
        ClickItem(3);
        note();
        QTest::keyClick(dialog->BusEdit->Widget(), Qt::Key_Return);
        note();
        // Typed over the selected PORT alone, which leaves the rest of the address in place. The
        // result is refused as well, since 99999 is above 65535.
        QTest::keyClicks(dialog->BusEdit->Widget(), "99999");
        QTest::keyClick(dialog->BusEdit->Widget(), Qt::Key_Return);
        note();
        // After that refusal the whole text is selected, so this address replaces all of it.
        QTest::keyClicks(dialog->BusEdit->Widget(), "virtualcan:tcp://127.0.0.1:35468/can0");
        QTest::keyClick(dialog->BusEdit->Widget(), Qt::Key_Return);
    });
    EXPECT_FALSE(watchdogFired);
    // The lines below index the three notes, so a missing one has to stop the test here.
    ASSERT_EQ(steps.size(), 3u);
    const int port = static_cast<int>(form.find("PORT"));
    const std::string typed = "virtualcan:tcp://127.0.0.1:99999/can0";
    EXPECT_EQ(steps[0].bus, form);
    EXPECT_TRUE(steps[0].focused) << "the port is typed at once";
    EXPECT_EQ(std::pair(steps[0].selStart, steps[0].selLength), std::pair(port, 4));
    EXPECT_EQ(steps[1].bus, form);
    EXPECT_TRUE(steps[1].up);
    EXPECT_EQ(std::pair(steps[1].selStart, steps[1].selLength), std::pair(port, 4)) << "still waiting for the port";
    EXPECT_EQ(steps[2].bus, typed);
    EXPECT_TRUE(steps[2].up);
    // Now all 37 characters are selected and not just the port, as there is no PORT left to fill
    // in.
    EXPECT_EQ(steps[2].selLength, static_cast<int>(typed.size()));
    EXPECT_EQ(boxes, (std::vector<std::string>{
                         "CAN Bus: CAN bus '" + form + "' is not valid: the port must be a number from 1 to 65535",
                         "CAN Bus: CAN bus '" + typed + "' is not valid: the port must be a number from 1 to 65535"}));
    EXPECT_EQ(checked, std::vector<std::string>{"virtualcan:tcp://127.0.0.1:35468/can0"})
        << "the owner's check sees only a text that names a port";
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(dialog->Bus(), "virtualcan:tcp://127.0.0.1:35468/can0");
}

TEST_F(BusDialog, ABusFromTheCommandLineOrTQ5_CANIsNamedAsTheOneInForce) {
    struct Case {
        candriver::BusSource source;
        const char* from;  // nullptr: no note
    };
    const Case cases[] = {{candriver::BusSource::CommandLine, "--can on the command line"},
                          {candriver::BusSource::Environment, "the environment variable TQ5_CAN"},
                          {candriver::BusSource::Settings, nullptr},
                          {candriver::BusSource::Default, nullptr}};
    // One dialog serves all four sources and is never shown, so the note has to be set by
    // SetChoice itself. The two sources without a note come after the two with one, which shows
    // that an old note is cleared.
    for (const Case& c : cases) {
        SCOPED_TRACE(candriver::BusSourceName(c.source));
        dialog->SetChoice({"virtualcan:can1", c.source});
        const std::string note = dialog->ChoiceLabel->Caption();
        if (!c.from) {
            EXPECT_EQ(note, "");
            continue;
        }
        // Compares the start only, up to the full stop after the source; what follows it is left
        // open.
        EXPECT_EQ(note.rfind(std::string("In force for this run: virtualcan:can1, from ") + c.from + ".", 0), 0u)
            << note;
    }
}

}  // namespace
