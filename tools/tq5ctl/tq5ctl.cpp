// tq5ctl: finds a TQ5 receiver on the CAN bus and reads or writes its pages,
// for scripts and workshops.
//
//   $ tq5ctl --can=virtualcan:tcp://127.0.0.1:35468/can0 find
//   receiver at base 0x4E4
//   $ tq5ctl --can=virtualcan:tcp://127.0.0.1:35468/can0 --base=0x4E4 read 10 0 20
//   00 69 7E D3 FF FF 00 00 00 00 00 00 00 00 00 00
//   00 00 00 00
//   $ tq5ctl --can=virtualcan:tcp://127.0.0.1:35468/can0 get -o a.json
//   Configuration read OK: a.json
//   $ tq5ctl --can=virtualcan:tcp://127.0.0.1:35468/can0 send a.json
//   Configuration sent OK
#include <QtCore/QCoreApplication>
#include <QtNetwork/QTcpSocket>
#include <QtSerialBus/QCanBus>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/configexchange.h"
#include "link/configfile.h"
#include "link/tq5cancomms.h"
#include "link/tq5protocol.h"
#include "platform/candriver/buslist.h"
#include "platform/candriver/driver.h"

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitInterface = 2;
constexpr int kExitProtocol = 3;
constexpr int kExitNotFound = 4;
constexpr int kExitNotStored = 5;

// How long the search listens for a receiver at least: its idle status starts
// a second after the last command it heard.
constexpr std::chrono::milliseconds kFindLimit{2500};

// The port a virtualcan interface without tcp://... uses.
constexpr quint16 kVirtualCanDefaultPort = 35468;

const char* const kUsage =
    "usage: tq5ctl [--can=BUS] [--base=ID] [--trace=FILE] COMMAND\n"
    "  COMMAND: find | version | info | get [-o FILE] | send FILE | size PAGE\n"
    "           | read PAGE ADDR LEN | write PAGE ADDR HEX... | buses\n";

