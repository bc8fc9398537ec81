// tq5ctl's rules in-process: its command line, a block's differences and
// summary, the history's JSON, CSV and lines, restore's choice of block and
// the exit status of a failure. The end-to-end tests show each command wired up.
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "link/canvxd.h"
#include "link/configfile.h"
#include "link/outputfile.h"
#include "link/tq5cancomms.h"
#include "platform/cmdline/cmdline.h"
#include "protocol/tq5protocol.h"
#include "tools/tq5ctl/blocktext.h"
#include "tools/tq5ctl/command.h"
#include "tools/tq5ctl/failure.h"
#include "tools/tq5ctl/output.h"
#include "tools/tq5ctl/restore.h"
#include "tools/tq5ctl/times.h"

namespace {

using namespace tq5ctl;

// Runs both stages a command line passes through: cmdline::Parse() splits it by tq5ctl's options,
// then ParseCommand() turns the result into a Command. The refusal tests see a UsageError from
// here without caring which stage threw it.
Command Parsed(const std::vector<std::string>& arguments) {
    return ParseCommand(cmdline::Parse(cmdline::Program::Tq5ctl, arguments));
}

// A file's block as send writes it and diff compares it: sealed, host order.
TQ5::CONFIG Sealed(const std::string& text) {
    TQ5::CONFIG config = TQ5::ParseConfigFile(text, "test");
    // The seal goes on before the conversion. In the other order it would be made over fields
    // already turned to host order, and the block would no longer be the one a command handles.
    TQ5::SealConfig(config);
    TQ5::ConfigToHostOrder(config);
    return config;
}

// The local time zone for one test, and the one before it afterwards.
class LocalZone {
public:
    explicit LocalZone(const char* zone) {
        // The value is copied into a string at once, because getenv() returns a pointer into the
        // environment that the setenv() below may make invalid. tzset() then makes the C library
        // take up the new zone.
        if (const char* old = std::getenv("TZ")) old_ = old;  // NOLINT(concurrency-mt-unsafe): one thread
        ::setenv("TZ", zone, 1);                              // NOLINT(concurrency-mt-unsafe)
        ::tzset();
    }
    // Puts back what the constructor found. A TZ that was not set is removed rather than set to an
    // empty text, since the two can mean different zones. Nested objects unwind in reverse order,
    // so an inner zone gives way to the outer one.
    ~LocalZone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
        else
            ::unsetenv("TZ");  // NOLINT(concurrency-mt-unsafe)
        ::tzset();
    }
    // A copy would restore the zone a second time, at a moment when another zone may already be in
    // force.
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    // Empty when TZ was not set at all, which is not the same as TZ set to an empty text.
    std::optional<std::string> old_;
};

// The two blocks differ in their output alone, so comparing them must give exactly one difference.
const char* const kDefault = R"({"output": "can", "mode": "any", "id": "any", "pairs": []})";
const char* const kSwitched = R"({"output": "switched", "mode": "any", "id": "any", "pairs": []})";

// Refused command lines: the message after "tq5ctl: " (its start), and exit status 1.
TEST(Tq5ctlRules, CommandLinesRefused) {
    // Several rows sit one step past a limit: page 256 after 255, 11 retries after 10, and base
    // 0x7FD, which is 2045, after 2044. Others have the right form but no meaning, such as 0x
    // without digits or 123, an odd number of hex digits. The expected text is a prefix, so a row
    // may stop before the part of a message it does not want to pin down.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--can=sim", "read", "10", "0"}, "'read' takes 3 operands"},
        {{"--can=sim"}, "no command"},
        {{"bogus"}, "unknown command 'bogus'"},
        {{"version", "-o", "a.json", "--can=sim"}, "-o FILE is for 'get' and 'history --show ID' only"},
        {{"read", "256", "0", "1", "--can=sim"}, "the page: 256 is not in 0 to 255"},
        {{"read", "10", "0", "0x", "--can=sim"}, "bad number '0x' in the length"},
        {{"read", "10", "0", "0"}, "bad length '0' (size PAGE asks a page's size)"},
        {{"write", "7", "0"}, "'write' takes PAGE ADDR and the bytes to write"},
        {{"write", "7", "0", "123"}, "bad bytes '123': two hex digits per byte, like 00 69 or 0069"},
        {{"write", "7", "0", "0g"}, "bad bytes '0g': two hex digits per byte"},
        {{"--base=0x7FD", "find"}, "--base: 0x7FD is not in 0 to 2044"},
        {{"history", "--no-history"}, "'history' reads the history, which --no-history leaves out"},
        {{"restore", "1", "--no-history"}, "'restore' reads the history, which --no-history leaves out"},
        {{"get", "--history=h.sqlite", "--no-history"}, "--history and --no-history contradict"},
        {{"history", "--since=yesterday"}, "--since takes a time such as 2027-01-04, "},
        // Of the right shape, but no day or time there is.
        {{"history", "--since=2027-13-45"}, "--since takes a time such as 2027-01-04, "},
        {{"history", "--until=2027-02-30"}, "--until takes a time such as 2027-01-04, "},
        {{"history", "--since=2027-01-04T25:00:00"}, "--since takes a time such as 2027-01-04, "},
        {{"history", "--since=0000-00-00"}, "--since takes a time such as 2027-01-04, "},
        {{"history", "--json", "--csv"}, "--json and --csv: one or the other"},
        {{"history", "--show", "1", "--limit=2"}, "--show ID shows one entry; --limit"},
        {{"history", "--pending", "--limit=1"}, "--pending takes every waiting record; --limit is"},
        {{"history", "--pending", "--drop-pending"}, "--pending and --drop-pending: one or the other"},
        {{"history", "--drop-pending", "--json"}, "--json is for listing, not --drop-pending"},
        {{"restore", "0"}, "the history entry: 0 is not in 1 to "},
        {{"send", "a.json", "--sent"}, "--sent is for 'restore' only"},
        {{"diff", "a.json", "--dry-run"}, "--dry-run is for 'send' and 'restore' only"},
        {{"restore", "3", "--sent", "--before"}, "--sent and --before: one or the other"},
        {{"send", "a.json", "--before"}, "--before is for 'restore' only"},
        {{"send", "a.json", "--force"}, "--force is for 'restore' only"},
        {{"history", "--note=Spa"}, "--note is for 'send', 'restore' and 'station' only"},
        {{"send", "a.json", "--note="}, "--note=TEXT needs a text"},
        {{"get", "--operation=send"}, "--operation is for 'history' only"},
        {{"get", "--at=2027-01-04"}, "--at is for 'history' only"},
        {{"history", "--at=2027-01-04", "--since=2027-01-01"}, "--at gives what the receiver held then; --since"},
        {{"history", "--show", "1", "--at=2027-01-04"}, "--show ID shows one entry; --at"},
        {{"history", "--at=noon"}, "--at takes a time such as 2027-01-04, "},
        {{"diff"}, "'diff' takes FILE or ID (against the receiver), or ID ID or ID FILE"},
        {{"diff", "a.json", "3"}, "'diff' takes FILE or ID (against the receiver), or ID ID or ID FILE"},
        {{"diff", "1", "2", "3"}, "'diff' takes FILE or ID"},
        {{"diff", "0", "a.json"}, "the history entry: 0 is not in 1 to "},
        {{"get", "--limit=1"}, "--limit is for 'history' only"},
        {{"--can=sim", "get", "--retries=1"}, "--retries is for 'send' and 'restore' only"},
        {{"send", "a.json", "--retries=11"}, "--retries: 11 is not in 0 to 10"},
        // A command's own options are judged before a command nobody knows.
        {{"bogus", "--limit=1"}, "--limit is for 'history' only"},
    };
    for (const auto& [arguments, message] : cases) {
        // The joined arguments become the trace of a failed check, as the table's rows have no
        // names of their own.
        std::string shown;
        for (const std::string& a : arguments) shown += a + " ";
        SCOPED_TRACE(shown);
        try {
            Parsed(arguments);
            // Reached only when Parsed() did not throw. An exception of another type passes the
            // handler below and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, message.size()), message) << e.what();
            // current_exception() is valid here because the handler is still active; after it
            // there would be a null pointer to judge. It hands ExitStatus() the same form of
            // failure that the table in ExitStatusOfEachFailure uses.
            EXPECT_EQ(ExitStatus(std::current_exception()), tq5::exitstatus::kUsage);
        }
    }
}

