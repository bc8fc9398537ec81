// tq5ctl: finds a TQ5 receiver on the CAN bus and reads or writes its pages,
// for scripts and workshops.
//
//   $ export TQ5_CAN=virtualcan:tcp://127.0.0.1:35468/can0
//   $ tq5ctl find
//   receiver at base 0x4E4
//   $ tq5ctl read 10 0 20 --base=0x4E4
//   00 69 7E D3 FF FF 00 00 00 00 00 00 00 00 00 00
//   00 00 00 00
//   $ tq5ctl get -o a.json
//   Configuration read OK: a.json
//   $ tq5ctl send a.json
//   Configuration sent OK
#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtSerialBus/QCanBus>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/configexchange.h"
#include "link/configfile.h"
#include "link/connect.h"
#include "link/failuretext.h"
#include "link/outputfile.h"
#include "link/tq5cancomms.h"
#include "platform/candriver/buslist.h"
#include "protocol/numbers.h"
#include "protocol/tq5protocol.h"
#include "platform/candriver/driver.h"
#include "platform/candriver/pluginlog.h"
#include "platform/candriver/simbus.h"
#include "platform/cmdline/cmdline.h"

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitInterface = 2;
constexpr int kExitProtocol = 3;
constexpr int kExitNotFound = 4;
constexpr int kExitNotStored = 5;
constexpr int kExitUnsupportedFirmware = 6;
constexpr int kExitSeveralReceivers = 7;

// How long the search listens: a receiver's idle status starts a second after
// the last command it heard, then comes every 100 ms. A command's search goes
// on a little past that once one is heard, to learn whether another answers.
constexpr std::chrono::milliseconds kFindLimit{2500};
constexpr std::chrono::milliseconds kSettleAfterIdleStart{1200};

const char* const kUsage =
    "usage: tq5ctl [OPTION]... COMMAND [OPERAND]...\n"
    "  COMMAND: find | version | info | get [-o FILE] | send FILE | size PAGE\n"
    "           | read PAGE ADDR LEN | write PAGE ADDR HEX... | buses\n"
    "'tq5ctl --help' explains each, with the options and the exit status.\n";