const char* const kHelp =
    "\n"
    "Talks to a TQ5 Beacon Receiver over the CAN bus: finds it at base 0xE4, 0x1E4,\n"
    "0x4E4 or 0x5E4 (unless --base gives it), then reads or writes its memory pages.\n"
    "Numbers are decimal or 0x-hex; HEX bytes are written like 00 69 or 0069.\n"
    "\n"
    "  --can=BUS    sim, sim:OPTIONS or PLUGIN:INTERFACE (default: TQ5_CAN, the\n"
    "               settings file, then socketcan:can0)\n"
    "  --base=ID    the receiver's base identifier; no search\n"
    "  --trace=FILE every frame sent or received, in the candump log format that\n"
    "               can-utils (log2asc, canplayer) and python-can read\n"
    "\n"
    "  buses        the CAN plugins installed, the interfaces each sees now as\n"
    "               --can= texts, and the bus used now with where it comes from\n"
    "  info         the receiver's device information text\n"
    "  get          Get Config: the configuration as a JSON file (to FILE with -o)\n"
    "  send FILE    Send Config from a JSON file ('-': standard input): write,\n"
    "               read back and compare, store in EE; done when the receiver\n"
    "               reports the block stored\n"
    "\n"
    "A configuration file (mode 0-15 or \"any\"; id 0-99, 0-31 for modes 14 and 15,\n"
    "or \"any\"; output \"can\" or \"switched\"; at most 16 distinct pairs):\n"
    "  {\"output\": \"switched\", \"mode\": \"any\", \"id\": \"any\",\n"
    "   \"pairs\": [{\"mode\": 3, \"id\": 7}, {\"mode\": 15, \"id\": 2}]}\n"
    "\n"
    "Examples, against tq5sim --can=virtualcan:tcp://127.0.0.1:35468/can0 --base=0x4E4:\n"
    "  $ tq5ctl --can=virtualcan:tcp://127.0.0.1:35468/can0 find\n"
    "  receiver at base 0x4E4\n"
    "  $ tq5ctl --can=virtualcan:tcp://127.0.0.1:35468/can0 version\n"
    "  105\n"
    "  $ tq5ctl --can=virtualcan:tcp://127.0.0.1:35468/can0 --base=0x4E4 size 13\n"
    "  32\n"
    "  $ tq5ctl --can=virtualcan:tcp://127.0.0.1:35468/can0 --base=0x4E4 read 10 0 20\n"
    "  00 69 7E D3 FF FF 00 00 00 00 00 00 00 00 00 00\n"
    "  00 00 00 00\n"
    "  $ tq5ctl --can=virtualcan:tcp://127.0.0.1:35468/can0 --base=0x4E4 write 7 0 12 34 abcd\n"
    "  wrote 4 bytes\n"
    "  $ tq5ctl --can=virtualcan:tcp://127.0.0.1:35468/can0 --base=0x4E4 read 7 0 4\n"
    "  12 34 AB CD\n"
    "  $ tq5ctl --can=virtualcan:tcp://127.0.0.1:35468/can0 --base=0x4E4 read 99 0 1\n"
    "  Comms Error : Bad Page (ReadBuffer() - checking response header [NAK])\n"
    "  $ tq5ctl --can=virtualcan:tcp://127.0.0.1:35468/can0 info\n"
    "  TQ5 Beacon Receiver (simulated)\n"
    "  $ tq5ctl --can=virtualcan:tcp://127.0.0.1:35468/can0 get -o a.json\n"
    "  Configuration read OK: a.json\n"
    "  $ tq5ctl --can=virtualcan:tcp://127.0.0.1:35468/can0 send a.json\n"
    "  Configuration sent OK\n"
    "\n"
    "Exit status: 0 done, 1 usage (also a bus whose plugin is not installed, or a\n"
    "configuration file that breaks a rule: nothing is sent), 2 CAN interface error,\n"
    "3 protocol error (also a configuration block with a bad version or CRC),\n"
    "4 receiver not found, 5 configuration not stored (read back differs, or the\n"
    "receiver did not report it stored).\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

unsigned long ParseNumber(const std::string& text, unsigned long maximum, const char* what) {
    int radix = 10;
    std::string_view digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        radix = 16;
        digits.remove_prefix(2);
    }
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, radix);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value > maximum)
        throw UsageError(std::string("bad ") + what + " '" + text + "' (0 to " + std::to_string(maximum) + ")");
    return value;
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

struct Command {
    std::optional<DWORD> base;
    std::string name;
    std::string file;       // get -o FILE, send FILE
    TQ5::CONFIG config{};  // send: the file's block
    std::uint8_t page = 0;
    std::uint16_t address = 0;
    std::uint16_t length = 0;
    std::vector<BYTE> bytes;
};

