// tq5config --station=GOLDEN: the station window alone, over the driver's
// simulated receiver, each unit recorded; a golden file that cannot be used
// is said in a box and on standard error, and no window opens.
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/mainform.h"
#include "app/startup.h"
#include "app/stationform.h"
#include "history/history.h"

namespace {

// Starts the whole program inside the test process with a command line and checks what a user or
// script would notice: exit status, message boxes, standard error and the stored history. The
// helper puts the program's name first and passes pointers into its own copy of the strings, which
// therefore live until RunApplication returns. Both tests install a message box responder before
// the run and clear it afterwards, because it captures their local variables. In the accepted case
// a timer closes the station window, which lets the run end.
int RunTq5config(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "tq5config");
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    return RunApplication(static_cast<int>(arguments.size()), argv.data());
}

struct Refused {
    std::vector<std::string> given;  // "GOLDEN" stands for a path that does not exist
    std::string error;               // what standard error says after "tq5config: "
    bool box;
};

TEST(StationStartUp, AGoldenFileThatCannotBeUsedIsRefusedAndNoWindowOpens) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string missing = dir.filePath("missing.json").toStdString();
    // An empty file name is a usage error, told on standard error alone; a named file that cannot
    // be read also brings up a box.
    const Refused cases[] = {
        {{"--station="}, "--station=GOLDEN needs a configuration file\nUsage: tq5config ", false},
        {{"--can=sim", "--station=GOLDEN"},
         "The station was not started: the golden file cannot be used.\ncannot read '" + missing + "'",
         true},
    };
    // Taken by value, since the loop below replaces the GOLDEN argument with the real path.
    for (Refused c : cases) {
        SCOPED_TRACE(c.given.back());
        for (std::string& argument : c.given)
            if (argument == "--station=GOLDEN") argument = "--station=" + missing;
        std::vector<std::string> boxes;
        Application->SetMessageBoxResponder([&](const std::string& text, const std::string&, UINT) {
            boxes.push_back(text);
            return IDOK;
        });
        testing::internal::CaptureStderr();
        const int status = RunTq5config(c.given);
        const std::string errors = testing::internal::GetCapturedStderr();
        Application->SetMessageBoxResponder(nullptr);

        EXPECT_EQ(status, 1);
        // Fatal on a mismatch, because boxes[0] is read next.
        ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            // Compares the start alone, so the text may go on after the expected part.
            EXPECT_EQ(boxes[0].substr(0, c.error.size()), c.error) << boxes[0];
        }
        EXPECT_NE(errors.find("tq5config: " + c.error), std::string::npos) << errors;
    }
}

// The main window is made but never shown: its connection cycle would talk
// to each unit before the station does.
TEST(StationStartUp, TheStationWindowOpensAloneAndRecordsEachUnit) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string golden = dir.filePath("golden.json").toStdString();
    std::ofstream(golden) << R"({"output": "switched", "mode": 3, "id": 7, "pairs": []})";
    const std::string location = dir.filePath("history.sqlite").toStdString();
    std::vector<std::string> boxes;
    Application->SetMessageBoxResponder([&](const std::string& text, const std::string&, UINT) {
        boxes.push_back(text);
        return IDOK;
    });
    // Has to come before the timer is made: a QTimer needs the application's thread, and
    // RunApplication is called later.
    Application->Initialize();
    bool mainShown = true;
    std::string result, status;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The cast gives null while no modal window is open or another kind is; the tick then does
        // nothing and the next one looks again.
        auto* station = dynamic_cast<TStationForm*>(TControl::FromWidget(QApplication::activeModalWidget()));
        if (!station || station->PassedCount + station->FailedCount == 0) return;
        // Stopped before Close, so that no later tick reads the window while it goes away.
        poll.stop();
        mainShown = FormMain->Visible();
        result = station->ResultLabel->Caption();
        status = station->StatusBar->SimpleText();
        station->Close();
    });
    poll.start(20);
    const int exitStatus = RunTq5config({"--can=sim:store-delay=20", "--station=" + golden, "--history=" + location});
    Application->SetMessageBoxResponder(nullptr);

    EXPECT_EQ(exitStatus, 0);
    // boxes.front() is evaluated just when the check fails, thus never on an empty vector.
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_FALSE(mainShown);
    EXPECT_EQ(result, "PASS");
    EXPECT_NE(status.find(", bus sim:store-delay=20"), std::string::npos) << status;
    tq5::History history(location, "test", "");
    const std::vector<tq5::HistoryRecord> records = history.List().records;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].operation, "station");
    EXPECT_EQ(records[0].program, "tq5config");
    EXPECT_EQ(records[0].bus, "sim:store-delay=20");
    EXPECT_EQ(records[0].fileName, golden);
    EXPECT_EQ(records[0].outcome, "stored");
}

}  // namespace

// Finalize waits until both tests have run, as they share the one Application.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    Application->Finalize();
    return result;
}