const char* const kHelp =
    "usage: tq5ctl [OPTION]... COMMAND [OPERAND]...\n"
    "\n"
    "Talks to a TQ5 Beacon Receiver over the CAN bus: finds it at base 0xE4, 0x1E4,\n"
    "0x4E4 or 0x5E4 (unless --base gives it), then reads or writes its memory pages.\n"
    "Options go anywhere on the line, as --opt=VALUE or --opt VALUE. Numbers are\n"
    "decimal or 0x-hex; HEX bytes are written like 00 69 or 0069.\n"
    "\n"
    "Options:\n"
    "  --can=BUS       sim, sim:OPTIONS or PLUGIN:INTERFACE (default: TQ5_CAN, the\n"
    "                  settings file, then socketcan:can0)\n"
    "  --bitrate=N     the bus's bit rate in bit/s, where the plugin sets it (as the\n"
    "                  setting can/bitrate)\n"
    "  --base=ID       the receiver's base identifier; no search. Without it, a\n"
    "                  command that talks to a receiver listens up to 2.5 s and\n"
    "                  refuses when more than one answers (exit 7)\n"
    "  --wait=SECONDS  how long to wait while another tq5 program on this machine\n"
    "                  talks on the same bus (default 10), then exit 2\n"
    "  --trace=FILE    every frame sent or received, added to FILE in the candump log\n"
    "                  format that can-utils (log2asc, canplayer) and python-can read;\n"
    "                  FILE '-' is standard error, so standard output keeps the result\n"
    "  --trace-all     the trace shows every frame on the bus, not only the receiver's\n"
    "  --json          the result as one JSON document on standard output\n"
    "  -o, --output=FILE  get: the configuration file to write\n"
    "  -h, --help      this text\n"
    "  --version       the program's version\n"
    "\n"
    "Commands, each with an example against 'tq5sim --base=0x4E4' on the bus of\n"
    "TQ5_CAN=virtualcan:tcp://127.0.0.1:35468/can0:\n"
    "  find            every receiver on the bus, one line each; listens 2.5 s (with\n"
    "                  --base, only there)\n"
    "      $ tq5ctl find\n"
    "      receiver at base 0x4E4\n"
    "  version         the receiver's firmware version\n"
    "      $ tq5ctl version\n"
    "      105\n"
    "  info            the receiver's device information text\n"
    "      $ tq5ctl info\n"
    "      TQ5 Beacon Receiver (simulated)\n"
    "  get [-o FILE]   Get Config: the configuration as a JSON file (below), to\n"
    "                  standard output or FILE. A regular FILE is replaced whole,\n"
    "                  keeping its permissions; '-', /dev/stdout, a pipe or a device\n"
    "                  is written as it is, never replaced; a read-only FILE (also\n"
    "                  for root) or a folder is refused before anything is read\n"
    "      $ tq5ctl get -o a.json\n"
    "      Configuration read OK: a.json\n"
    "  send FILE       Send Config from a JSON file ('-': standard input): write,\n"
    "                  read back and compare, store in EE; done when the receiver\n"
    "                  reports the block stored\n"
    "      $ tq5ctl send a.json\n"
    "      Configuration sent OK\n"
    "  size PAGE       the size of a memory page in bytes\n"
    "      $ tq5ctl --base=0x4E4 size 13\n"
    "      32\n"
    "  read PAGE ADDR LEN    LEN bytes of a page from ADDR on\n"
    "      $ tq5ctl --base=0x4E4 read 10 0 20\n"
    "      00 69 7E D3 FF FF 00 00 00 00 00 00 00 00 00 00\n"
    "      00 00 00 00\n"
    "      $ tq5ctl --base=0x4E4 read 99 0 1\n"
    "      Comms Error : Bad Page (ReadBuffer() - checking response header [NAK])\n"
    "  write PAGE ADDR HEX...  bytes written to a page from ADDR on\n"
    "      $ tq5ctl --base=0x4E4 write 7 0 12 34 abcd\n"
    "      wrote 4 bytes\n"
    "  buses           the CAN plugins installed, the interfaces each sees now as\n"
    "                  --can= texts, and the bus used now with where it comes from\n"
    "      $ tq5ctl buses --can=sim\n"
    "      CAN plugins and the interfaces they see now, as --can= texts:\n"
    "      ...\n"
    "      The bus now: --can=sim, from --can on the command line\n"
    "\n"
    "A configuration file (mode 0-15 or \"any\"; id 0-99, 0-31 for modes 14 and 15,\n"
    "or \"any\"; output \"can\" or \"switched\"; at most 16 distinct pairs):\n"
    "  {\"output\": \"switched\", \"mode\": \"any\", \"id\": \"any\",\n"
    "   \"pairs\": [{\"mode\": 3, \"id\": 7}, {\"mode\": 15, \"id\": 2}]}\n"
    "Every file has output, mode, id and pairs; a field given twice, a field not\n"
    "listed here, or a missing one is refused. get writes what the main window shows\n"
    "of the receiver's block, which send takes back: over CAN, or with pairs, mode\n"
    "and id are \"any\"; with mode \"any\", so is id. The bytes the window does not\n"
    "show come along when not 0, so an unedited file sends back the block as read:\n"
    "  \"unused_aliases\": \"hex\"  alias slots after the pairs, 4 hex digits a slot\n"
    "  \"debug\": true            the debug flag\n"
    "  \"reserved\": \"hex\"        the 18 reserved bytes, 36 hex digits\n"
    "send FILE reads a file or a pipe; a folder or a device is refused.\n"
    "\n"
    "With --json, a command that succeeds prints one JSON document; errors still go\n"
    "to standard error, with the same exit status:\n"
    "  find     {\"receivers\": [{\"base\": 1252, \"base_hex\": \"0x4E4\"}]}\n"
    "  version  {\"firmware\": 105, \"supported\": true}\n"
    "  info     {\"info\": \"TQ5 Beacon Receiver (simulated)\"}\n"
    "  get      the configuration file (also with -o FILE)\n"
    "  send     {\"stored\": true, \"outcome\": \"stored\"}; also when not stored, with\n"
    "           outcome \"read-back-differs\", \"store-not-reported\" or \"not-stored\"\n"
    "           and the reason\n"
    "  size     {\"page\": 13, \"size\": 32}\n"
    "  read     {\"page\": 7, \"address\": 0, \"bytes\": [18, 52]}\n"
    "  write    {\"page\": 7, \"address\": 0, \"written\": 2}\n"
    "  buses    {\"plugins\": [{\"plugin\": ..., \"interfaces\": [{\"can\": ...,\n"
    "           \"description\": ..., \"template\": false}], \"error\": ...}], \"bus\":\n"
    "           {\"can\": ..., \"source\": ...,\n"
    "           \"problem\": ...}}\n"
    "\n"
    "Exit status:\n"
    "  0  done\n"
    "  1  usage: a bad option or operand, a bus whose plugin is not installed; or a\n"
    "     refused file: a configuration file that breaks a rule (nothing is sent),\n"
    "     an output file that cannot be written\n"
    "  2  CAN interface error\n"
    "  3  protocol error; also a configuration block with a bad version or CRC, or\n"
    "     one that the file cannot hold\n"
    "  4  no receiver found (also none at --base)\n"
    "  5  configuration not stored: the send failed once the write began, the block\n"
    "     read back differs, or the receiver did not report it stored\n"
    "  6  the receiver's firmware is not one this software supports (100 to 109):\n"
    "     get, send and write refuse it and nothing is read or written; version\n"
    "     still reports it\n"
    "  7  more than one receiver answers and no --base chooses one: each is named\n"
    "     with its firmware, nothing is read or written\n"
    "A CAN interface error (2) is also another tq5 program on this machine that\n"
    "kept the bus longer than --wait: the message names the bus and the program.\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::uint64_t ParseNumber(const std::string& text, std::uint64_t maximum, const char* what) {
    try {
        return tq5::ParseNumber(text, 0, maximum, what);
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
}