TEST(Tq5ctlRules, CommandLinesTaken) {
    // A leading zero does not make a number octal: 010 is page 10, not 8. The 0x form is
    // hexadecimal, so 0x1FF is 511, and a length may go beyond 255, as 300 does.
    const Command read = Parsed({"read", "010", "0x1FF", "300", "--base=0x4E4", "--json"});
    EXPECT_EQ(read.verb, Verb::Read);
    EXPECT_EQ(read.page, 10) << "a padded page number is decimal";
    EXPECT_EQ(read.address, 0x1FF);
    EXPECT_EQ(read.length, 300);
    EXPECT_EQ(read.base, 0x4E4u);
    EXPECT_TRUE(read.json);

    // The operands are strung together: 12 and 34 give a byte each, abCD gives two, and the case
    // of the digits does not matter.
    const Command write = Parsed({"write", "7", "0", "12", "34", "abCD"});
    EXPECT_EQ(write.bytes, (std::vector<std::uint8_t>{0x12, 0x34, 0xAB, 0xCD}));

    // The zone must be set before the parsing below, because times without an offset are turned
    // into UTC while the command line is read.
    const LocalZone paris("Europe/Paris");
    const Command history = Parsed({"history", "--base=0x1E4", "--bus=sim", "--device=pit", "--operation=send",
                                    "--since=2026-12-16 21:40", "--until=2026-12-16", "--limit=3"});
    EXPECT_EQ(history.filter.base, 0x1E4);
    // The typed bus goes into busPart, which matches a part of the recorded text. Were bus filled
    // too, an entry whose bus text is longer than sim could be lost from the list.
    EXPECT_EQ(history.filter.bus, "") << "a part of the bus text, not the whole";
    EXPECT_EQ(history.filter.busPart, "sim");
    EXPECT_EQ(history.filter.deviceText, "pit");
    EXPECT_EQ(history.filter.operation, "send");
    // Paris is an hour ahead in December, so 21:40 becomes 20:40:00Z. --since takes the first
    // second of the span its text names and --until the last: the day 2026-12-16 ends at 23:59:59
    // local time, 22:59:59Z.
    EXPECT_EQ(history.filter.since, "2026-12-16T20:40:00Z") << "a blank for the T, local time";
    EXPECT_EQ(history.filter.until, "2026-12-16T22:59:59Z") << "the local day's last second";
    EXPECT_EQ(history.filter.limit, 3);
    // The filter text follows a fixed order, not the order typed: --base was given first and comes
    // second. The times stay as typed, not in UTC, and --limit is left out.
    EXPECT_EQ(history.filterText,
              "--bus=sim --base=0x1E4 --device=pit --operation=send --since=2026-12-16 21:40 --until=2026-12-16");
    const Command at = Parsed({"history", "--at=2027-01-04T21:25:40+01:00", "--base=0x4E4"});
    // An explicit offset overrides the local zone: 21:25:40 at +01:00 is 20:25:40Z. The filter
    // text again keeps the typed form and puts --at ahead of --base.
    EXPECT_EQ(at.at, "2027-01-04T20:25:40Z");
    EXPECT_EQ(at.filterText, "--at=2027-01-04T21:25:40+01:00 --base=0x4E4");

    const Command show = Parsed({"history", "--show", "12", "-o", "b.json"});
    // The 12 is the operand of --show and lands in the same field that restore and diff use for
    // their entry.
    EXPECT_EQ(show.entry, 12);
    EXPECT_EQ(show.OutputPath(), "b.json");
    EXPECT_EQ(Parsed({"send", "b.json"}).OutputPath(), "") << "send reads its file";

    // Options may stand between the verb and its operand. A retry count of 0 has to survive as
    // given, since leaving the option out means 2, as the send below shows.
    const Command restore = Parsed({"restore", "--sent", "4", "--retries=0", "--wait=3"});
    EXPECT_EQ(restore.entry, 4);
    EXPECT_TRUE(restore.sent);
    EXPECT_FALSE(restore.before);
    EXPECT_EQ(restore.retries, 0);
    EXPECT_EQ(restore.wait, std::chrono::seconds(3));
    EXPECT_EQ(Parsed({"send", "b.json"}).retries, 2);
    const Command back = Parsed({"restore", "4", "--before", "--force", "--dry-run", "--note=Spa wet"});
    EXPECT_TRUE(back.before && back.force && back.dryRun);
    EXPECT_EQ(back.note, "Spa wet");
    // With --dry-run a restore turns from a sending command into a comparing one, although its
    // verb is the same and --force is set.
    EXPECT_TRUE(back.Compares());
    EXPECT_FALSE(back.Sends());
    EXPECT_EQ(Parsed({"send", "b.json", "--note=Spa"}).note, "Spa");

    // diff: digits alone name an entry.
    struct Diff {
        std::vector<std::string> operands;
        // 0 stands for no entry. It cannot clash with a real one, because an ID of 0 is refused on
        // the command line.
        std::int64_t entry, otherEntry;
        std::string file;
    };
    // A file whose name is digits alone can still be named with a path: ./12 is a file where 12 is
    // an entry. With two operands the first is the entry, and the second is an entry or a file by
    // the same rule.
    const Diff diffs[] = {
        {{"b.json"}, 0, 0, "b.json"},        {{"12"}, 12, 0, ""}, {{"./12"}, 0, 0, "./12"}, {{"12", "14"}, 12, 14, ""},
        {{"12", "b.json"}, 12, 0, "b.json"},
    };
    for (const Diff& d : diffs) {
        // The verb is put in front here, so the table holds the operands alone.
        std::vector<std::string> arguments = {"diff"};
        arguments.insert(arguments.end(), d.operands.begin(), d.operands.end());
        const Command diff = Parsed(arguments);
        SCOPED_TRACE(d.operands.front());
        EXPECT_EQ(diff.entry, d.entry);
        EXPECT_EQ(diff.otherEntry, d.otherEntry);
        EXPECT_EQ(diff.file, d.file);
    }
}