Command ParseCommand(const std::vector<std::string>& args) {
    Command command;
    std::size_t i = 1;
    for (; i < args.size() && args[i].starts_with("--"); ++i) {
        if (args[i].starts_with("--can=") || args[i].starts_with("--trace=")) continue;  // the driver's settings take them
        if (args[i].starts_with("--base=")) {
            command.base = static_cast<DWORD>(ParseNumber(args[i].substr(7), 0x7FC, "base"));
            continue;
        }
        throw UsageError("unknown option '" + args[i] + "'");
    }
    if (i == args.size()) throw UsageError("no command");
    command.name = args[i];
    const std::vector<std::string> operands(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());

    const auto want = [&](std::size_t count) {
        if (operands.size() != count)
            throw UsageError("'" + command.name + "' takes " + std::to_string(count) + " operands");
    };
    const auto pageAndAddress = [&] {
        command.page = static_cast<std::uint8_t>(ParseNumber(operands[0], 255, "page"));
        if (operands.size() > 1) command.address = static_cast<std::uint16_t>(ParseNumber(operands[1], 0xFFFF, "address"));
    };
    if (command.name == "find" || command.name == "version" || command.name == "info" || command.name == "buses") {
        want(0);
    } else if (command.name == "get") {
        if (!operands.empty()) {
            if (operands.size() != 2 || operands[0] != "-o") throw UsageError("'get' takes nothing or -o FILE");
            command.file = operands[1];
        }
    } else if (command.name == "send") {
        want(1);
        command.file = operands[0];
    } else if (command.name == "size") {
        want(1);
        pageAndAddress();
    } else if (command.name == "read") {
        want(3);
        pageAndAddress();
        command.length = static_cast<std::uint16_t>(ParseNumber(operands[2], 0xFFFF, "length"));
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

// The file's text, or standard input's for "-".
std::string ReadInput(const std::string& file) {
    std::stringstream text;
    if (file == "-") {
        text << std::cin.rdbuf();
        return text.str();
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) throw UsageError("cannot read '" + file + "': " + std::strerror(errno));
    text << in.rdbuf();
    return text.str();
}

// Into a new file beside it first, so that a failed write leaves the old file whole.
void WriteOutput(const std::string& file, const std::string& text) {
    const std::string temporary = file + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) throw std::runtime_error("cannot write '" + temporary + "': " + std::strerror(errno));
    }
    if (std::rename(temporary.c_str(), file.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        std::remove(temporary.c_str());
        throw std::runtime_error("cannot write '" + file + "': " + reason);
    }
}

// The window's text for a CAN failure of an exchange, then the driver's own.
void ComplainCan(const char* windowText, const CANException& e) {
    if (const char* warning = CanWarningText(e.Code)) windowText = warning;
    std::fprintf(stderr, "%s\n%s\n", windowText, e.Message().c_str());
}

int GetConfig(TQ5CanComms& comms, const Command& command) {
    const TQ5::GetConfigResult read = TQ5::GetConfig(comms);
    if (!read.valid) {
        std::fprintf(stderr,
                     "Configuration could not be read: Version and/or CRC incorrect (version %u, CRC 0x%04X, "
                     "the block's CRC is 0x%04X)\n",
                     static_cast<unsigned>(read.asRead.version), static_cast<unsigned>(read.asRead.crc_16),
                     static_cast<unsigned>(TQ5::ConfigCrc(read.asRead)));
        return kExitProtocol;
    }
    const std::string text = TQ5::ConfigFileText(read.config);
    if (command.file.empty() || command.file == "-") {
        std::fputs(text.c_str(), stdout);
    } else {
        WriteOutput(command.file, text);
        std::printf("Configuration read OK: %s\n", command.file.c_str());
    }
    return 0;
}

int SendConfig(TQ5CanComms& comms, const Command& command) {
    const TQ5::SendConfigResult sent = TQ5::SendConfig(comms, command.config);
    if (sent.outcome != TQ5::SendConfigOutcome::Stored) {
        std::fprintf(stderr, "Configuration could not be sent, please try again: %s\n",
                     TQ5::SendConfigOutcomeText(sent.outcome).c_str());
        return kExitNotStored;
    }
    std::printf("Configuration sent OK\n");
    return 0;
}

// Runs an exchange of the window: its failure text first, then the link's.
template <class Exchange>
int WindowExchange(const char* failureText, Exchange exchange) {
    try {
        return exchange();
    } catch (const CANException& e) {
        ComplainCan(failureText, e);
        return kExitInterface;
    } catch (const ETQ5Comms& e) {
        std::fprintf(stderr, "%s\n%s\n", failureText, e.Message().c_str());
        return kExitProtocol;
    }
}

// The window's text when no receiver answers.
const char* const kNotFoundText = "Cannot find Beacon Receiver.\nCheck that the CAN cable is properly connected.";

// Runs the command on an open link; returns the exit status.
int Run(TQ5CanComms& comms, const Command& command) {
    if (command.base) {
        comms.SetBase(static_cast<std::int32_t>(*command.base));
    } else {
        const std::vector<DWORD> candidates(std::begin(TQ5::BASE_IDS), std::end(TQ5::BASE_IDS));
        // A receiver sends its idle status only after a second without commands, so
        // one that a program has just talked to is heard a little later.
        const auto giveUp = std::chrono::steady_clock::now() + kFindLimit;
        std::int32_t found = -1;
        do {
            found = comms.FindBase(candidates);
        } while (found < 0 && std::chrono::steady_clock::now() < giveUp);
        if (found < 0) {
            std::fprintf(stderr, "%s\n", kNotFoundText);
            return kExitNotFound;
        }
        comms.SetBase(static_cast<std::int32_t>(candidates[static_cast<std::size_t>(found)]));
    }

    if (command.name == "find") {
        if (command.base && comms.FindBase({*command.base}) < 0) {
            std::fprintf(stderr, "%s\n", kNotFoundText);
            return kExitNotFound;
        }
        std::printf("receiver at base 0x%X\n", static_cast<unsigned>(comms.Base()));
    } else if (command.name == "version") {
        BYTE version[2] = {};
        comms.ReadBuffer(version, sizeof version, TQ5::page::FIRMWARE, 0);
        std::printf("%u\n", static_cast<unsigned>(version[0] << 8 | version[1]));
    } else if (command.name == "get") {
        return WindowExchange("Configuration could not be read.", [&] { return GetConfig(comms, command); });
    } else if (command.name == "send") {
        return WindowExchange("Configuration could not be sent, please try again.",
                              [&] { return SendConfig(comms, command); });
    } else if (command.name == "info") {
        return WindowExchange("The device information could not be read", [&] {
            std::printf("%s\n", TQ5::ReadDeviceInfo(comms).c_str());
            return 0;
        });
    } else if (command.name == "size") {
        std::printf("%d\n", comms.ReadBuffer(nullptr, 0, command.page, command.address));
    } else if (command.name == "read") {
        std::vector<BYTE> bytes(command.length);
        comms.ReadBuffer(bytes.data(), command.length, command.page, command.address);
        PrintHex(bytes);
    } else {
        comms.SendBuffer(command.bytes.data(), static_cast<std::uint16_t>(command.bytes.size()), command.page,
                         command.address);
        std::printf("wrote %zu bytes\n", command.bytes.size());
    }
    return 0;
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "tq5ctl: %s\n%s", message.c_str(), kUsage);
    return kExitUsage;
}

