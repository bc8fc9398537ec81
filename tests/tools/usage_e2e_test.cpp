// The programs' command lines and what they print: versions, usage and its
// errors, unknown plugins and refused buses, the buses list, JSON documents
// and their keys against the manual page.
#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QTemporaryDir>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/isolatedhome.h"
#include "tests/support/processes.h"
#include "tests/tools/toolstest.h"

namespace {

using processtest::FreePort;
using processtest::Result;
using toolstest::Control;
using toolstest::JsonOf;
using toolstest::ReadFile;
using toolstest::WriteFile;

// Both programs get a plugin name that is one letter short, virtualcn for virtualcan. Status 1 and
// an empty stdout are wanted from each, with the whole explanation on stderr.
TEST(Tools, AnUnknownPluginIsAUsageErrorThatSaysWhatToType) {
    for (const QString& program : {QString(TQ5CTL_PATH), QString(TQ5SIM_PATH)}) {
        SCOPED_TRACE(program.toStdString());
        // tq5ctl needs a command word, since ParseCommand throws "no command" without one, while
        // tq5sim runs on the bus alone. The choice hangs on the end of the path, so a tq5ctl
        // binary with another ending would be run without its command.
        const QStringList arguments = program.endsWith("tq5ctl") ? QStringList{"--can=virtualcn:can0", "find"}
                                                                 : QStringList{"--can=virtualcn:can0"};
        const Result result = processtest::RunToEnd(program, arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        // The fragments are looked for one by one, so the text between them is free. The comma in
        // "socketcan, " makes the test want that plugin installed and another one listed after it.
        for (const char* expected :
             {"CAN bus 'virtualcn:can0' from the command line: there is no CAN plugin 'virtualcn'",
              "did you mean --can=virtualcan:can0?", "Installed plugins: ", "socketcan, ", "'tq5ctl buses'"})
            EXPECT_NE(result.err.find(expected), std::string::npos) << expected << " missing in:\n" << result.err;
    }
}

TEST(Tools, BusesListsEveryPluginsInterfacesAndTheBusInUse) {
    // The port differs from run to run, so the bus string is kept: it is given to the program here
    // and looked for, letter by letter, in the "The bus now" line below.
    const QString bus = processtest::VirtualBus(FreePort());
    const Result listed = Control(bus, {"buses"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    // The spaces belong to the expected text: names are padded so that --can starts in the same
    // column, 2 + 10 + 2 characters for virtualcan and 2 + 3 + 9 for sim.
    for (const char* expected : {"  virtualcan  --can=virtualcan:can0",
                                 "--can=virtualcan:tcp://127.0.0.1:PORT/can0 a virtual bus on a port of its own "
                                 "(type a port for PORT)\n",
                                 "  sim         --can=sim "})
        EXPECT_NE(listed.out.find(expected), std::string::npos) << expected << " missing in:\n" << listed.out;
    EXPECT_NE(listed.out.find("\nThe bus now: --can=" + bus.toStdString() + ", from --can on the command line\n"),
              std::string::npos)
        << listed.out;

    // For this command an unusable bus is something to report, not a failure: the status stays 0
    // and the problem is told on stdout, where 'find' on such a bus ends with 1.
    const Result typo = Control("nosuch:can0", {"buses"});
    EXPECT_EQ(typo.exitCode, 0) << typo.err;
    EXPECT_NE(typo.out.find("It cannot be used: CAN bus 'nosuch:can0' from the command line: there is no CAN plugin"),
              std::string::npos)
        << typo.out;
}

// Each program's own version, and an option it does not know refused with
// its usage and status 1 before anything else happens.
// tq5ctl's command-line rules have their table in tq5ctl_rules_test.
TEST(Tools, VersionAndUnknownOptions) {
    // The loop compares exitCode and out in full but only the beginning of err, so a row can stop
    // before the rest of a long usage text.
    struct Case {
        QString program;
        QStringList arguments;
        int exitCode;
        std::string out;
        std::string err;  // its start
    };
    // The second row shows that --version wins even after a command and a bus. The --bitrate=fast
    // row shows that a bad value is refused although 'version' is a valid command. TQ5_VERSION has
    // to be a string literal, because the rows join it to their neighbours at compile time.
    const Case cases[] = {
        {TQ5CTL_PATH, {"--version"}, 0, "tq5ctl " TQ5_VERSION "\n", ""},
        {TQ5CTL_PATH, {"find", "--can=sim", "--version"}, 0, "tq5ctl " TQ5_VERSION "\n", ""},
        {TQ5SIM_PATH, {"--version"}, 0, "tq5sim " TQ5_VERSION "\n", ""},
        {TQ5CTL_PATH, {"--versoin"}, 1, "", "tq5ctl: unknown option '--versoin'\nusage: tq5ctl [OPTION]... COMMAND"},
        {TQ5CTL_PATH, {"find", "--can", "sim", "-x"}, 1, "", "tq5ctl: unknown option '-x'\nusage: tq5ctl"},
        {TQ5SIM_PATH,
         {"--can=virtualcan:can0", "--versoin"},
         1,
         "",
         "tq5sim: unknown option '--versoin'\nusage: tq5sim"},
        {TQ5CTL_PATH,
         {"version", "--can=sim", "--bitrate=fast"},
         1,
         "",
         "tq5ctl: --bitrate=N takes bits per second, e.g. 500000, not 'fast'"},
        {TQ5SIM_PATH,
         {"--can=virtualcan:can0", "--bitrate=0"},
         1,
         "",
         "tq5sim: --bitrate=N takes bits per second, e.g. 500000, not '0'"},
        {TQ5CTL_PATH, {"read", "256", "0", "1", "--can=sim"}, 1, "", "tq5ctl: the page: 256 is not in 0 to 255"},
        {TQ5SIM_PATH,
         {"--can=virtualcan:can0", "--page=20:08x"},
         1,
         "",
         "tq5sim: bad number '08x' in the size of --page=20:08x"},
        {TQ5SIM_PATH,
         {"--can=virtualcan:can0", "--page=256:1"},
         1,
         "",
         "tq5sim: the page of --page=256:1: 256 is not in 0 to 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.program + " " + c.arguments.join(' ')).toStdString());
        const Result result = processtest::RunToEnd(c.program, c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, c.out);
        // The output is cut to the length of the expected start before comparing. An empty c.err
        // therefore matches whatever is on stderr, so the --version rows check only status and
        // stdout.
        EXPECT_EQ(result.err.substr(0, c.err.size()), c.err) << result.err;
    }
}

TEST(Tools, JsonDocumentsReadBack) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath("j.json");
    // These settings differ from the default block, which has output "can" and mode and id "any".
    // That is why the dry run below must answer equal: false.
    WriteFile(file, "{\"output\": \"switched\", \"mode\": 14, \"id\": 31, \"pairs\": []}");
    // Runs one command and gives back its parsed output. The base is set to 0x1E4, not the 0x4E4
    // that the simulated receiver has by default, so a base printed from a constant would be
    // noticed.
    const auto json = [](QStringList arguments) {
        const Result result =
            processtest::RunToEnd(TQ5CTL_PATH, QStringList{"--can=sim:base=0x1E4", "--json"} + arguments);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return JsonOf(result);
    };

    const QJsonArray receivers = json({"find"})["receivers"].toArray();
    // ASSERT ends the test here on another count, since the checks below all read entry 0.
    ASSERT_EQ(receivers.size(), 1);
    // The same base is printed twice, as the JSON number 484 and as the text 0x1E4, and both forms
    // are checked.
    EXPECT_EQ(receivers[0]["base"].toInt(), 0x1E4);
    EXPECT_EQ(receivers[0]["base_hex"].toString(), "0x1E4");
    EXPECT_EQ(receivers[0]["firmware"].toInt(), 105);
    EXPECT_EQ(receivers[0]["info"].toString(), "TQ5 Beacon Receiver (simulated)");
    EXPECT_EQ(json({"version"})["firmware"].toInt(), 105);
    EXPECT_EQ(json({"info"})["info"].toString(), "TQ5 Beacon Receiver (simulated)");
    EXPECT_EQ(json({"size", "13"})["size"].toInt(), 32);
    const QJsonObject sent = json({"send", file});
    EXPECT_EQ(sent["stored"], true);
    EXPECT_EQ(sent["outcome"], "stored");
    EXPECT_EQ(sent["base"].toInt(), 0x1E4);
    EXPECT_EQ(sent["base_hex"], "0x1E4");
    EXPECT_EQ(sent["firmware"].toInt(), 105);
    EXPECT_EQ(sent["info"], "TQ5 Beacon Receiver (simulated)");
    // Entry numbers start at 1 where a command takes one, so 0 could not be used to restore or
    // compare this entry.
    EXPECT_GT(sent["history_id"].toInt(), 0) << "the entry written";
    // The closing Z marks the time as UTC, which is how the history stores it.
    EXPECT_TRUE(sent["history_time"].toString().endsWith('Z'));
    const QJsonObject dryRun = json({"send", "--dry-run", file});
    EXPECT_EQ(dryRun["dry_run"], true);
    EXPECT_EQ(dryRun["equal"], false);
    EXPECT_EQ(dryRun["base_hex"], "0x1E4");
    // Each run has a receiver of its own, which holds the default block.
    const QJsonObject got = json({"get", "-o", folder.filePath("k.json")});
    // The whole object is compared, so a key too many fails as well as a wrong value. Unset mode
    // and id come as the word "any", not as numbers.
    EXPECT_EQ(got, (QJsonObject{{"output", "can"}, {"mode", "any"}, {"id", "any"}, {"pairs", QJsonArray()}}));
    // The file written by -o must hold the same object as the one printed on stdout.
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(folder.filePath("k.json")))).object(), got);
    const QJsonObject written = json({"write", "7", "0", "1234"});
    // One word of four hex digits is two bytes: "1234" becomes 0x12 and 0x34, so the count is 2.
    EXPECT_EQ(written["written"].toInt(), 2);
    const QJsonObject read = json({"read", "10", "0", "2"});
    // Bytes are printed as decimal numbers in a list, so 0x69 appears as 105.
    EXPECT_EQ(read["bytes"].toArray(), (QJsonArray{0, 105})) << "the configuration's version";

    const QJsonObject buses = json({"buses"});
    EXPECT_EQ(buses["bus"]["can"].toString(), "sim:base=0x1E4");
    EXPECT_EQ(buses["bus"]["source"].toString(), "command line");
    // isNull() holds for a key that is present with the value null. A missing key reads as
    // undefined and would fail here, so "problem" has to be printed even when there is none.
    EXPECT_TRUE(buses["bus"]["problem"].isNull());
    QStringList plugins;
    // Only two names are demanded of the list, so further plugins on the machine do not matter.
    for (const QJsonValue& plugin : buses["plugins"].toArray()) plugins << plugin["plugin"].toString();
    EXPECT_TRUE(plugins.contains("virtualcan") && plugins.contains("sim")) << plugins.join(' ').toStdString();

    // A send that is not stored still tells its outcome; the error goes to stderr.
    const Result refused = processtest::RunToEnd(TQ5CTL_PATH, {"--can=sim:fault=store-never", "--json", "send", file});
    // Status 5 tells a send that was not stored from a receiver that was not found, which gives 4
    // below.
    EXPECT_EQ(refused.exitCode, 5);
    QJsonObject refusedJson = JsonOf(refused);
    // take() removes the two values that change from run to run once their type is checked, so the
    // rest can be compared as a whole. A missing key comes back undefined and fails the type
    // check.
    EXPECT_TRUE(refusedJson.take("history_id").isDouble()) << refused.out;
    EXPECT_TRUE(refusedJson.take("history_time").isString()) << refused.out;
    // No base option was given on this bus, so the receiver answers at its default, 0x4E4, which
    // is 1252 as a number.
    EXPECT_EQ(refusedJson, (QJsonObject{{"stored", false},
                                        {"outcome", "store-not-reported"},
                                        {"reason", "the receiver did not report the block stored"},
                                        {"base", 0x4E4},
                                        {"base_hex", "0x4E4"},
                                        {"firmware", 105},
                                        {"info", "TQ5 Beacon Receiver (simulated)"}}));
    EXPECT_NE(refused.err.find("Configuration could not be sent"), std::string::npos);
    const Result none = processtest::RunToEnd(TQ5CTL_PATH, {"--can=sim:fault=silent", "--json", "find"});
    EXPECT_EQ(none.exitCode, 4);
    // Compared as text, because parsing would hide the layout: two spaces of indentation, an empty
    // list as [] and a newline at the end.
    EXPECT_EQ(none.out, "{\n  \"receivers\": []\n}\n");
}

// Only the beginning of the usage, enough to tell whether it was printed; the options and commands
// after it can change freely.
const char* const kUsageStart = "usage: tq5ctl [OPTION]...";

// The keys of a document: an object's and, as "key.inner", those of the
// objects in it or in its lists; a list's are those of its objects.
void AddKeys(const QJsonValue& value, const std::string& prefix, std::set<std::string>& keys) {
    // The items of a list are visited with the list's own prefix, and the set merges repeats. For
    // example {"receivers": [{"base": 1}, {"base": 2}]} gives "receivers" and "receivers.base".
    // Plain values add nothing.
    if (value.isArray()) {
        for (const QJsonValue& item : value.toArray()) AddKeys(item, prefix, keys);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto i = object.begin(); i != object.end(); ++i) {
            // The key goes in before its value is visited, so an empty list still counts as
            // printed although it yields no inner keys.
            keys.insert(prefix + i.key().toStdString());
            AddKeys(i.value(), prefix + i.key().toStdString() + ".", keys);
        }
    }
}

