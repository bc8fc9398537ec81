// What the history dialog says of one entry whole: every field the entry
// knows, in its line, both blocks field by field, a calibration's details in
// a few lines; and what it leaves out when the entry does not know it.
#include "dialogs/historydetail.h"

#include <gtest/gtest.h>

#include <string>

#include "history/localtime.h"
#include "history/records.h"
#include "protocol/format.h"
#include "tests/dialogs/historyentries.h"

namespace {

using dialogtest::Entry;
using dialogtest::Held;

// "version: 1; crc: 0x1A2B" of a sealed block.
std::string Sealing(const std::vector<std::uint8_t>& block) {
    const TQ5::CONFIG config = tq5::RecordedConfig(block).value();
    return tq5::Format("version: %u; crc: 0x%04X", unsigned{config.version}, unsigned{config.crc_16});
}

// A send from a production line's station: everything an entry can hold.
TEST(HistoryDetail, AnEntryShownWhole) {
    tq5::HistoryRecord r =
        Entry("2027-01-04T20:55:17Z", "send", "not confirmed", Held(3, 12, 0, {{2, 7}}), Held(TQ5::ANY, TQ5::ANY, 1));
    r.id = 12;
    r.program = "tq5ctl";
    r.note = "Spa 2027\nwet setup";
    r.bus = "socketcan:can0";
    r.base = 0x4E4;
    r.firmware = 105;
    r.deviceInfo = "TQ5 Beacon Receiver unit 7";
    r.station = "line 2";
    r.operatorName = "Jo";
    r.fileName = "spa.json";
    r.fileSha256 = "1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a0b1c2d3e4f5a6b7c8d9e0f1a2b";
    r.reason = "the receiver did not report the block stored";
    const std::string expected = "History entry 12, " + tq5::LocalTime(r.timeUtc) +
                                 ": send, not confirmed\n"
                                 "Note: Spa 2027 wet setup\n"
                                 "Receiver: base 0x4E4, firmware 105, TQ5 Beacon Receiver unit 7, on socketcan:can0\n"
                                 "By tq5ctl, technician on bench-pc.\n"
                                 "Station line 2, operator Jo\n"
                                 "File: spa.json (SHA-256 1a2b3c4d5e6f)\n"
                                 "Reason: the receiver did not report the block stored\n"
                                 "Sent, its store not confirmed: Switched output, 1 pair\n"
                                 "    output: switched; mode: 3; id: 12; pairs: mode 2 ID 7; debug: false; " +
                                 Sealing(r.block) +
                                 "\n"
                                 "Held before: Over CAN\n"
                                 "    output: can; mode: any; id: any; pairs: none; debug: false; " +
                                 Sealing(r.before) + "\n";
    EXPECT_EQ(HistoryEntryText(r), expected);
}

// A read counted several times, a failure's long reason cut to a line, an
// entry that does not know its base; nothing it does not know is named.
TEST(HistoryDetail, RepeatsReasonsAndWhatIsNotKnown) {
    tq5::HistoryRecord read = Entry("2027-01-04T20:55:17Z", "read", "read", Held(3, 12, 0));
    read.repeats = 5;
    read.lastTimeUtc = "2027-01-04T21:02:11Z";
    const std::string readText = HistoryEntryText(read);
    EXPECT_NE(readText.find("\nRead 5 times, last " + tq5::LocalTimeOfDay(read.lastTimeUtc, read.timeUtc) + "\n"),
              std::string::npos)
        << readText;
    EXPECT_NE(readText.find("\nRead: Switched output, mode 3, ID 12\n"), std::string::npos) << readText;
    EXPECT_NE(readText.find("\nReceiver: base unknown\n"), std::string::npos) << readText;
    for (const char* absent : {"Note:", "Station", "File:", "Reason:", "Held before", "Details", "firmware"})
        EXPECT_EQ(readText.find(absent), std::string::npos) << absent << " in " << readText;

    tq5::HistoryRecord failed = Entry("2027-01-04T20:55:17Z", "send", "failed", Held(3, 12, 0));
    failed.reason = std::string(200, 'x') + " and more";
    const std::string failedText = HistoryEntryText(failed);
    EXPECT_NE(failedText.find("\nReason: " + std::string(159, 'x') + "\u2026\n"), std::string::npos) << failedText;
    EXPECT_NE(failedText.find("\nWas to send (failed): Switched output, mode 3, ID 12\n"), std::string::npos);
    EXPECT_NE(failedText.find("\nHeld before: not known\n"), std::string::npos) << failedText;
}

// A calibration's results as the window records them, and details that are
// no JSON object, each in a short readable form.
TEST(HistoryDetail, DetailsInAFewLines) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"passed": false, "channels": [{"name": "ADC_CHANNEL_BIAS", "min": 2.12, "max": 2.2, "average": 2.16}],)"
         R"( "detect_peak": 3.0, "threshold_min": 2, "failures": ["ADC_CHANNEL_BIAS: outside noise limits"],)"
         R"( "stored_in_ee": null, "limits": {"low": 1, "high": 5}, "none": []})",
         "  channels:\n"
         "    ADC_CHANNEL_BIAS: average 2.16, max 2.2, min 2.12\n"
         "  detect peak: 3\n"
         "  failures: ADC_CHANNEL_BIAS: outside noise limits\n"
         "  limits: high 5, low 1\n"
         "  none: none\n"
         "  passed: no\n"
         "  stored in ee: none\n"
         "  threshold min: 2\n"},
        {"not json\nat all", "  not json at all\n"},
        {"", ""},
    };
    for (const auto& [details, text] : cases) {
        SCOPED_TRACE(details);
        EXPECT_EQ(HistoryDetailsText(details), text);
    }
    tq5::HistoryRecord calibration = Entry("2027-01-04T20:55:17Z", "calibrate", "passed", {});
    calibration.details = R"({"passed": true})";
    const std::string text = HistoryEntryText(calibration);
    EXPECT_TRUE(text.ends_with("\nCalibration:\n  passed: yes\n")) << text;
    EXPECT_EQ(text.find("Held before"), std::string::npos) << "a calibration holds no block: " << text;
}

}  // namespace