// What the history keeps of each command, and which ones the firmware's
// support decides: a firmware this software does not know is never written.
TEST(Tq5ctlRules, OperationAndFirmwareRulePerCommand) {
    struct Case {
        std::vector<std::string> arguments;
        // Empty where the command leaves nothing in the history.
        std::string operation;
        bool needsSupportedFirmware;
    };
    // A dry run counts as a read, since it fetches the receiver's block and sends nothing. For
    // write the page decides: 10 and 11 are kept as a write, page 7 is not, yet the firmware must
    // be supported for all three rows. Reading a page or its size is open to other firmware too.
    const Case cases[] = {
        {{"find"}, "", false},
        {{"version"}, "", false},
        {{"info"}, "", false},
        {{"get"}, "read", true},
        {{"diff", "a.json"}, "read", true},
        {{"send", "--dry-run", "a.json"}, "read", true},
        {{"send", "a.json"}, "send", true},
        {{"restore", "2"}, "restore", true},
        {{"restore", "--dry-run", "2"}, "read", true},
        {{"size", "13"}, "", false},
        {{"read", "10", "0", "1"}, "", false},
        {{"write", "7", "0", "01"}, "", true},
        {{"write", "10", "4", "0e"}, "write", true},
        {{"write", "11", "0", "00"}, "write", true},
        {{"history"}, "", false},
        {{"buses"}, "", false},
    };
    for (const Case& c : cases) {
        // The second argument is added only when there is one; find, for example, has none.
        SCOPED_TRACE(c.arguments.front() + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
        const Command command = Parsed(c.arguments);
        EXPECT_EQ(command.Operation(), c.operation);
        EXPECT_EQ(command.NeedsSupportedFirmware(), c.needsSupportedFirmware);
    }
}

// A time with an offset, a Z, or none (the local time); a shorter one is its
// whole year, month, day, hour or minute there.
TEST(Tq5ctlRules, TimesTheHistoryFiltersTake) {
    const LocalZone paris("Europe/Paris");
    // Each range is the first and the last second the text covers, both included.
    // 2027-01-04T21-05:30 names the hour from 21:00 to 21:59:59 at that offset, which is 02:30:00Z
    // to 03:29:59Z on the next day. The offset used is the one in force on the date itself:
    // 2027-07-04T21:25 in Paris is 19:25Z, two hours back and not one.
    const std::pair<std::string, TimeRange> taken[] = {
        {"2027-01-04T21:25:40+01:00", {"2027-01-04T20:25:40Z", "2027-01-04T20:25:40Z"}},
        {"2027-01-04T21:25:40+0100", {"2027-01-04T20:25:40Z", "2027-01-04T20:25:40Z"}},
        {"2027-01-04T21:25:40Z", {"2027-01-04T21:25:40Z", "2027-01-04T21:25:40Z"}},
        {"2027-01-04T21:25:40", {"2027-01-04T20:25:40Z", "2027-01-04T20:25:40Z"}},
        {"2027-01-04 21:25:40", {"2027-01-04T20:25:40Z", "2027-01-04T20:25:40Z"}},
        {"2027-07-04T21:25", {"2027-07-04T19:25:00Z", "2027-07-04T19:25:59Z"}},
        {"2027-01-04T21-05:30", {"2027-01-05T02:30:00Z", "2027-01-05T03:29:59Z"}},
        {"2027-01-04", {"2027-01-03T23:00:00Z", "2027-01-04T22:59:59Z"}},
        {"2027-03-28", {"2027-03-27T23:00:00Z", "2027-03-28T21:59:59Z"}},  // 23 hours: summer time begins
        {"2024-02-29", {"2024-02-28T23:00:00Z", "2024-02-29T22:59:59Z"}},
        {"2026-12", {"2026-11-30T23:00:00Z", "2026-12-31T22:59:59Z"}},
        {"2026", {"2025-12-31T23:00:00Z", "2026-12-31T22:59:59Z"}},
    };
    for (const auto& [text, range] : taken) EXPECT_EQ(ParseTime(text, "--since"), range) << text;
    // The list covers wrong forms and dates that do not exist: 2023-02-29 is refused where
    // 2024-02-29 above is taken, as 2024 is a leap year. An offset or a Z needs a time of day
    // before it, so a bare date with either is refused, and so is an offset without its minutes
    // after a full time.
    for (const char* text : {"yesterday", "", "2026-1-16", "2026-12-16X21", "2023-02-29", "2027-02-30", "2027-13-45",
                             "2026-12-16T21:60", "2026-12-16T21:40:60", "2026-12-16T25:00:00", "2026-12-16T21:40:05+01",
                             "2026-12-16T21:40:05+24:00", "2026-12-16T21:40:05+01:60", "2026-12-16T21:40:05Zx",
                             "2027-01-04+01:00", "2027-01-04Z", "0000", "0000-00-00"}) {
        SCOPED_TRACE(text);
        try {
            // The option's name is passed only for the message: --until here, --since above.
            ParseTime(text, "--until");
            ADD_FAILURE() << "taken";
        } catch (const UsageError& e) {
            // The whole message is compared, so the rejected text must be quoted in it unchanged,
            // the empty one included.
            EXPECT_EQ(std::string(e.what()),
                      std::string("--until takes a time such as 2027-01-04, 2027-01-04T21:25:40 (local time), "
                                  "2027-01-04T21:25:40Z or 2027-01-04T21:25:40+01:00, not '") +
                          text + "'");
        }
    }
}

TEST(Tq5ctlRules, HistoryTimesShownInTheLocalTime) {
    const LocalZone paris("Europe/Paris");
    // The offset comes from the date shown, not from today: +01:00 in January and +02:00 in July.
    // The second argument selects the form with a T and no blank before the offset, the one
    // time_local has in the JSON.
    EXPECT_EQ(LocalTime("2027-01-04T20:25:40Z"), "2027-01-04 21:25:40 +01:00");
    EXPECT_EQ(LocalTime("2027-07-04T20:25:40Z", true), "2027-07-04T22:25:40+02:00");
    // Text that is no time comes back unchanged instead of being dropped or throwing.
    EXPECT_EQ(LocalTime("not a time"), "not a time");
    // The short form is used when both times fall on the same local day. The reference 00:00Z is
    // 01:00 in Paris on 4 January: 22:59:59Z is still that day, while 23:00Z is midnight on the
    // 5th there. In UTC both would be the same day, so the comparison must be made in local time.
    EXPECT_EQ(LocalTimeOfDay("2027-01-04T22:59:59Z", "2027-01-04T00:00:00Z"), "23:59:59");
    EXPECT_EQ(LocalTimeOfDay("2027-01-04T23:00:00Z", "2027-01-04T00:00:00Z"), "2027-01-05 00:00:00 +01:00");
    // Set over the Paris zone, which comes back when this one is destroyed. It checks a negative
    // offset that is not a whole hour: 20:25:40 less 3:30 is 16:55:40.
    const LocalZone newfoundland("America/St_Johns");
    EXPECT_EQ(LocalTime("2027-01-04T20:25:40Z"), "2027-01-04 16:55:40 -03:30");
}

// Field by field, each field a file may change, and nothing else.
TEST(Tq5ctlRules, DifferencesNameEachFieldThatDiffers) {
    const TQ5::CONFIG receiver = Sealed(kSwitched);
    // The values in a Difference are the field, the receiver's side and the file's side, in that
    // order. The pairs make up a single field however many there are, and an empty list reads as
    // none. Blocks with different content have different CRCs too, but no row expects a crc entry,
    // as both CRCs are right for their own blocks.
    const std::pair<std::string, std::vector<Difference>> cases[] = {
        {kSwitched, {}},
        {kDefault, {{"output", "switched", "can"}}},
        {R"({"output": "switched", "mode": 14, "id": 31, "pairs": []})", {{"mode", "any", "14"}, {"id", "any", "31"}}},
        {R"({"output": "switched", "mode": "any", "id": "any", "pairs": [{"mode": 3, "id": 7}, {"mode": 15, "id": 2}]})",
         {{"pairs", "none", "mode 3 ID 7, mode 15 ID 2"}}},
        {R"({"output": "switched", "mode": "any", "id": "any", "pairs": [], "debug": true})",
         {{"debug", "false", "true"}}},
        {R"({"output": "switched", "mode": "any", "id": "any", "pairs": [], "reserved": "a50000000000000000000000000000000000"})",
         {{"reserved", "none", "a50000000000000000000000000000000000"}}},
    };
    for (const auto& [file, expected] : cases) {
        SCOPED_TRACE(file);
        EXPECT_EQ(Differences(receiver, Sealed(file)), expected);
    }

    // A receiver's block with a CRC that does not match its content names it.
    TQ5::CONFIG spoilt = Sealed(kDefault);
    // Changed after sealing, so the stored CRC still belongs to the old content. The list must
    // then hold the changed field and the CRC, in that order.
    spoilt.beacon_output_mode = 3;
    const TQ5::CONFIG file = Sealed(kDefault);
    const std::vector<Difference> crc = Differences(spoilt, file);
    // Fatal, because both elements are read by index below.
    ASSERT_EQ(crc.size(), 2u);
    EXPECT_EQ(crc[0], (Difference{"mode", "3", "any"}));
    EXPECT_EQ(crc[1].field, "crc");
    // The remark goes on the side whose CRC does not match its own content, so it must be missing
    // from the file's side.
    EXPECT_TRUE(crc[1].receiver.ends_with(" (incorrect)")) << crc[1].receiver;
    EXPECT_FALSE(crc[1].file.ends_with(" (incorrect)")) << crc[1].file;
}

// The lines of diff FILE and send --dry-run FILE, and their --json.
TEST(Tq5ctlRules, CompareTextAndJson) {
    // Four fields differ and the pairs do not, so the pairs must be missing from the text below.
    const std::vector<Difference> changes = Differences(
        Sealed(kDefault), Sealed(R"({"output": "switched", "mode": 3, "id": 7, "pairs": [], "debug": true})"));
    const std::string lines =
        "output: receiver can, file switched\nmode: receiver any, file 3\n"
        "id: receiver any, file 7\ndebug: receiver false, file true\n";
    std::string indented;
    // Builds the expected dry-run text from the same lines, so the two forms cannot drift apart.
    // The substring runs through its line feed, and the search goes on behind it.
    for (std::size_t at = 0, end = 0; (end = lines.find('\n', at)) != std::string::npos; at = end + 1)
        indented += "  " + lines.substr(at, end + 1 - at);
    // The device's text goes in as it is, so its own parentheses end up nested in those around the
    // firmware.
    const std::string receiver = ReceiverText(0x4E4, 105, "TQ5 Beacon Receiver (simulated)");
    EXPECT_EQ(receiver, "receiver at base 0x4E4 (firmware 105, TQ5 Beacon Receiver (simulated))");
    struct Case {
        std::vector<Difference> differences;
        bool dryRun;
        std::string text;
    };
    // The combinations of equal or not and dry run or not. A plain diff with changes prints the
    // bare lines, which name both sides themselves; the dry run adds a heading, the indent and a
    // closing line saying that nothing was written.
    const Case cases[] = {
        {{}, false, "The " + receiver + " holds the configuration of f.json.\n"},
        {changes, false, lines},
        {{},
         true,
         "Sending f.json would change nothing: the " + receiver +
             " already holds it.\nNothing was written (--dry-run).\n"},
        {changes, true,
         "Sending f.json would change the " + receiver + ":\n" + indented + "Nothing was written (--dry-run).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CompareText(c.differences, c.dryRun, "f.json", receiver), c.text);
        const QJsonObject json = CompareJson(c.differences, c.dryRun, 0x4E4, 105, "unit 7");
        EXPECT_EQ(json["equal"], c.differences.empty());
        // QJsonArray counts in the signed qsizetype and the vector in an unsigned type, so the
        // cast keeps the comparison between like types.
        EXPECT_EQ(json["differences"].toArray().size(), static_cast<qsizetype>(c.differences.size()));
        EXPECT_EQ(json["dry_run"], c.dryRun);
        EXPECT_EQ(json["base"], 0x4E4);
        EXPECT_EQ(json["base_hex"], "0x4E4");
        EXPECT_EQ(json["firmware"], 105);
        EXPECT_EQ(json["info"], "unit 7");
    }
    // Index 1 is the mode, since the output comes first in the order of the fields. The values are
    // texts in the JSON too: "3", not the number 3.
    EXPECT_EQ(CompareJson(changes, false, 0x4E4, 105, "")["differences"][1].toObject(),
              (QJsonObject{{"field", "mode"}, {"receiver", "any"}, {"file", "3"}}));
}

TEST(Tq5ctlRules, SummaryOfARecordedBlock) {
    TQ5::CONFIG bad = Sealed(kDefault);
    // One flipped bit in the CRC leaves the content readable, so the summary can still describe
    // the block after its warning.
    bad.crc_16 ^= 1;
    // A size that cannot be a block gives the byte count instead of being decoded. Pairs and debug
    // are named only when they are set; output, mode and ID appear for each block that can be
    // decoded.
    const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
        {{}, "no block"},
        {{1, 2, 3}, "3 bytes"},
        {BlockBytes(Sealed(kDefault)), "CAN, any mode, any ID"},
        {BlockBytes(Sealed(R"({"output": "switched", "mode": 3, "id": 7, "pairs": []})")), "switched, mode 3, ID 7"},
        {BlockBytes(Sealed(R"({"output": "switched", "mode": "any", "id": "any", "pairs": [{"mode": 15, "id": 2}],
                               "debug": true})")),
         "switched, any mode, any ID, pairs mode 15 ID 2, debug true"},
        {BlockBytes(bad), "bad version or CRC: CAN, any mode, any ID"},
    };
    for (const auto& [bytes, summary] : cases) EXPECT_EQ(Summary(bytes), summary);
}

// The complete entry from which the history tests below start, changing the fields they are about.
// Fields not set here keep the defaults of HistoryRecord; the JSON test relies on an empty note
// and a count of 1.
tq5::HistoryRecord SendRecord() {
    tq5::HistoryRecord r;
    r.id = 2;
    r.timeUtc = "2026-12-16T21:40:05Z";
    r.host = "bench";
    r.user = "ann";
    r.program = "tq5ctl";
    r.bus = "sim";
    r.base = 0x4E4;
    r.firmware = 105;
    r.deviceInfo = "unit 7";
    r.operation = "send";
    r.outcome = "stored";
    r.exitStatus = 0;
    // The two blocks differ in output, mode and ID, so a test that mixes up the block sent and the
    // one before it fails.
    r.block = BlockBytes(Sealed(R"({"output": "switched", "mode": 3, "id": 7, "pairs": []})"));
    r.before = BlockBytes(Sealed(kDefault));
    return r;
}

// The window writes records without a base, firmware or exit status of its own: null, not -1.
TEST(Tq5ctlRules, EntryJsonIsNullWhereUnknown) {
    const tq5::HistoryRecord known = SendRecord();
    const QJsonObject json = EntryJson(known);
    EXPECT_EQ(json["id"], 2);
    EXPECT_EQ(json["base"], 0x4E4);
    EXPECT_EQ(json["base_hex"], "0x4E4");
    EXPECT_EQ(json["firmware"], 105);
    // 0 is a known result and must appear as a number. A test for zero instead of for -1 would
    // turn a successful send into an unknown one.
    EXPECT_EQ(json["exit_status"], 0);
    EXPECT_EQ(json["block"].toString().toStdString(), HexText(known.block));
    EXPECT_EQ(json["before"].toString().toStdString(), HexText(known.before));
    EXPECT_EQ(json["time"], "2026-12-16T21:40:05Z") << "UTC stays";
    EXPECT_EQ(json["note"], "");
    EXPECT_EQ(json["repeats"], 1);
    EXPECT_TRUE(json["last_time"].isNull());
    {
        // Ends with the inner block, so the rest of the test runs in the zone it began with.
        // time_local depends on it, while time and last_time stay in UTC.
        const LocalZone paris("Europe/Paris");
        tq5::HistoryRecord noted = known;
        noted.note = "Spa, wet";
        noted.fileName = "spa.json";
        noted.fileSha256 = "ab12";
        noted.repeats = 3;
        noted.lastTimeUtc = "2026-12-16T21:50:00Z";
        const QJsonObject more = EntryJson(noted);
        EXPECT_EQ(more["time_local"], "2026-12-16T22:40:05+01:00");
        EXPECT_EQ(more["note"], "Spa, wet");
        EXPECT_EQ(more["file_name"], "spa.json");
        EXPECT_EQ(more["file_sha256"], "ab12");
        EXPECT_EQ(more["repeats"], 3);
        EXPECT_EQ(more["last_time"], "2026-12-16T21:50:00Z");
    }

    tq5::HistoryRecord window = known;
    window.base = -1;
    window.firmware = -1;
    window.exitStatus = -1;
    window.program = "tq5config";
    const QJsonObject unknown = EntryJson(window);
    for (const char* field : {"base", "base_hex", "firmware", "exit_status"}) {
        // A missing key would read as undefined, for which isNull() is false as well. Asking
        // contains() first shows whether the key is gone or holds a value it should not.
        EXPECT_TRUE(unknown.contains(field)) << field;
        EXPECT_TRUE(unknown[field].isNull()) << field;
    }
    // Unknown values must not drop keys: a program reading the JSON finds the same number of them
    // in both entries.
    EXPECT_EQ(unknown.size(), json.size());
}

TEST(Tq5ctlRules, CsvFieldsQuotedAndDefused) {
    // Two steps that do not depend on each other: an apostrophe in front of a first character that
    // a spreadsheet may take for a formula, and quotes around a field with a comma, a quote or a
    // line break. The last row needs both, and the apostrophe goes inside the quotes.
    const std::pair<std::string, std::string> outside[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"=SUM(A1)", "'=SUM(A1)"},
        {"+1", "'+1"},
        {"-1", "'-1"},
        {"@cmd", "'@cmd"},
        {"\tx", "'\tx"},
        {"\rx", "\"'\rx\""},
        {"=Pit \"lane\" A", "\"'=Pit \"\"lane\"\" A\""},
    };
    for (const auto& [text, field] : outside) EXPECT_EQ(CsvField(text, true), field) << text;
    // Without the flag the apostrophe is left out.
    EXPECT_EQ(CsvField("=x", false), "=x") << "the program's own text is left as it is";
}