// The manual's key list: "name: key key( inner ) ..." a line.
std::map<std::string, std::set<std::string>> DocumentedKeys() {
    const std::string manual = ReadFile(TQ5_MAN_PAGE);
    // The key list is the first .nf to .fi block after the JSON heading of the manual page.
    // Another such block put before it in that section would be read in its place.
    const std::size_t start = manual.find(".nf\n", manual.find(".SH JSON"));
    const std::size_t end = manual.find(".fi\n", start);
    std::map<std::string, std::set<std::string>> documented;
    // The 4 is the length of ".nf\n": it is skipped at the front and taken off the length, so the
    // text ends just before ".fi".
    std::istringstream lines(manual.substr(start + 4, end - start - 4));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.find(':');
        // A stack of prefixes, with the empty one for top-level keys at the bottom. The line
        // "find: receivers( base info )" gives "receivers", then "receivers.base" and
        // "receivers.info", and the ")" returns to the top level. The manual must keep "(" at the
        // end of its word and ")" as a word alone.
        std::vector<std::string> prefixes{""};
        std::string last;
        std::istringstream words(line.substr(colon + 1));
        for (std::string word; words >> word;) {
            if (word == ")") {
                prefixes.pop_back();
            } else if (word.ends_with("(")) {
                word.pop_back();
                // A "(" standing alone names no key. It pushes the current prefix again, so that
                // its ")" has something to take off.
                if (!word.empty()) documented[line.substr(0, colon)].insert(prefixes.back() + word);
                prefixes.push_back(word.empty() ? prefixes.back() : prefixes.back() + word + ".");
            } else {
                documented[line.substr(0, colon)].insert(prefixes.back() + word);
            }
        }
    }
    return documented;
}