std::vector<BYTE> ParseHexBytes(const std::vector<std::string>& words) {
    std::vector<BYTE> bytes;
    for (const auto& word : words) {
        if (word.empty() || word.size() % 2 != 0)
            throw UsageError("bad bytes '" + word + "': two hex digits per byte, like 00 69 or 0069");
        for (std::size_t i = 0; i < word.size(); i += 2) {
            unsigned value = 0;
            const auto [end, error] = std::from_chars(word.data() + i, word.data() + i + 2, value, 16);
            if (error != std::errc() || end != word.data() + i + 2)
                throw UsageError("bad bytes '" + word + "': two hex digits per byte, like 00 69 or 0069");
            bytes.push_back(static_cast<BYTE>(value));
        }
    }
    return bytes;
}

void PrintHex(const std::vector<BYTE>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
        std::printf("%02X%c", bytes[i], (i % 16 == 15 || i + 1 == bytes.size()) ? '\n' : ' ');
}

void PrintJson(const QJsonObject& object) {
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Indented).constData(), stdout);
}

std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

struct Command {
    std::optional<DWORD> base;
    std::string name;
    std::string file;  // get -o FILE, send FILE
    bool json = false;
    std::chrono::seconds wait{10};  // for another tq5 program's exchange on the bus
    TQ5::CONFIG config{};  // send: the file's block
    std::uint8_t page = 0;
    std::uint16_t address = 0;
    std::uint16_t length = 0;
    std::vector<BYTE> bytes;
};

