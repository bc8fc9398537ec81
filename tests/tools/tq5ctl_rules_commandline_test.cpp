// tq5ctl's command line in-process: what it refuses and takes, what each
// command keeps in the history, and the times the history filters take.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "link/failure.h"
#include "platform/cmdline/cmdline.h"
#include "tests/tools/tq5ctl_rules_fixture.h"
#include "tools/tq5ctl/command.h"
#include "tools/tq5ctl/failure.h"
#include "tools/tq5ctl/times.h"

namespace {

using namespace tq5ctl;
using namespace tq5ctl::rulestest;

// Feeds argument lists through the real parser and checks either the UsageError it throws or the
// fields of the Command it returns. Each table pairs an input with its expected result, and its
// loop traces the input so that a failure names its case. Refusals are checked for message and,
// for command lines, exit status; accepted lines for operands, options and the derived answers
// such as Operation() and Compares(). Times without an offset depend on the LocalZone in force, so
// each test that expects converted times sets one up before it parses or formats.
Command Parsed(const std::vector<std::string>& arguments) {
    return ParseCommand(cmdline::Parse(cmdline::Program::Tq5ctl, arguments));
}

// Refused command lines: the message after "tq5ctl: " (its start), and exit status 1.
TEST(Tq5ctlRules, CommandLinesRefused) {
    // Number limits are probed one step outside the range: page 256 against 255, base 0x7FD, which
    // is 2045, against 2044, and 11 retries against 10. Where two rules could refuse the same
    // line, the expected message also fixes which check comes first.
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
        // Joins the arguments into one readable line for the trace. The trace lasts to the end of
        // the iteration, so it covers failures in the try block and in the handler.
        std::string shown;
        for (const std::string& a : arguments) shown += a + " ";
        SCOPED_TRACE(shown);
        try {
            // The result is dropped because only the throw matters. A normal return reaches
            // ADD_FAILURE, which is not fatal, so the remaining cases still run.
            Parsed(arguments);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            // The table holds only the start of each message, so the text is cut to that length
            // first. substr stops at the end of a shorter text, which then simply compares unequal
            // instead of throwing.
            EXPECT_EQ(std::string(e.what()).substr(0, message.size()), message) << e.what();
            // std::current_exception() is null outside a handler, so the exit status has to be
            // asked for inside this catch.
            EXPECT_EQ(ExitStatus(std::current_exception()), tq5::exitstatus::kUsage);
        }
    }
}