// Each command's --json prints the keys the manual lists for it, indented by
// two spaces, and nothing it does not list.
TEST(Tools, JsonKeysAreTheManualsAndIndentedAlike) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // All the runs below share this history file, so what an early run records is there for the
    // later ones.
    const QString history = "--history=" + folder.filePath("h.sqlite");
    const QString file = folder.filePath("a.json");
    // The order matters: these two runs leave entries 1 and 2, which "restore 1" and "diff 1 2"
    // need, and the first one also writes the file that the send and diff rows take.
    ASSERT_EQ(Control("sim", {history, "get", "-o", file}).exitCode, 0);
    ASSERT_EQ(Control("sim", {history, "get"}).exitCode, 0);
    const std::map<std::string, std::set<std::string>> documented = DocumentedKeys();
    // The first part names a line of the manual's key list, not always the command: a dry run of
    // send and diff with a file print the same document and share "diff", while comparing two
    // entries has its own line.
    const std::pair<std::string, QStringList> cases[] = {
        {"find", {"find"}},       {"version", {"version"}},      {"info", {"info"}},
        {"wait", {"wait"}},       {"size", {"size", "10"}},      {"read", {"read", "10", "0", "2"}},
        {"buses", {"buses"}},     {"send", {"send", file}},      {"diff", {"send", "--dry-run", file}},
        {"diff", {"diff", file}}, {"restore", {"restore", "1"}}, {"diff ID ID", {"diff", "1", "2"}},
        {"history", {"history"}},
    };
    for (const auto& [name, arguments] : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const Result result = Control("sim", QStringList{history, "--json"} + arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(result.out));
        // Text that does not parse gives a null document, and going on with it would find no keys
        // and blame the manual.
        ASSERT_FALSE(document.isNull()) << result.out;
        EXPECT_NE(result.out.find("\n  "), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("\n   \""), std::string::npos) << "an indentation of more than two spaces";
        std::set<std::string> printed;
        // A document can be a list at the top. Its objects' keys then get no prefix, just like
        // those of a plain object.
        AddKeys(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()), "", printed);
        // This must stop the test, because at() in the next line throws for a name the map does
        // not have.
        ASSERT_EQ(documented.count(name), 1U) << name << " has no key list in the manual";
        const std::set<std::string>& keys = documented.at(name);
        for (const std::string& key : printed) EXPECT_EQ(keys.count(key), 1U) << key << " printed, not documented";
        for (const std::string& key : keys) {
            // Documented keys are demanded only at the top level of an object. An inner key such
            // as "receivers.base" is rightly absent when its list is empty, and so are the keys of
            // a document that is itself a list.
            if (key.find('.') == std::string::npos && !document.isArray()) {
                EXPECT_EQ(printed.count(key), 1U) << key << " documented, not printed";
            }
        }
    }
}

