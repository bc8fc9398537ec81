/*
 * Feeds option texts to ParseReceiverOptions and checks the outcome: filled options for a good
 * text, a std::invalid_argument with a telling message for a bad one. A good row applies its
 * expected changes to default options, and both sides are turned into text by Describe and
 * compared. A bad row gives a part of the message to look for. The help text is checked against a
 * list of option keys.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "sim/receiver.h"

namespace {

using namespace std::chrono_literals;

// Every field in one line, so that a mismatch shows where it is.
std::string Describe(const sim::ReceiverOptions& o) {
    // Comparing text needs no equality operator on the options, and a failure prints both lines
    // side by side. Durations are written as plain counts.
    const sim::Faults& f = o.faults;
    std::ostringstream out;
    out << "base=" << o.baseId << " firmware=" << o.firmwareVersion << " info='" << o.deviceInfo
        << "' zero=" << o.deviceInfoZeroTerminated << " delay=" << o.storeDelay.count() << " idle=" << o.idleStatus
        << " nak=" << f.nakCode << "/" << f.nakCount << " busy=" << f.busyReplies << "/" << f.busyCount
        << " seq=" << f.wrongSequenceCount << " len=" << f.wrongLengthCount << " hcrc=" << f.badHeaderCrcCount
        << " dcrc=" << f.badDataCrcCount << " drop=" << f.dropReplyCount << " extra=" << f.extraFrameCount
        << " silent=" << f.noAnswer << " never=" << f.storeNeverSet << " differs=" << f.readBackDiffers
        << " stuck=" << f.stuckTestByte;
    return out.str();
}

TEST(ReceiverOptions, GoodTexts) {
    struct Case {
        const char* text;
        // Gets default options and applies what the text should change, so a row names just the
        // differences and a stray change in another described field shows up too.
        std::function<void(sim::ReceiverOptions&)> expect;  // changes from the defaults
    };
    // Empty items between commas are skipped, so a blank text or bare commas leave the defaults.
    // Numbers may be decimal or hex: 228 and 0xE4 are the same base.
    const Case cases[] = {
        {"", [](auto&) {}},
        {" , ,", [](auto&) {}},
        {"base=0x1E4", [](auto& o) { o.baseId = 0x1E4; }},
        {"base=228", [](auto& o) { o.baseId = 0xE4; }},
        {"base=0X7FC", [](auto& o) { o.baseId = 0x7FC; }},
        {"firmware=110,info=Hello there",
         [](auto& o) {
             o.firmwareVersion = 110;
             o.deviceInfo = "Hello there";
         }},
        {"info=,info-nozero",
         [](auto& o) {
             // An empty info is a value and not a missing one. Without its zero as well, the
             // device information has no bytes at all.
             o.deviceInfo = "";
             o.deviceInfoZeroTerminated = false;
         }},
        {"store-delay=300, no-idle",
         [](auto& o) {
             // The space after the comma must be dropped, or the key would be unknown.
             o.storeDelay = 300ms;
             o.idleStatus = false;
         }},
        {"fault=nak:10",
         [](auto& o) {
             // The first number is the code; a missing second number counts as 1.
             o.faults.nakCode = 10;
             o.faults.nakCount = 1;
         }},
        {"fault=nak:0xFF:4",
         [](auto& o) {
             // 0xFF is the highest code, as the bad texts refuse 256.
             o.faults.nakCode = 255;
             o.faults.nakCount = 4;
         }},
        {"fault=busy:3",
         [](auto& o) {
             // busyReplies is how many busy replies come before one answer, busyCount how many
             // commands are treated so.
             o.faults.busyReplies = 3;
             o.faults.busyCount = 1;
         }},
        {"fault=busy:3:forever",
         [](auto& o) {
             o.faults.busyReplies = 3;
             // -1 means without end, which no typed count can give, since counts start at 1.
             o.faults.busyCount = -1;
         }},
        {"fault=busy:1000:100000",
         [](auto& o) {
             // Both upper limits in one text. One more of either, 1001 or 100001, is among the bad
             // texts.
             o.faults.busyReplies = 1000;
             o.faults.busyCount = 100000;
         }},
        {"store-delay=60000", [](auto& o) { o.storeDelay = 60000ms; }},
        {"fault=wrong-seq, fault=wrong-len:2, fault=bad-header-crc:forever",
         [](auto& o) {
             // Several fault items add up, each setting its own counter: 1 when no count is given,
             // 2 as written, and -1 for forever.
             o.faults.wrongSequenceCount = 1;
             o.faults.wrongLengthCount = 2;
             o.faults.badHeaderCrcCount = -1;
         }},
        {"fault=bad-data-crc,fault=drop:3,fault=extra",
         [](auto& o) {
             o.faults.badDataCrcCount = 1;
             o.faults.dropReplyCount = 3;
             o.faults.extraFrameCount = 1;
         }},
        {"fault=silent,fault=store-never,fault=readback-differs",
         [](auto& o) {
             // These faults are switches without a count.
             o.faults.noAnswer = true;
             o.faults.storeNeverSet = true;
             o.faults.readBackDiffers = true;
         }},
        {"fault=stuck-byte:0x19", [](auto& o) { o.faults.stuckTestByte = 25; }},
        {"fault=store-fails", [](auto& o) { o.faults.storeFails = true; }},
        {"bus-power-loss-after=12,bus-anything,base=0x5E4", [](auto& o) { o.baseId = 0x5E4; }},
    };
    for (const Case& c : cases) {
        sim::ReceiverOptions expected;
        c.expect(expected);
        // A good text that is refused fails its own row here, and the loop goes on with the next.
        try {
            EXPECT_EQ(Describe(sim::ParseReceiverOptions(c.text)), Describe(expected)) << c.text;
        } catch (const std::invalid_argument& e) {
            ADD_FAILURE() << c.text << ": " << e.what();
        }
    }
}

TEST(ReceiverOptions, BadTextsNameTheItem) {
    struct Case {
        const char* text;
        const char* message;  // part of the error text
    };
    // Many rows lie one step outside a limit. Replies use base + 3, so 0x7FC reaches 0x7FF, the
    // highest 11-bit identifier, and 0x7FD is refused. The test page has 26 bytes, 0 to 25, so
    // stuck-byte:26 is refused. A number as large as 99999999999 must be reported as out of range,
    // not cut to a smaller type first.
    const Case cases[] = {
        {"colour=red", "unknown receiver option 'colour'"},
        {"base=0x7FD", "'base=0x7FD'"},
        {"base=0x", "bad number '0x'"},
        {"base=-1", "bad number '-1'"},
        {"base=12abc", "bad number '12abc'"},
        {"base", "receiver option 'base' needs a value"},
        {"firmware=65536", "'firmware=65536'"},
        {"store-delay=soon", "bad number 'soon'"},
        {"no-idle=1", "receiver option 'no-idle' takes no value"},
        {"info-nozero=yes", "takes no value"},
        {"fault=nak", "needs a code"},
        {"fault=nak:0", "'fault=nak:0'"},
        {"fault=nak:256", "'fault=nak:256'"},
        {"fault=busy", "needs a number of busy replies"},
        {"fault=busy:3:0", "'fault=busy:3:0'"},
        {"fault=busy:3:always", "bad number 'always'"},
        {"fault=busy:1001", "'fault=busy:1001': 1001 is not in 1 to 1000"},
        {"fault=busy:99999999999", "is not in 1 to 1000"},
        {"fault=busy:3:100001", "is not in 1 to 100000"},
        {"fault=drop:2147483647", "is not in 1 to 100000"},
        {"store-delay=60001", "is not in 0 to 60000"},
        {"fault=drop:1:2", "too many fields"},
        {"fault=silent:2", "receiver fault 'silent' takes no count"},
        {"fault=stuck-byte", "needs one test page address"},
        {"fault=stuck-byte:26", "'fault=stuck-byte:26'"},
        {"fault=stuck-byte:1:2", "needs one test page address"},
        {"fault=lost", "unknown receiver fault 'lost'"},
        {"fault=", "unknown receiver fault ''"},
        {"base=0x1E4,bogus", "unknown receiver option 'bogus'"},
    };
    // 254 characters and their zero make 255, the most a length byte can hold, so 255 characters
    // are one too many. The string is named because Case keeps just a pointer, which must stay
    // valid through the loop.
    const std::string longInfo = "info=" + std::string(255, 'x');
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back({longInfo.c_str(), "receiver option 'info' is 255 characters long; at most 254"});
    for (const Case& c : all) {
        try {
            sim::ParseReceiverOptions(c.text);
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const std::invalid_argument& e) {
            // The search is for a part of the message, and many parts hold the whole item in
            // quotes, so that a user can find it in a long list.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.text << ": " << e.what();
        }
    }
}

TEST(ReceiverOptions, HelpNamesEveryKey) {
    const std::string help = sim::ReceiverOptionsHelp();
    // Keys that take a value are mostly listed with their = or :, so the help has to show that
    // form too.
    for (const char* key : {"base=",
                            "firmware=",
                            "info=",
                            "info-nozero",
                            "store-delay=",
                            "no-idle",
                            "fault=nak:",
                            "fault=busy:",
                            "wrong-seq",
                            "wrong-len",
                            "bad-header-crc",
                            "bad-data-crc",
                            "fault=drop",
                            "fault=extra",
                            "fault=silent",
                            "fault=store-never",
                            "fault=store-fails",
                            "fault=readback-differs",
                            "fault=stuck-byte:",
                            "bus-"})
        EXPECT_NE(help.find(key), std::string::npos) << key;
}

}  // namespace