Command ParseCommand(const cmdline::CommandLine& line) {
    Command command;
    if (line.Has("base")) command.base = static_cast<DWORD>(ParseNumber(line.Value("base"), 0x7FC, "--base"));
    command.json = line.Has("json");
    if (line.Has("wait")) command.wait = std::chrono::seconds(ParseNumber(line.Value("wait"), 3600, "--wait"));
    if (line.operands.empty()) throw UsageError("no command");
    command.name = line.operands.front();
    const std::vector<std::string> operands(line.operands.begin() + 1, line.operands.end());

    const auto want = [&](std::size_t count) {
        if (operands.size() != count)
            throw UsageError("'" + command.name + "' takes " + std::to_string(count) + " operands");
    };
    const auto pageAndAddress = [&] {
        command.page = static_cast<std::uint8_t>(ParseNumber(operands[0], 255, "the page"));
        if (operands.size() > 1) command.address = static_cast<std::uint16_t>(ParseNumber(operands[1], 0xFFFF, "the address"));
    };
    if (line.Has("output") && command.name != "get") throw UsageError("-o FILE is for 'get' only");
    if (command.name == "find" || command.name == "version" || command.name == "info" || command.name == "buses") {
        want(0);
    } else if (command.name == "get") {
        want(0);
        command.file = line.Value("output");
        if (line.Has("output") && command.file.empty()) throw UsageError("-o FILE needs a file name");
    } else if (command.name == "send") {
        want(1);
        command.file = operands[0];
    } else if (command.name == "size") {
        want(1);
        pageAndAddress();
    } else if (command.name == "read") {
        want(3);
        pageAndAddress();
        command.length = static_cast<std::uint16_t>(ParseNumber(operands[2], 0xFFFF, "the length"));
        if (command.length == 0) throw UsageError("bad length '0' (size PAGE asks a page's size)");
    } else if (command.name == "write") {
        if (operands.size() < 3) throw UsageError("'write' takes PAGE ADDR and the bytes to write");
        pageAndAddress();
        command.bytes = ParseHexBytes({operands.begin() + 2, operands.end()});
        if (command.bytes.size() > 0xFFFF) throw UsageError("at most 65535 bytes in one write");
    } else {
        throw UsageError("unknown command '" + command.name + "'");
    }
    return command;
}

// The window's text when no receiver answers.
const char* const kNotFoundText = "Cannot find Beacon Receiver.\nCheck that the CAN cable is properly connected.";
const char* const kSendFailedText = "Configuration could not be sent, please try again.";

int NotFound() {
    std::fprintf(stderr, "%s\n", kNotFoundText);
    return kExitNotFound;
}

// A failure as the user reads it: the bench warning of a CAN failure, else the
// command's own failure text (none: nothing), when headline is set; then the
// error's own text and, for a failure of the interface itself, what the driver
// knows of it: the bus, the system's reason and what to do.
void Complain(std::exception_ptr error, bool headline, const char* failureText = nullptr) {
    const TFailureText failure = DescribeFailure(error, candriver::InterfaceProblem());
    if (headline) {
        if (const std::string first = failure.Headline(failureText ? failureText : ""); !first.empty())
            std::fprintf(stderr, "%s\n", first.c_str());
    }
    if (const std::string details = failure.Details(); !details.empty()) std::fprintf(stderr, "%s\n", details.c_str());
}

int Find(TQ5CanComms& comms, const Command& command) {
    const std::vector<DWORD> candidates = command.base ? std::vector<DWORD>{*command.base} : tq5::BaseCandidates();
    const std::vector<DWORD> found = tq5::ListenForReceivers(comms, candidates, {kFindLimit});
    if (found.empty()) return NotFound();
    QJsonArray receivers;
    for (const DWORD base : found) {
        if (!command.json) std::printf("receiver at base %s\n", Hex(base).c_str());
        receivers.append(QJsonObject{{"base", static_cast<qint64>(base)}, {"base_hex", QString::fromStdString(Hex(base))}});
    }
    if (command.json) PrintJson({{"receivers", receivers}});
    return 0;
}