TEST(Tq5ctlRules, CsvTextHasAHeaderAndALineAnEntry) {
    tq5::HistoryRecord device = SendRecord();
    // The == sits inside the text and the first character is an s, so this field is quoted but
    // gets no apostrophe. The device information below does start with = and gets both.
    device.bus = "sim:base=0x1E4,info==Pit \"lane\" A";
    device.base = 0x1E4;
    device.deviceInfo = "=Pit \"lane\" A";
    device.operation = "read";
    device.outcome = "read";
    tq5::HistoryRecord window = SendRecord();
    window.base = window.firmware = window.exitStatus = -1;
    window.note = "=Spa, wet";
    window.fileName = "spa.json";
    window.fileSha256 = "ab12";
    const std::string csv = CsvText({device, window});
    std::vector<std::string> rows;
    // Splitting at CR LF leaves a line feed inside a quoted field alone. The loop drops whatever
    // follows the last CR LF, and the ends_with() check below makes up for that.
    for (std::size_t start = 0, end = 0; (end = csv.find("\r\n", start)) != std::string::npos; start = end + 2)
        rows.push_back(csv.substr(start, end - start));
    // Fatal, because the rows are read by index from here on.
    ASSERT_EQ(rows.size(), 3u) << csv;
    EXPECT_TRUE(csv.ends_with("\r\n"));
    EXPECT_EQ(rows[0],
              "id,time,host,user,program,bus,base,firmware,device_info,operation,outcome,reason,exit_status,"
              "block,before,note,file_name,file_sha256,repeats,last_time");
    EXPECT_NE(
        rows[1].find(",\"sim:base=0x1E4,info==Pit \"\"lane\"\" A\",0x1E4,105,\"'=Pit \"\"lane\"\" A\",read,read,,0,"),
        std::string::npos)
        << rows[1];
    // Two empty fields stand for base and firmware, and two more after stored for the reason and
    // the exit status.
    EXPECT_NE(rows[2].find(",sim,,,unit 7,send,stored,,,"), std::string::npos) << "unknown numbers are empty\n"
                                                                               << rows[2];
    EXPECT_TRUE(rows[2].ends_with(",\"'=Spa, wet\",spa.json,ab12,1,")) << rows[2];
    EXPECT_NE(rows[1].find(",2026-12-16T21:40:05Z,"), std::string::npos) << "UTC stays\n" << rows[1];
}