// The usage follows a command line of the wrong form only; a value the
// command cannot take is told in its own line and a pointer.
TEST(Tools, UsageFollowsOnlyAMistakeInTheForm) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString history = "--history=" + folder.filePath("h.sqlite");
    struct Case {
        QStringList arguments;
        int exitCode;
        // A row stops where the text begins to depend on the run, as with the path after "in the
        // history at ".
        std::string firstLine;
        // Follows the exception type in ParseCommand: a FormError, such as a wrong number of
        // operands or an option of another command, brings the usage. A UsageError, such as page
        // 256, does not.
        bool usage;
    };
    const Case cases[] = {
        {{"--can=sim", history, "restore", "999"}, 1, "tq5ctl: no entry 999 in the history at ", false},
        {{"--can=sim", history, "history", "--since=yesterday"}, 1, "tq5ctl: --since takes a time such as ", false},
        {{"--can=sockectan:can0", "find"}, 1, "tq5ctl: CAN bus 'sockectan:can0' from the command line: ", false},
        {{"--can=sim:bogus=1", "find"}, 1, "tq5ctl: unknown receiver option 'bogus'", false},
        {{"--can=sim", "read", "256", "0", "1"}, 1, "tq5ctl: the page: 256 is not in 0 to 255", false},
        {{"--can=sim", "frob"}, 1, "tq5ctl: unknown command 'frob'", true},
        {{"--can=sim", "find", "--bogus"}, 1, "tq5ctl: unknown option '--bogus'", true},
        {{"--can=sim", "find", "extra"}, 1, "tq5ctl: 'find' takes 0 operands", true},
        {{"--can=sim", "get", "--limit=1"}, 1, "tq5ctl: --limit is for 'history' only", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Result result = processtest::RunToEnd(TQ5CTL_PATH, c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode);
        // rfind with position 0 can only match at the very start, so this asks whether stderr
        // begins with the line.
        EXPECT_EQ(result.err.rfind(c.firstLine, 0), 0U) << result.err;
        EXPECT_EQ(result.err.find(kUsageStart) != std::string::npos, c.usage) << result.err;
        if (!c.usage) {
            // The message's own lines and at most one pointer after them.
            const std::size_t pointers = (result.err.find("'tq5ctl --help'") != std::string::npos) +
                                         (result.err.find("'tq5ctl history'") != std::string::npos) +
                                         (result.err.find("'tq5ctl buses'") != std::string::npos);
            // Each search adds 0 or 1, so the sum is how many different pointers were printed.
            EXPECT_LE(pointers, 1U) << result.err;
        }
    }
}