int GetConfig(TQ5CanComms& comms, const Command& command, tq5::OutputFile* output) {
    const TQ5::GetConfigResult read = TQ5::GetConfig(comms);
    if (!read.valid) {
        std::fprintf(stderr,
                     "Configuration could not be read: Version and/or CRC incorrect (version %u, CRC 0x%04X, "
                     "the block's CRC is 0x%04X)\n",
                     static_cast<unsigned>(read.asRead.version), static_cast<unsigned>(read.asRead.crc_16),
                     static_cast<unsigned>(TQ5::ConfigCrc(read.asRead)));
        return kExitProtocol;
    }
    std::string text;
    try {
        text = TQ5::StoredConfigFileText(read.config);
    } catch (const TQ5::ConfigFileError& e) {
        std::fprintf(stderr, "Configuration could not be read: %s\n", e.what());
        return kExitProtocol;
    }
    // A file of the user's gets the text and standard output the news, unless
    // the file is standard output itself.
    const bool toStdout = output && output->IsStandardOutput();
    if (output) output->Write(text);
    if (output && !toStdout && !command.json)
        std::printf("Configuration read OK: %s\n", output->Path().c_str());
    if (!output || (command.json && !toStdout)) std::fputs(text.c_str(), stdout);
    return 0;
}

const char* OutcomeName(TQ5::SendConfigOutcome outcome) {
    switch (outcome) {
    case TQ5::SendConfigOutcome::Stored: return "stored";
    case TQ5::SendConfigOutcome::ReadBackDiffers: return "read-back-differs";
    case TQ5::SendConfigOutcome::StoreNotReported: return "store-not-reported";
    case TQ5::SendConfigOutcome::NotStored: return "not-stored";
    }
    return "";
}

int SendConfig(TQ5CanComms& comms, const Command& command) {
    const TQ5::SendConfigResult sent = TQ5::SendConfig(comms, command.config);
    const bool stored = sent.outcome == TQ5::SendConfigOutcome::Stored;
    const std::string reason = TQ5::SendConfigOutcomeText(sent.outcome);
    if (command.json) {
        QJsonObject result{{"stored", stored}, {"outcome", OutcomeName(sent.outcome)}};
        if (!stored) result["reason"] = QString::fromStdString(reason);
        PrintJson(result);
    }
    if (!stored) {
        std::fprintf(stderr, "Configuration could not be sent, please try again: %s\n", reason.c_str());
        return kExitNotStored;
    }
    if (!command.json) std::printf("Configuration sent OK\n");
    return 0;
}

int ListBuses(const std::vector<std::string>& driverArguments, bool json);

// "0x1E4 (firmware 105), 0x4E4 (firmware 105)": each base with its firmware
// as far as it could be read. Reads only.
std::string DescribeReceivers(TQ5CanComms& comms, const std::vector<DWORD>& bases) {
    std::string text;
    for (const DWORD base : bases) {
        if (!text.empty()) text += ", ";
        text += Hex(base);
        comms.SetBase(static_cast<std::int32_t>(base));
        try {
            text += " (firmware " + std::to_string(tq5::ReadFirmwareVersion(comms)) + ")";
        } catch (const CANException&) {
            text += " (firmware not read)";
        } catch (const ETQ5Comms&) {
            text += " (firmware not read)";
        }
    }
    return text;
}

// The receiver the command talks to: the one at --base, else the only one
// that answers. 0 when the search already told the user why there is none.
int ChooseReceiver(TQ5CanComms& comms, const Command& command) {
    if (command.base) {
        comms.SetBase(static_cast<std::int32_t>(*command.base));
        return 0;
    }
    const std::vector<DWORD> found = tq5::ListenForReceivers(
        comms, tq5::BaseCandidates(), {.limit = kFindLimit, .settle = kSettleAfterIdleStart});
    if (found.empty()) return NotFound();
    if (found.size() > 1) {
        // Picking one would read or write a receiver the user may not mean.
        std::fprintf(stderr,
                     "More than one receiver answers: %s.\nChoose one with --base (e.g. --base=%s); nothing was "
                     "read or written.\n",
                     DescribeReceivers(comms, found).c_str(), Hex(found.front()).c_str());
        return kExitSeveralReceivers;
    }
    comms.SetBase(static_cast<std::int32_t>(found.front()));
    return 0;
}

// Commands that read or write the receiver's configuration or write its
// pages: their layouts are known only for the firmware this software supports.
bool NeedsSupportedFirmware(const std::string& name) { return name == "get" || name == "send" || name == "write"; }

