// tq5ctl: finds a TQ5 receiver on the CAN bus and reads or writes its pages,
// for scripts and workshops.
//
//   $ tq5ctl --can=virtualcan:tcp://127.0.0.1:35468/can0 find
//   receiver at base 0x4E4
//   $ tq5ctl --can=virtualcan:tcp://127.0.0.1:35468/can0 --base=0x4E4 read 10 0 20
//   00 69 7E D3 FF FF 00 00 00 00 00 00 00 00 00 00
//   00 00 00 00
#include <QtCore/QCoreApplication>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/tq5cancomms.h"
#include "platform/candriver/driver.h"

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitInterface = 2;
constexpr int kExitProtocol = 3;
constexpr int kExitNotFound = 4;

const DWORD kCandidateBases[] = {0xE4, 0x1E4, 0x4E4, 0x5E4};

const char* const kUsage =
    "usage: tq5ctl [--can=BUS] [--base=ID] find | version | size PAGE | read PAGE ADDR LEN | write PAGE ADDR HEX...\n";

const char* const kHelp =
    "\n"
    "Talks to a TQ5 Beacon Receiver over the CAN bus: finds it at base 0xE4, 0x1E4,\n"
    "0x4E4 or 0x5E4 (unless --base gives it), then reads or writes its memory pages.\n"
    "Numbers are decimal or 0x-hex; HEX bytes are written like 00 69 or 0069.\n"
    "\n"
    "  --can=BUS    sim, sim:OPTIONS or PLUGIN:INTERFACE (default: TQ5_CAN, the\n"
    "               settings file, then socketcan:can0)\n"
    "  --base=ID    the receiver's base identifier; no search\n"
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
    "\n"
    "Exit status: 0 done, 1 usage, 2 CAN interface error, 3 protocol error,\n"
    "4 receiver not found.\n";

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
    std::uint8_t page = 0;
    std::uint16_t address = 0;
    std::uint16_t length = 0;
    std::vector<BYTE> bytes;
};

Command ParseCommand(const std::vector<std::string>& args) {
    Command command;
    std::size_t i = 1;
    for (; i < args.size() && args[i].starts_with("--"); ++i) {
        if (args[i].starts_with("--can=")) continue;  // the driver's settings take it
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
    if (command.name == "find" || command.name == "version") {
        want(0);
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

// Runs the command on an open link; returns the exit status.
int Run(TQ5CanComms& comms, const Command& command) {
    if (command.base) {
        comms.SetBase(static_cast<std::int32_t>(*command.base));
    } else {
        const std::vector<DWORD> candidates(std::begin(kCandidateBases), std::end(kCandidateBases));
        const std::int32_t found = comms.FindBase(candidates);
        if (found < 0) {
            std::fprintf(stderr, "Cannot find Beacon Receiver.\nCheck that the CAN cable is properly connected.\n");
            return kExitNotFound;
        }
        comms.SetBase(static_cast<std::int32_t>(candidates[static_cast<std::size_t>(found)]));
    }

    if (command.name == "find") {
        if (command.base && comms.FindBase({*command.base}) < 0) {
            std::fprintf(stderr, "Cannot find Beacon Receiver.\nCheck that the CAN cable is properly connected.\n");
            return kExitNotFound;
        }
        std::printf("receiver at base 0x%X\n", static_cast<unsigned>(comms.Base()));
    } else if (command.name == "version") {
        BYTE version[2] = {};
        comms.ReadBuffer(version, sizeof version, 2, 0);
        std::printf("%u\n", static_cast<unsigned>(version[0] << 8 | version[1]));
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
    }
    std::fflush(stdout);
    candriver::UninstallDriver();
    return status;
}