// No receiver answers: the window's two lines, then where the search listened.
TEST(Tools, NotFoundSaysWhereItListened) {
    // The simulated receiver sits at 0x4E4 unless told otherwise, so a search at 0x100 hears
    // nothing and ends with status 4.
    const Result one = Control("sim", {"--no-history", "--base=0x100", "find"});
    EXPECT_EQ(one.exitCode, 4);
    // The listening time is part of the expected text, so a change to how long the search lasts
    // has to be made here too.
    EXPECT_EQ(one.err.rfind("Cannot find Beacon Receiver.\nCheck that the CAN cable is properly connected.\n"
                            "Listened at 0x100 on sim for 2.5 s.\n",
                            0),
              0U)
        << one.err;
    // With --json a fruitless search still prints a complete document, so a reader of stdout gets
    // an empty list instead of nothing.
    const Result quiet = Control("sim", {"--no-history", "--base=0x100", "--json", "find"});
    EXPECT_EQ(quiet.exitCode, 4);
    EXPECT_EQ(quiet.out, "{\n  \"receivers\": []\n}\n");
}

// A bus the plugin refuses is named as typed, the plugin's reason in one sentence.
TEST(Tools, ARefusedBusIsNamedAsTyped) {
    const Result result = Control("virtualcan:can5", {"--no-history", "find"});
    // The plugin exists but refuses this interface, which gives status 2; a plugin that does not
    // exist gives 1.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("The CAN interface virtualcan:can5 cannot be used: "), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("tcp://"), std::string::npos) << result.err;
    // Two full stops in a row would show that one was added to a reason that already ended with
    // its own.
    EXPECT_EQ(result.err.find(".."), std::string::npos) << result.err;
}

}  // namespace

// Some runs above, such as the send in JsonDocumentsReadBack, record history without naming a file
// for it, so the tests start through this wrapper and not through a bare RUN_ALL_TESTS.
int main(int argc, char** argv) { return tq5test::RunTestsInAHomeOfTheirOwn(argc, argv); }