// Runs the command on an open link; returns the exit status. The failures of
// its exchanges become the exit status here, their texts on stderr: the
// window's failure text first where the window has one, then the link's.
int Run(TQ5CanComms& comms, const Command& command, tq5::OutputFile* output) {
    if (command.name == "find") return Find(comms, command);
    // From the search to the last transfer, no other tq5 program on this
    // machine talks on the bus.
    const auto held = comms.Hold();
    if (const int status = ChooseReceiver(comms, command)) return status;

    const char* failureText = command.name == "get"    ? "Configuration could not be read."
                              : command.name == "send" ? kSendFailedText
                              : command.name == "info" ? "The device information could not be read"
                                                       : nullptr;
    // Nothing ever answered at the base the user gave, and nothing is heard
    // there for as long as the search listens: no receiver there.
    const auto nobodyAtGivenBase = [&](const CANException& e) {
        return command.base && e.Code == candriver::kErrTimeout && !comms.Answered() &&
               tq5::ListenForReceivers(comms, {*command.base}, {.limit = kFindLimit, .firstOnly = true}).empty();
    };

    // Nothing is written before the firmware is known.
    std::uint16_t firmware = 0;
    try {
        firmware = tq5::ReadFirmwareVersion(comms);
    } catch (const CANException& e) {
        if (nobodyAtGivenBase(e)) return NotFound();
        Complain(std::current_exception(), failureText != nullptr, failureText);
        return kExitInterface;
    } catch (const ETQ5Comms&) {
        Complain(std::current_exception(), failureText != nullptr, failureText);
        return kExitProtocol;
    }
    if (command.name == "version") {
        if (command.json)
            PrintJson({{"firmware", static_cast<int>(firmware)}, {"supported", tq5::FirmwareSupported(firmware)}});
        else
            std::printf("%u\n", static_cast<unsigned>(firmware));
        return 0;
    }
    if (NeedsSupportedFirmware(command.name) && !tq5::FirmwareSupported(firmware)) {
        std::fprintf(stderr, "The firmware version does not match the version of this software.\n%s\n%s\n",
                     tq5::FirmwareFoundText(firmware).c_str(),
                     command.name == "get" ? "Nothing was read." : "Nothing was written.");
        return kExitUnsupportedFirmware;
    }

    try {
        if (command.name == "get") {
            return GetConfig(comms, command, output);
        } else if (command.name == "send") {
            return SendConfig(comms, command);
        } else if (command.name == "info") {
            const std::string info = TQ5::ReadDeviceInfo(comms);
            if (command.json) PrintJson({{"info", QString::fromStdString(info)}});
            else std::printf("%s\n", info.c_str());
        } else if (command.name == "size") {
            const std::int32_t size = comms.ReadBuffer(nullptr, 0, command.page, command.address);
            if (command.json) PrintJson({{"page", command.page}, {"size", size}});
            else std::printf("%d\n", size);
        } else if (command.name == "read") {
            std::vector<BYTE> bytes(command.length);
            comms.ReadBuffer(bytes.data(), command.length, command.page, command.address);
            if (command.json) {
                QJsonArray values;
                for (const BYTE b : bytes) values.append(b);
                PrintJson({{"page", command.page}, {"address", command.address}, {"bytes", values}});
            } else {
                PrintHex(bytes);
            }
        } else {
            comms.SendBuffer(command.bytes.data(), static_cast<std::uint16_t>(command.bytes.size()), command.page,
                             command.address);
            if (command.json)
                PrintJson({{"page", command.page}, {"address", command.address},
                           {"written", static_cast<qint64>(command.bytes.size())}});
            else
                std::printf("wrote %zu byte%s\n", command.bytes.size(), command.bytes.size() == 1 ? "" : "s");
        }
    } catch (const CANException&) {
        if (command.name == "send") {
            // Whatever broke the send once its write began, the block may be half written.
            std::fprintf(stderr, "%s\n", kSendFailedText);
            Complain(std::current_exception(), true);
            return kExitNotStored;
        }
        Complain(std::current_exception(), failureText != nullptr, failureText);
        return kExitInterface;
    } catch (const ETQ5Comms&) {
        Complain(std::current_exception(), failureText != nullptr, failureText);
        return command.name == "send" ? kExitNotStored : kExitProtocol;
    }
    return 0;
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "tq5ctl: %s\n%s", message.c_str(), kUsage);
    return kExitUsage;
}