// Every plugin with the interfaces it sees now, then the bus in use.
int ListBuses(const std::vector<std::string>& args) {
    std::fputs(candriver::BusListText(candriver::ListBuses(), args).c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // the QtSerialBus buses need one
    const std::vector<std::string> args(argv, argv + argc);
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::printf("%s%s", kUsage, kHelp);
            return 0;
        }
    }

    Command command;
    try {
        command = ParseCommand(args);
    } catch (const std::exception& e) {
        return Usage(e.what());
    }
    if (command.name == "buses") return ListBuses(args);
    if (command.name == "send") {
        // Refused before anything is sent.
        try {
            const std::string name = command.file == "-" ? "standard input" : command.file;
            command.config = TQ5::ParseConfigFile(ReadInput(command.file), name);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tq5ctl: %s\n", e.what());
            return kExitUsage;
        }
    }
    try {
        candriver::InstallDriver(candriver::LoadDriverSettings(args));
    } catch (const std::exception& e) {
        return Usage(e.what());
    }

    int status = 0;
    try {
        TQ5CanComms comms;
        status = Run(comms, command);
    } catch (const CANException& e) {
        std::fprintf(stderr, "%s\n", e.Message().c_str());
        status = kExitInterface;
    } catch (const ETQ5Comms& e) {
        std::fprintf(stderr, "%s\n", e.Message().c_str());
        status = kExitProtocol;
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "tq5ctl: %s\n", e.what());
        status = kExitUsage;
    }
    std::fflush(stdout);
    candriver::UninstallDriver();
    return status;
}