TEST(Tq5ctlRules, EntryLines) {
    const LocalZone paris("Europe/Paris");
    tq5::HistoryRecord failed = SendRecord();
    failed.id = 7;
    failed.base = -1;
    failed.outcome = "failed";
    failed.reason = "CAN Error: Timeout";
    // The second argument is the width of the ID column: the 2 is padded to two characters here,
    // while a width of 1 adds nothing to the 7 below.
    EXPECT_EQ(EntryLine(SendRecord(), 2),
              " 2  2026-12-16 22:40:05 +01:00  send     stored         sim  0x4E4  switched, mode 3, ID 7 (before: "
              "CAN, any mode, any ID)");
    // An unknown base shows as a dash, so the column is not left empty, and the reason follows the
    // summary after a semicolon.
    EXPECT_EQ(EntryLine(failed, 1),
              "7  2026-12-16 22:40:05 +01:00  send     failed         sim  -  switched, mode 3, ID 7 (before: CAN, "
              "any mode, any ID); CAN Error: Timeout");
    tq5::HistoryRecord hostile = SendRecord();
    // Control characters in recorded text must not reach the terminal. ESC and BEL become question
    // marks; the printable rest of the sequence stays as plain text.
    hostile.bus = "sim\x1b]0;x\x07";
    hostile.outcome = "stored\xc2\x9b";
    hostile.note = "wet\x1b[2J\nlap";
    // The first 58 characters end with the bus name. The column is padded after the replacement, 7
    // characters and 8 blanks in place of 6 and 9, so sim starts where it does in the other lines.
    EXPECT_EQ(EntryLine(hostile, 1).substr(0, 58), "2  2026-12-16 22:40:05 +01:00  send     stored?        sim");
    EXPECT_NE(EntryLine(hostile, 1).find("  sim?]0;x?  0x4E4"), std::string::npos) << EntryLine(hostile, 1);
    EXPECT_TRUE(EntryLine(hostile, 1).ends_with("  note: wet?[2J lap")) << EntryLine(hostile, 1);

    // Reads of one block counted in one entry: how many, and the last.
    tq5::HistoryRecord read = SendRecord();
    read.operation = "read";
    read.outcome = "read";
    // Without an earlier block the line has no before part, and the parentheses hold the last read
    // alone.
    read.before.clear();
    read.repeats = 3;
    read.lastTimeUtc = "2026-12-16T22:10:00Z";
    // The multiplication sign is two bytes in UTF-8 and has to count as one column, or the outcome
    // would move left by one. The entry and its last read share a local day, 22:40:05 and
    // 23:10:00, so the date is not repeated.
    EXPECT_EQ(EntryLine(read, 1),
              "2  2026-12-16 22:40:05 +01:00  read \u00d73  read           sim  0x4E4  switched, mode 3, ID 7 (last "
              "23:10:00)");
    // The longer count overruns its column by one and keeps two blanks behind it. 08:00Z on the
    // 17th is another local day, so the last read is given with its date and offset.
    read.repeats = 12;
    read.lastTimeUtc = "2026-12-17T08:00:00Z";
    EXPECT_EQ(EntryLine(read, 1),
              "2  2026-12-16 22:40:05 +01:00  read \u00d712  read           sim  0x4E4  switched, mode 3, ID 7 (last "
              "2026-12-17 09:00:00 +01:00)");
}