TEST(Tq5ctlRules, CommandLinesTaken) {
    // Mixes number forms in one line: "010" has to give 10, where a C-style octal reading would
    // give 8, while the 0x prefix selects hexadecimal for the address and the base.
    const Command read = Parsed({"read", "010", "0x1FF", "300", "--base=0x4E4", "--json"});
    EXPECT_EQ(read.verb, Verb::Read);
    EXPECT_EQ(read.page, 10) << "a padded page number is decimal";
    EXPECT_EQ(read.address, 0x1FF);
    EXPECT_EQ(read.length, 300);
    EXPECT_EQ(read.base, 0x4E4u);
    EXPECT_TRUE(read.json);

    // Operands after the address are joined in order, and one operand may hold several bytes:
    // "12", "34" and "abCD" make four bytes. Upper and lower case hex digits may be mixed.
    const Command write = Parsed({"write", "7", "0", "12", "34", "abCD"});
    EXPECT_EQ(write.bytes, (std::vector<std::uint8_t>{0x12, 0x34, 0xAB, 0xCD}));

    // Has to exist before the next command is parsed, since the times given to --since and --until
    // carry no offset and become UTC during parsing.
    const LocalZone paris("Europe/Paris");
    const Command history = Parsed({"history", "--base=0x1E4", "--bus=sim", "--device=pit", "--operation=send",
                                    "--since=2026-12-16 21:40", "--until=2026-12-16", "--limit=3"});
    EXPECT_EQ(history.filter.base, 0x1E4);
    EXPECT_EQ(history.filter.bus, "") << "a part of the bus text, not the whole";
    EXPECT_EQ(history.filter.busPart, "sim");
    EXPECT_EQ(history.filter.deviceText, "pit");
    EXPECT_EQ(history.filter.operation, "send");
    // Paris is one hour ahead of UTC in December, so 21:40 becomes 20:40. A time given to the
    // minute covers the whole minute, and --since takes its first second.
    EXPECT_EQ(history.filter.since, "2026-12-16T20:40:00Z") << "a blank for the T, local time";
    EXPECT_EQ(history.filter.until, "2026-12-16T22:59:59Z") << "the local day's last second";
    EXPECT_EQ(history.filter.limit, 3);
    // The filter text keeps the times as typed, not their UTC form. It has its own order, with
    // --bus ahead of --base although the command line gave --base first, and it leaves --limit
    // out.
    EXPECT_EQ(history.filterText,
              "--bus=sim --base=0x1E4 --device=pit --operation=send --since=2026-12-16 21:40 --until=2026-12-16");
    // An explicit offset makes the result independent of the local zone: 21:25:40 less one hour is
    // 20:25:40Z.
    const Command at = Parsed({"history", "--at=2027-01-04T21:25:40+01:00", "--base=0x4E4"});
    EXPECT_EQ(at.at, "2027-01-04T20:25:40Z");
    EXPECT_EQ(at.filterText, "--at=2027-01-04T21:25:40+01:00 --base=0x4E4");

    const Command show = Parsed({"history", "--show", "12", "-o", "b.json"});
    EXPECT_EQ(show.entry, 12);
    EXPECT_EQ(show.OutputPath(), "b.json");
    EXPECT_EQ(Parsed({"send", "b.json"}).OutputPath(), "") << "send reads its file";

    // Options may stand before or after operands. --sent takes no value, so the 4 that follows it
    // is still read as the entry.
    const Command restore = Parsed({"restore", "--sent", "4", "--retries=0", "--wait=3"});
    EXPECT_EQ(restore.entry, 4);
    EXPECT_TRUE(restore.sent);
    EXPECT_FALSE(restore.before);
    // An explicit 0 has to survive as 0 and not fall back to the default of 2 that the plain send
    // below shows.
    EXPECT_EQ(restore.retries, 0);
    EXPECT_EQ(restore.wait, std::chrono::seconds(3));
    EXPECT_EQ(Parsed({"send", "b.json"}).retries, 2);
    const Command back = Parsed({"restore", "4", "--before", "--force", "--dry-run", "--note=Spa wet"});
    EXPECT_TRUE(back.before && back.force && back.dryRun);
    EXPECT_EQ(back.note, "Spa wet");
    // With --dry-run a restore turns into a comparison: Compares() holds and Sends() does not,
    // even though --force is given too.
    EXPECT_TRUE(back.Compares());
    EXPECT_FALSE(back.Sends());
    EXPECT_EQ(Parsed({"send", "b.json", "--note=Spa"}).note, "Spa");

    // diff: digits alone name an entry.
    struct Diff {
        std::vector<std::string> operands;
        // Zero stands for no entry. It cannot be confused with a real one, because entry numbers
        // start at 1 and an operand of 0 is refused.
        std::int64_t entry, otherEntry;
        std::string file;
    };
    // "./12" shows how to name a file whose name is only digits: the path prefix keeps it from
    // being taken as entry 12.
    const Diff diffs[] = {
        {{"b.json"}, 0, 0, "b.json"},        {{"12"}, 12, 0, ""}, {{"./12"}, 0, 0, "./12"}, {{"12", "14"}, 12, 14, ""},
        {{"12", "b.json"}, 12, 0, "b.json"},
    };
    for (const Diff& d : diffs) {
        // The verb goes in front of the operands, because the parser expects the whole command
        // line.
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
        // The name under which the history keeps the command, empty when it keeps nothing.
        std::string operation;
        bool needsSupportedFirmware;
    };
    // The options and the page count as well as the verb. A dry run of send or restore is kept as
    // "read", and a write to page 10 or 11 is kept as "write" while one to page 7 is not kept,
    // though all three writes need supported firmware. The raw read needs none.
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
        // The second argument is added only if there is one, since indexing past the end for a
        // lone verb such as "find" would be undefined.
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
    // Both ends of a range are inclusive and in UTC, so a time given to the second has equal ends.
    // For "2027-01-04T21-05:30" the hour starts at 21:00 plus 5:30, which is 02:30 the next day,
    // and ends at 03:29:59. The July case uses the summer offset of two hours, the January ones a
    // single hour.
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
    // Covers wrong shapes, values outside the calendar or clock, and bad offsets. An offset needs
    // its minutes, so "+01" fails, and a bare date takes neither an offset nor a Z, although a
    // date with just an hour does.
    for (const char* text : {"yesterday", "", "2026-1-16", "2026-12-16X21", "2023-02-29", "2027-02-30", "2027-13-45",
                             "2026-12-16T21:60", "2026-12-16T21:40:60", "2026-12-16T25:00:00", "2026-12-16T21:40:05+01",
                             "2026-12-16T21:40:05+24:00", "2026-12-16T21:40:05+01:60", "2026-12-16T21:40:05Zx",
                             "2027-01-04+01:00", "2027-01-04Z", "0000", "0000-00-00"}) {
        SCOPED_TRACE(text);
        try {
            // The option name is passed in only to appear in the message, so this loop uses
            // --until where the accepted times used --since.
            ParseTime(text, "--until");
            ADD_FAILURE() << "taken";
        } catch (const UsageError& e) {
            // The whole message is compared here, including the quoted input at its end, so a
            // change anywhere in the wording fails this test.
            EXPECT_EQ(std::string(e.what()),
                      std::string("--until takes a time such as 2027-01-04, 2027-01-04T21:25:40 (local time), "
                                  "2027-01-04T21:25:40Z or 2027-01-04T21:25:40+01:00, not '") +
                          text + "'");
        }
    }
}

TEST(Tq5ctlRules, HistoryTimesShownInTheLocalTime) {
    const LocalZone paris("Europe/Paris");
    EXPECT_EQ(LocalTime("2027-01-04T20:25:40Z"), "2027-01-04 21:25:40 +01:00");
    // The second argument switches to the compact form, with a T between date and time and no
    // blank before the offset.
    EXPECT_EQ(LocalTime("2027-07-04T20:25:40Z", true), "2027-07-04T22:25:40+02:00");
    // Text that is not a time comes back unchanged instead of raising an error.
    EXPECT_EQ(LocalTime("not a time"), "not a time");
    // The second argument sets the day to compare with, judged in local time: midnight UTC is
    // 01:00 on 4 January in Paris. 22:59:59Z is still that day, so the clock time is enough; one
    // second later it is 5 January there, and the full date and offset appear.
    EXPECT_EQ(LocalTimeOfDay("2027-01-04T22:59:59Z", "2027-01-04T00:00:00Z"), "23:59:59");
    EXPECT_EQ(LocalTimeOfDay("2027-01-04T23:00:00Z", "2027-01-04T00:00:00Z"), "2027-01-05 00:00:00 +01:00");
    // Declared while paris is still in scope, so the newer zone has to take over at once. An
    // offset with a half hour shows that minutes are carried: 20:25:40 less 3:30 is 16:55:40.
    const LocalZone newfoundland("America/St_Johns");
    EXPECT_EQ(LocalTime("2027-01-04T20:25:40Z"), "2027-01-04 16:55:40 -03:30");
}

}  // namespace