// Every plugin with the interfaces it sees now, then the bus in use.
int ListBuses(const std::vector<std::string>& driverArguments, bool json) {
    const candriver::BusList list = candriver::ListBuses();
    if (!json) {
        std::fputs(candriver::BusListText(list, driverArguments).c_str(), stdout);
        return 0;
    }
    const candriver::BusChoice choice = candriver::FindBusChoice(driverArguments);
    QJsonArray plugins;
    for (const candriver::BusPlugin& plugin : list.plugins) {
        QJsonArray interfaces;
        for (const candriver::BusInterface& i : plugin.interfaces)
            interfaces.append(QJsonObject{{"can", QString::fromStdString(i.can)},
                                          {"description", QString::fromStdString(i.description)},
                                          {"template", i.Pattern()}});
        plugins.append(QJsonObject{{"plugin", QString::fromStdString(plugin.name)},
                                   {"interfaces", interfaces},
                                   {"error", QString::fromStdString(plugin.error)}});
    }
    PrintJson({{"plugins", plugins},
               {"bus", QJsonObject{{"can", QString::fromStdString(choice.bus)},
                                   {"source", candriver::BusSourceName(choice.source)},
                                   {"problem", QString::fromStdString(candriver::BusChoiceProblem(choice))}}}});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // the QtSerialBus buses need one
    // What the CAN plugins log reaches the user inside this program's own messages.
    candriver::KeepPluginMessages();
    Command command;
    std::vector<std::string> driverArguments;
    try {
        const cmdline::CommandLine line =
            cmdline::Parse(cmdline::Program::Tq5ctl, std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
        if (line.Has("help")) {
            std::fputs(kHelp, stdout);
            std::printf("\nThe built-in bus, --can=sim:OPTIONS, takes the receiver's options ('tq5sim --help'\n"
                        "lists them) and these of its own, comma-separated:\n%s",
                        candriver::SimBusOptionsHelp().c_str());
            return 0;
        }
        if (line.Has("version")) {
            std::printf("%s\n", cmdline::VersionText(cmdline::Program::Tq5ctl).c_str());
            return 0;
        }
        command = ParseCommand(line);
        driverArguments = cmdline::DriverArguments(line);
    } catch (const std::exception& e) {
        return Usage(e.what());
    }
    if (command.name == "buses") return ListBuses(driverArguments, command.json);

    std::unique_ptr<tq5::OutputFile> output;
    try {
        if (command.name == "send") {
            // Refused before anything is sent.
            const std::string name = command.file == "-" ? "standard input" : command.file;
            command.config = TQ5::ParseConfigFile(TQ5::ReadConfigFileText(command.file), name);
        }
        // Opened before the bus is touched, so a refused file costs no exchange.
        if (command.name == "get" && !command.file.empty()) output = std::make_unique<tq5::OutputFile>(command.file);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tq5ctl: %s\n", e.what());
        return kExitUsage;
    }
    candriver::DriverSettings driverSettings;
    try {
        driverSettings = candriver::LoadDriverSettings(driverArguments);
        candriver::InstallDriver(driverSettings);
    } catch (const std::exception& e) {
        return Usage(e.what());
    }

    int status = 0;
    try {
        TQ5CanComms comms;
        // The built-in bus is this program's own; any other may be shared.
        if (const std::string bus = driverSettings.bus; !candriver::ParseBus(bus).simulated)
            comms.SetBusLock(std::make_unique<tq5::BusLock>(bus, "tq5ctl", command.wait));
        status = Run(comms, command, output.get());
    } catch (const CANException&) {
        Complain(std::current_exception(), false);
        status = kExitInterface;
    } catch (const ETQ5Comms&) {
        Complain(std::current_exception(), false);
        status = kExitProtocol;
    } catch (const tq5::OutputFileError& e) {
        std::fprintf(stderr, "tq5ctl: %s\n", e.what());
        status = kExitUsage;
    }
    std::fflush(stdout);
    candriver::UninstallDriver();
    return status;
}