// A failure's reason in the history: one line, cut at a word.
TEST(Tq5ctlRules, HistoryReasonsAreShort) {
    const std::string longText =
        "CAN Error: Bus off (the controller left the bus after too many errors); check the cable, the termination "
        "resistors at both ends, the bit rate of every node and the adapter's own LEDs before trying again";
    const std::string cut = ShortReason(longText);
    // Sizes are in bytes, and the closing ellipsis takes three of them, hence the allowance.
    EXPECT_LE(cut.size(), 160u + 3) << cut;
    EXPECT_TRUE(cut.ends_with("\u2026")) << cut;
    const std::string kept = cut.substr(0, cut.size() - 3);
    // What is kept must be an unchanged start of the text, and the next character in the original
    // a blank; together they show that no word was split.
    EXPECT_TRUE(longText.starts_with(kept) && longText[kept.size()] == ' ') << "cut at a word: " << cut;
    EXPECT_EQ(ShortReason("CAN Error: Timeout\nno acknowledgement"), "CAN Error: Timeout no acknowledgement");
    // With no blank to go back to, the cut falls at the limit itself: 159 letters and the ellipsis
    // make 160 characters.
    EXPECT_EQ(ShortReason(std::string(200, 'x')), std::string(159, 'x') + "\u2026") << "no word to cut at";
}

// restore ID: which block goes back, or why none does. The default is the
// block the entry's row shows; --before the one the receiver held before.
TEST(Tq5ctlRules, RestoreChoosesTheBlock) {
    const tq5::HistoryRecord send = SendRecord();
    tq5::HistoryRecord read = send;
    read.operation = "read";
    read.outcome = "read";
    read.before.clear();
    tq5::HistoryRecord written = send;
    written.operation = "write";
    written.outcome = "not confirmed";
    tq5::HistoryRecord failedSend = send;
    failedSend.outcome = "failed";
    failedSend.before.clear();
    tq5::HistoryRecord noBlock = read;
    // Three bytes are too few for a block, so this entry is refused before a CRC could matter.
    noBlock.block = {1, 2, 3};
    tq5::HistoryRecord badBefore = send;
    // The size stays right and the content untouched, so only the comparison with the CRC can
    // refuse this block.
    badBefore.before[3] ^= 1;  // the CRC's low byte

    struct Case {
        const char* name;
        const tq5::HistoryRecord& record;
        bool before;
        // Also decides whether a configuration is expected at all: the check of has_value() below
        // compares it with whether this is empty.
        std::vector<std::uint8_t> block;  // empty: refused
        std::string restored;
        std::string kind;
        std::string refusal;  // its start
        int status;
    };
    // The wording follows the entry's operation and outcome: sent, read, wrote, or was to send for
    // a failed one. An outcome of not confirmed does not stop a restore. The row with nothing
    // before expects empty texts, as no block was chosen; the two rows refused after the choice
    // still name their block.
    const Case cases[] = {
        {"sent", send, false, send.block, "the block history entry 5 sent", "sent", "", 0},
        {"before", send, true, send.before, "the block from before history entry 5", "before", "", 0},
        {"read", read, false, read.block, "the block history entry 5 read", "read", "", 0},
        {"read, --before", read, true, read.block, "the block history entry 5 read", "read", "", 0},
        {"written", written, false, written.block, "the block history entry 5 wrote", "written", "", 0},
        {"written, --before", written, true, written.before, "the block from before history entry 5", "before", "", 0},
        {"failed", failedSend, false, failedSend.block, "the block history entry 5 was to send", "sent", "", 0},
        {"nothing before",
         failedSend,
         true,
         {},
         "",
         "",
         "tq5ctl: history entry 5 (send, failed) does not hold what the receiver had before it; 'restore 5' "
         "sends the block its row shows. Nothing was sent.\n",
         tq5::exitstatus::kUsage},
        {"no block",
         noBlock,
         false,
         {},
         "the block history entry 5 read",
         "read",
         "tq5ctl: history entry 5 holds no configuration block (its read read). Nothing was sent.\n",
         tq5::exitstatus::kUsage},
        {"bad block",
         badBefore,
         true,
         {},
         "the block from before history entry 5",
         "before",
         "tq5ctl: the block from before history entry 5 cannot be sent: Version and/or CRC incorrect",
         tq5::exitstatus::kProtocol},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 5 is passed apart from the record, whose own ID is 2, so the messages can be seen to
        // use the argument.
        const RestoreChoice choice = ChooseRestore(c.record, 5, c.before);
        EXPECT_EQ(choice.restored, c.restored);
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(choice.status, c.status);
        EXPECT_EQ(choice.refusal.substr(0, c.refusal.size()), c.refusal) << choice.refusal;
        // Stops the test when the outcome is the wrong way round, since the checks below would
        // then run in the wrong branch.
        ASSERT_EQ(choice.config.has_value(), !c.block.empty());
        if (choice.config) {
            // Turned back into bytes, the configuration must equal the recorded block, so nothing
            // is lost or sealed anew on the way.
            EXPECT_EQ(BlockBytes(*choice.config), c.block);
            EXPECT_EQ(choice.refusal, "");
        } else {
            EXPECT_TRUE(choice.refusal.ends_with("Nothing was sent.\n")) << choice.refusal;
        }
    }
}

// restore onto a receiver other than the entry's (bus, base, device
// information) is refused, naming both; what the entry does not know cannot differ.
TEST(Tq5ctlRules, RestoreRefusesAnotherReceiver) {
    const tq5::HistoryRecord entry = SendRecord();  // sim, 0x4E4, "unit 7"
    // Stands for an entry that does not know which unit it was about; -1 and the empty text are
    // its marks for unknown.
    tq5::HistoryRecord window = entry;
    window.base = -1;
    window.deviceInfo = "";
    struct Case {
        const char* name;
        const tq5::HistoryRecord& record;
        std::string bus;
        std::uint32_t base;
        std::string info;
        std::string refusal;  // empty: taken
    };
    const std::string after = "Nothing was sent; --force sends the block to this receiver all the same.\n";
    // Bus, base and device information are compared one by one, and a field the entry does not
    // know is passed over. That does not hold the other way round: an entry with unit 7 is refused
    // where the receiver gave no information.
    const Case cases[] = {
        {"the same", entry, "sim", 0x4E4, "unit 7", ""},
        {"another base", entry, "sim", 0x1E4, "unit 7",
         "tq5ctl: history entry 2 is of the receiver at base 0x4E4, unit 7, on sim; the receiver now connected is at "
         "base 0x1E4, unit 7, on sim.\n" +
             after},
        {"another unit", entry, "sim", 0x4E4, "unit 8",
         "tq5ctl: history entry 2 is of the receiver at base 0x4E4, unit 7, on sim; the receiver now connected is at "
         "base 0x4E4, unit 8, on sim.\n" +
             after},
        {"another bus", entry, "socketcan:can1", 0x4E4, "unit 7",
         "tq5ctl: history entry 2 is of the receiver at base 0x4E4, unit 7, on sim; the receiver now connected is at "
         "base 0x4E4, unit 7, on socketcan:can1.\n" +
             after},
        {"no information read", entry, "sim", 0x4E4, "",
         "tq5ctl: history entry 2 is of the receiver at base 0x4E4, unit 7, on sim; the receiver now connected is at "
         "base 0x4E4, on sim.\n" +
             after},
        {"unknown base and unit", window, "sim", 0x1E4, "unit 8", ""},
        {"unknown base, another bus", window, "virtualcan:can0", 0x1E4, "unit 8",
         "tq5ctl: history entry 2 is of the receiver at base unknown, on sim; the receiver now connected is at base "
         "0x1E4, unit 8, on virtualcan:can0.\n" +
             after},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OtherReceiver(c.record, c.bus, c.base, c.info), c.refusal);
    }
}

// diff ID ID and diff ID FILE: the lines of diff FILE, each side named.
TEST(Tq5ctlRules, DiffOfEntries) {
    const std::vector<Difference> changes = {{"mode", "3", "any"}, {"id", "7", "any"}};
    // A Side has the full name used in sentences and the short label put before each value in the
    // lines.
    const Side twelve{"history entry 12", "entry 12"};
    const Side fourteen{"history entry 14", "entry 14"};
    const Side file{"spa.json", "file"};
    struct Case {
        std::vector<Difference> differences;
        Side second;
        std::string text;
    };
    // The order of the arguments decides who comes first in the text. At the start of a sentence
    // the name gets a capital, while the second name stays as given.
    const Case cases[] = {
        {{}, fourteen, "History entry 12 and history entry 14 hold the same configuration.\n"},
        {{}, file, "History entry 12 holds the configuration of spa.json.\n"},
        {changes, fourteen, "mode: entry 12 3, entry 14 any\nid: entry 12 7, entry 14 any\n"},
        {changes, file, "mode: entry 12 3, file any\nid: entry 12 7, file any\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SidesCompareText(c.differences, twelve, c.second), c.text);
        const QJsonObject json = SidesCompareJson(c.differences, twelve, c.second);
        EXPECT_EQ(json["equal"], c.differences.empty());
        EXPECT_EQ(json["first"], "history entry 12");
        EXPECT_EQ(json["second"].toString().toStdString(), c.second.name);
        EXPECT_EQ(json["differences"].toArray().size(), static_cast<qsizetype>(c.differences.size()));
    }
    // The keys are first and second here, not receiver and file, since neither side need be the
    // receiver.
    EXPECT_EQ(SidesCompareJson(changes, twelve, fourteen)["differences"][0].toObject(),
              (QJsonObject{{"field", "mode"}, {"first", "3"}, {"second", "any"}}));
    // diff ID against the receiver: the entry's side named so.
    EXPECT_EQ(CompareText(changes, false, "history entry 12", "receiver at base 0x4E4", "entry 12"),
              "mode: receiver 3, entry 12 any\nid: receiver 7, entry 12 any\n");
}

// One exit status for each kind of failure, whichever command met it.
TEST(Tq5ctlRules, ExitStatusOfEachFailure) {
    // Exception pointers let unrelated types share one table. The link's failures are split in
    // two, 2 for the CAN interface and 3 for the protocol, while a bad file and a bad command line
    // share 1. 130 is the shell's usual status for a program stopped by Ctrl+C, 128 plus signal 2.
    const std::pair<std::exception_ptr, int> cases[] = {
        {std::make_exception_ptr(ETQ5Cancelled()), 130},
        {std::make_exception_ptr(CANException(CAN_ERR_TIMEOUT)), 2},
        {std::make_exception_ptr(ETQ5Comms(TQ5::nak_CRC_ERROR)), 3},
        {std::make_exception_ptr(ETQ5Comms::Unheard("ReadBuffer()")), 3},
        {std::make_exception_ptr(tq5::OutputFileError("a.json", "it is a folder")), 1},
        {std::make_exception_ptr(UsageError("no command")), 1},
        {std::make_exception_ptr(TQ5::ConfigFileError("a.json", "id", "32 is not a whole number")), 1},
    };
    for (const auto& [failure, status] : cases) EXPECT_EQ(ExitStatus(failure), status);
}

// A command handles the link's failures; an interruption and anything else go on up to main.
TEST(Tq5ctlRules, LinkFailureTakesOnlyTheLinksFailures) {
    // Null means the call went through; otherwise the caught failure is handed back, and KindOf()
    // tells which kind it is.
    EXPECT_EQ(LinkFailure([] {}), nullptr);
    EXPECT_EQ(KindOf(LinkFailure([] { throw CANException(CAN_ERR_TIMEOUT); })), tq5::FailureKind::Interface);
    EXPECT_EQ(KindOf(LinkFailure([] { throw ETQ5Comms(TQ5::nak_BAD_PAGE); })), tq5::FailureKind::Protocol);
    // Swallowing a cancellation here would let a command carry on after the user stopped it, so it
    // must leave LinkFailure() with its type unchanged.
    EXPECT_THROW(LinkFailure([] { throw ETQ5Cancelled(); }), ETQ5Cancelled);
    EXPECT_THROW(LinkFailure([] { throw tq5::OutputFileError("a.json", "read-only"); }), tq5::OutputFileError);
}

}  // namespace
