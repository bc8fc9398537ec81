// tq5ctl: finds a TQ5 receiver on the CAN bus and reads or writes its pages,
// for scripts and workshops. Every configuration read or written is kept in
// the history of configurations (history/), which restore sends back.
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
//   Configuration sent OK to the receiver at base 0x4E4 (firmware 105, TQ5 Beacon Receiver (simulated))
#include <QtCore/QCoreApplication>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSettings>
#include <QtSerialBus/QCanBus>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>

#include "link/configexchange.h"
#include "link/configfile.h"
#include "link/connect.h"
#include "link/failuretext.h"
#include "history/history.h"
#include "link/outputfile.h"
#include "link/readretry.h"
#include "link/tq5cancomms.h"
#include "platform/candriver/buslist.h"
#include "protocol/format.h"
#include "protocol/numbers.h"
#include "protocol/tq5blocks.h"
#include "protocol/tq5protocol.h"
#include "platform/candriver/driver.h"
#include "platform/candriver/interfacestate.h"
#include "platform/candriver/pluginlog.h"
#include "platform/candriver/settingsfile.h"
#include "platform/candriver/simbus.h"
#include "platform/cmdline/cmdline.h"
#include "platform/cmdline/runtimefolder.h"
#include "platform/cmdline/stopsignals.h"

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitInterface = 2;
constexpr int kExitProtocol = 3;
constexpr int kExitNotFound = 4;
constexpr int kExitNotStored = 5;
constexpr int kExitUnsupportedFirmware = 6;
constexpr int kExitSeveralReceivers = 7;
constexpr int kExitDiffers = 8;
constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as shells report it

// A send that failed on the wire is repeated from its start this many times.
constexpr int kDefaultSendRetries = 2;
constexpr int kMaxSendRetries = 10;

// Set once anything may have reached the receiver's memory.
bool g_writeBegan = false;

// Ctrl+C and SIGTERM end an exchange at its next step (the link's cancel
// request), never between the frames of one: a thread of its own takes them,
// blocked everywhere else. Outside an exchange they end the program at once.
class Interruption {
public:
    // Before any other thread starts, so that all of them inherit the mask.
    Interruption()
        : stopSignals_([this](int) {
              switch (phase_.load()) {
              case Phase::Exchanging: cancel_.Set(); break;
              case Phase::Recording: deferred_ = true; break;
              // Interrupted, as README's table has it, whichever signal it was.
              case Phase::Other: std::_Exit(kExitInterrupted);
              }
          }) {}

    // While an exchange runs, a signal asks it to give up instead.
    void SetExchanging(bool exchanging) { phase_ = exchanging ? Phase::Exchanging : Phase::Other; }
    // While the history is written (a wait with a bound of its own), a signal
    // waits for the record: the result and its status stand.
    void SetRecording(bool recording) { phase_ = recording ? Phase::Recording : Phase::Other; }
    bool CameWhileRecording() const { return deferred_; }
    TCancelRequest& Request() { return cancel_; }

private:
    enum class Phase { Other, Exchanging, Recording };
    std::atomic<Phase> phase_{Phase::Other};
    std::atomic<bool> deferred_{false};
    TCancelRequest cancel_;
    cmdline::StopSignals stopSignals_;  // last: its thread starts once the rest is ready
};

// How long the search listens: a receiver's idle status starts a second after
// the last command it heard, then comes every 100 ms. A command's search goes
// on a little past that once one is heard, to learn whether another answers.
constexpr std::chrono::milliseconds kFindLimit{2500};
constexpr std::chrono::milliseconds kSettleAfterIdleStart{1200};

const char* const kUsage =
    "usage: tq5ctl [OPTION]... COMMAND [OPERAND]...\n"
    "  COMMAND: find | version | info | get [-o FILE] | send [--dry-run] FILE\n"
    "           | diff FILE | history [--show ID [-o FILE]] | restore [--sent] ID\n"
    "           | size PAGE | read PAGE ADDR LEN | write PAGE ADDR HEX... | buses\n"
    "'tq5ctl --help' explains each, with the options and the exit status.\n";

const char* const kHelp =
    "usage: tq5ctl [OPTION]... COMMAND [OPERAND]...\n"
    "\n"
    "Talks to a TQ5 Beacon Receiver over the CAN bus: finds it at base 0xE4, 0x1E4,\n"
    "0x4E4 or 0x5E4 (unless --base gives it), then reads or writes its memory pages.\n"
    "Every configuration read or written (get, diff, send, restore, and write to\n"
    "page 10 or 11) is kept in the history, with the receiver and what it held\n"
    "before a write. Options go anywhere on the line, as --opt=VALUE or --opt VALUE.\n"
    "Numbers are decimal or 0x-hex; HEX bytes are written like 00 69 or 0069.\n"
    "\n"
    "Options:\n"
    "  --can=BUS       sim, sim:OPTIONS or PLUGIN:INTERFACE (default: TQ5_CAN, the\n"
    "                  settings file, then socketcan:can0)\n"
    "  --bitrate=N     the bus's bit rate in bit/s, where the plugin sets it (as the\n"
    "                  setting can/bitrate)\n"
    "  --base=ID       the receiver's base identifier; no search. Without it, a\n"
    "                  command that talks to a receiver listens up to 2.5 s and\n"
    "                  refuses when more than one answers (exit 7). For history,\n"
    "                  only the entries of that base\n"
    "  --wait=SECONDS  how long to wait while another tq5 program on this machine\n"
    "                  talks on the same bus (default 10), then exit 2\n"
    "  --trace=FILE    every frame sent or received, added to FILE in the candump log\n"
    "                  format that can-utils (log2asc, canplayer) and python-can read;\n"
    "                  FILE '-' is standard error, so standard output keeps the result\n"
    "  --trace-all     the trace shows every frame on the bus, not only the receiver's\n"
    "  --json          the result as one JSON document on standard output\n"
    "  -o, --output=FILE  get, history --show: the configuration file to write\n"
    "  --history=PATH  the history: an SQLite file, or\n"
    "                  postgresql://USER@HOST[:PORT]/DATABASE (default: the setting\n"
    "                  history/database, then $XDG_DATA_HOME/tq5/history.sqlite).\n"
    "                  Keep a server's password in ~/.pgpass, not on the command line\n"
    "  --no-history    keep nothing in the history\n"
    "  --retries=N     send, restore: how often a send that failed on the wire (a\n"
    "                  time-out, a bad CRC or sequence, a lost acknowledgement) is\n"
    "                  repeated from its start, each repeat named on standard error\n"
    "                  (default 2, at most 10; 0: a single attempt)\n"
    "  -h, --help      this text\n"
    "  --version       the program's version\n"
    "A history that cannot be written stops nothing: one line 'tq5ctl: warning: ...'\n"
    "on standard error, the same result and exit status, and the record waits in\n"
    "history-pending.sqlite beside the default history until it can be written.\n"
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
    "  send FILE       Send Config from a JSON file ('-': standard input): read what\n"
    "                  the receiver holds (for the history), write, read back and\n"
    "                  compare, store in EE; done when the receiver reports the block\n"
    "                  stored. When that first read fails, nothing is written.\n"
    "                  A send the wire broke is repeated (--retries); a refusal,\n"
    "                  bus-off, no acknowledgement or a full queue end it at once\n"
    "      $ tq5ctl send a.json\n"
    "      Configuration sent OK to the receiver at base 0x4E4 (firmware 105, TQ5\n"
    "      Beacon Receiver (simulated))\n"
    "  send --dry-run FILE  what send would change, as diff shows it; nothing is\n"
    "                  written, and the status is 0 whether or not it differs\n"
    "  diff FILE       the receiver's configuration against FILE, one line for each\n"
    "                  field that differs: the field, the receiver's value, the\n"
    "                  file's. Exit 0 when they are the same, 8 when they differ\n"
    "      $ tq5ctl diff b.json\n"
    "      mode: receiver any, file 14\n"
    "  history         the history, newest first, one line an entry: entry, time\n"
    "                  (UTC), operation, outcome, bus, base, the block, and the block\n"
    "                  before a write. --bus=TEXT (as recorded), --base=ID,\n"
    "                  --device=TEXT (part of the device information), --since=TIME,\n"
    "                  --until=TIME (UTC, 2026-12-16 or 2026-12-16T21:40:05; a\n"
    "                  shorter time is its whole day or hour) and --limit=N choose\n"
    "                  entries; --json (blocks in hex) or --csv give every field\n"
    "      $ tq5ctl history --limit=1    (one line an entry, cut here)\n"
    "      2  2026-12-16T21:40:05Z  send     stored         sim  0x4E4  switched,\n"
    "      mode 14, ID 31 (before: CAN, any mode, any ID)\n"
    "  history --show ID [-o FILE]  the block of entry ID as a configuration file,\n"
    "                  as get writes it\n"
    "  history --pending  the records waiting in the pending file, under the\n"
    "                  history each waits for; --drop-pending drops them all\n"
    "  restore ID      sends the block the receiver held before entry ID (for an\n"
    "                  entry that read, the block it read) as send does: the same\n"
    "                  checks, receiver, firmware and exit status. --sent sends the\n"
    "                  block the entry sent instead\n"
    "      $ tq5ctl restore 2\n"
    "      Configuration sent OK to the receiver at base 0x4E4 (firmware 105, TQ5\n"
    "      Beacon Receiver (simulated)): the block from before history entry 2\n"
    "  size PAGE       the size of a memory page in bytes\n"
    "      $ tq5ctl --base=0x4E4 size 13\n"
    "      32\n"
    "  read PAGE ADDR LEN    LEN bytes of a page from ADDR on\n"
    "      $ tq5ctl --base=0x4E4 read 10 0 20\n"
    "      00 69 7E D3 FF FF 00 00 00 00 00 00 00 00 00 00\n"
    "      00 00 00 00\n"
    "      $ tq5ctl --base=0x4E4 read 99 0 1\n"
    "      Comms Error : Bad Page (ReadBuffer() - checking response header [NAK])\n"
    "  write PAGE ADDR HEX...  bytes written to a page from ADDR on; on a\n"
    "                  configuration page (10, 11) the page is read first for the\n"
    "                  history, and nothing is written when that read fails\n"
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
    "  send     {\"stored\": true, \"outcome\": \"stored\", \"base\": 1252, \"base_hex\":\n"
    "           \"0x4E4\", \"firmware\": 105, \"info\": ...}; also when not stored, with\n"
    "           outcome \"read-back-differs\", \"store-not-reported\" or \"not-stored\"\n"
    "           and the reason; restore adds \"entry\" and \"restored\" (\"before\",\n"
    "           \"sent\" or \"read\")\n"
    "  diff     {\"equal\": false, \"differences\": [{\"field\": \"mode\", \"receiver\":\n"
    "           \"any\", \"file\": \"14\"}], \"base\": ..., \"base_hex\": ..., \"firmware\":\n"
    "           ..., \"info\": ...}; send --dry-run the same with \"dry_run\": true\n"
    "  history  [{\"id\": 2, \"time\": ..., \"host\": ..., \"user\": ..., \"program\": ...,\n"
    "           \"bus\": ..., \"base\": 1252, \"base_hex\": ..., \"firmware\": 105,\n"
    "           \"device_info\": ..., \"operation\": \"send\", \"outcome\": \"stored\",\n"
    "           \"reason\": \"\", \"exit_status\": 0, \"block\": \"0069...\", \"before\":\n"
    "           \"0069...\"}]; null where unknown. --csv: the same fields, a header\n"
    "           line first, quoted as RFC 4180 says; a text that starts with = + - @\n"
    "           gets a ' before it, so that a spreadsheet does not take it as a formula\n"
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
    "  1  usage: a bad option or operand, a bus whose plugin is not installed, an\n"
    "     entry the history does not hold or one restore cannot send; or a refused\n"
    "     file: a configuration file that breaks a rule (nothing is sent), an output\n"
    "     file that cannot be written; or a history that history or restore cannot\n"
    "     read\n"
    "  2  CAN interface error; also a send whose write never left this computer\n"
    "     (the interface's queue stayed full: nothing was written), or a settings\n"
    "     file that is a FIFO or a device\n"
    "  3  protocol error; also a configuration block with a bad version or CRC, or\n"
    "     one that the file cannot hold\n"
    "  4  no receiver found (also none at --base)\n"
    "  5  configuration not stored: the send failed once a frame of its write had\n"
    "     left, the block read back differs, or the receiver did not report it stored\n"
    "  6  the receiver's firmware is not one this software supports (100 to 109):\n"
    "     get, diff, send, restore and write refuse it and nothing is read or\n"
    "     written; version still reports it\n"
    "  7  more than one receiver answers and no --base chooses one: each is named\n"
    "     with its firmware, nothing is read or written\n"
    "  8  diff: the receiver's configuration differs from the file\n"
    "  130  interrupted (Ctrl+C or SIGTERM): the exchange ended at its next step and\n"
    "     the message says whether the write had begun\n"
    "A CAN interface error (2) is also another tq5 program on this machine that\n"
    "kept the bus longer than --wait: the message names the bus and the program.\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::uint64_t ParseNumber(const std::string& text, std::uint64_t maximum, const char* what, std::uint64_t minimum = 0) {
    try {
        return tq5::ParseNumber(text, minimum, maximum, what);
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

// A UTC time as the history's filters take it: a leading part of
// 2026-12-16T21:40:05Z, a blank allowed for the T.
std::string ParseTime(const std::string& text, const char* option) {
    constexpr std::string_view kShape = "0000-00-00T00:00:00Z";
    std::string time = text;
    if (time.size() > 10 && time[10] == ' ') time[10] = 'T';
    bool good = false;
    for (const std::size_t length : {4, 7, 10, 13, 16, 19, 20}) good = good || time.size() == length;
    for (std::size_t i = 0; good && i < time.size(); ++i)
        good = kShape[i] == '0' ? time[i] >= '0' && time[i] <= '9' : time[i] == kShape[i];
    // Each part that is there must name a real calendar day and time of day:
    // compared as text, 2027-13-45 would match nothing and 0000-00-00 all.
    const auto part = [&time, good](std::size_t at, std::size_t length) {
        return good && time.size() >= at + length ? std::stoi(time.substr(at, length)) : -1;
    };
    const int year = part(0, 4), month = part(5, 2), day = part(8, 2);
    const int hour = part(11, 2), minute = part(14, 2), second = part(17, 2);
    if (good) good = year >= 1;
    if (good && month >= 0) good = month >= 1 && month <= 12;
    if (good && day >= 0)
        good = std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day)))
                   .ok();
    if (good) good = hour <= 23 && minute <= 59 && second <= 59;
    if (!good)
        throw UsageError(std::string(option) + " takes a UTC time such as 2026-12-16 or 2026-12-16T21:40:05, not '" +
                         text + "'");
    return time;
}

void PrintHex(const std::vector<BYTE>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i)
        std::printf("%02X%c", bytes[i], (i % 16 == 15 || i + 1 == bytes.size()) ? '\n' : ' ');
}

void PrintJson(const QJsonObject& object) {
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Indented).constData(), stdout);
}

QString QText(const std::string& text) { return QString::fromStdString(text); }

std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

// Bytes as the configuration file writes them: lower-case, no blanks.
std::string HexText(const std::uint8_t* bytes, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) text += tq5::Format("%02x", static_cast<unsigned>(bytes[i]));
    return text;
}
std::string HexText(const std::vector<std::uint8_t>& bytes) { return HexText(bytes.data(), bytes.size()); }

// Text from a receiver or from a history others write too, made harmless on a
// terminal: control characters (C0, DEL, C1) become '?'.
std::string Printable(const std::string& text) {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) {
            shown += '?';
            if (c1) ++i;
        } else {
            shown += text[i];
        }
    }
    return shown;
}

// A record's bytes are the block as the receiver holds it (version and CRC
// big-endian), as 'read 10 0 59' shows it.
std::vector<std::uint8_t> BlockBytes(TQ5::CONFIG hostOrder) {
    TQ5::ConfigToReceiverOrder(hostOrder);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&hostOrder);
    return std::vector<std::uint8_t>(bytes, bytes + sizeof hostOrder);
}

// The block a record holds, in host order; nothing when it holds none.
std::optional<TQ5::CONFIG> RecordedConfig(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() != sizeof(TQ5::CONFIG)) return std::nullopt;
    TQ5::CONFIG config{};
    std::memcpy(&config, bytes.data(), sizeof config);
    TQ5::ConfigToHostOrder(config);
    return config;
}

bool ConfigValid(TQ5::CONFIG config) { return TQ5::ValidateConfig(config); }

// The texts of a block's fields, in the configuration file's words.
std::string AnyOr(std::uint8_t value) { return value == TQ5::ANY ? "any" : std::to_string(value); }
// Any byte but 0 is CAN, as the window reads it.
std::string OutputText(std::uint8_t canBeacon) { return canBeacon ? "can" : "switched"; }
std::string DebugText(std::uint8_t debug) {
    if (debug <= 1) return debug ? "true" : "false";
    return std::to_string(debug);
}
std::string PairsText(const TQ5::CONFIG& config) {
    std::string text;
    for (int i = 0; i < TQ5::UsableAliasCount(config); ++i)
        text += tq5::Format("%smode %u ID %u", i ? ", " : "", unsigned{config.aliases[i].mode},
                            unsigned{config.aliases[i].id});
    if (text.empty()) text = "none";
    if (config.num_beacon_aliases > TQ5::MAX_BEACON_ALIASES)
        text += " (count " + std::to_string(config.num_beacon_aliases) + ")";
    return text;
}
// Bytes the file writes only when not 0: "none" for all 0.
std::string BytesText(const std::uint8_t* bytes, std::size_t size) {
    const bool zero = std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; });
    return zero ? "none" : HexText(bytes, size);
}
std::string UnusedAliasesText(const TQ5::CONFIG& config) {
    const int pairs = TQ5::UsableAliasCount(config);
    const auto* first = reinterpret_cast<const std::uint8_t*>(config.aliases + pairs);
    return BytesText(first, sizeof(TQ5::BEACON) * static_cast<std::size_t>(TQ5::MAX_BEACON_ALIASES - pairs));
}
std::string CrcText(const TQ5::CONFIG& config) {
    std::string text = tq5::Format("0x%04X", static_cast<unsigned>(config.crc_16));
    if (TQ5::ConfigCrc(config) != config.crc_16) text += " (incorrect)";
    return text;
}

struct Difference {
    std::string field, receiver, file;
};

// Field by field, the receiver's block (sealed, host order) against the
// file's (likewise). Empty: the same bytes.
std::vector<Difference> Differences(const TQ5::CONFIG& receiver, const TQ5::CONFIG& file) {
    std::vector<Difference> differences;
    const auto compare = [&](const char* field, const std::string& held, const std::string& sent) {
        if (held != sent) differences.push_back({field, held, sent});
    };
    compare("output", OutputText(receiver.can_beacon), OutputText(file.can_beacon));
    compare("mode", AnyOr(receiver.beacon_output_mode), AnyOr(file.beacon_output_mode));
    compare("id", AnyOr(receiver.beacon_output_id), AnyOr(file.beacon_output_id));
    compare("pairs", PairsText(receiver), PairsText(file));
    compare("unused_aliases", UnusedAliasesText(receiver), UnusedAliasesText(file));
    compare("debug", DebugText(receiver.debug_enabled), DebugText(file.debug_enabled));
    compare("reserved", BytesText(receiver.reserved, sizeof receiver.reserved),
            BytesText(file.reserved, sizeof file.reserved));
    compare("version", std::to_string(receiver.version), std::to_string(file.version));
    // A CRC that differs because the content does says nothing more.
    if (TQ5::ConfigCrc(receiver) != receiver.crc_16) compare("crc", CrcText(receiver), CrcText(file));
    if (differences.empty() && std::memcmp(&receiver, &file, sizeof file) != 0) {
        const std::vector<std::uint8_t> held = BlockBytes(receiver), sent = BlockBytes(file);
        compare("bytes", HexText(held), HexText(sent));
    }
    return differences;
}

// A block in a few words, for a line of the history.
std::string Summary(const std::vector<std::uint8_t>& bytes) {
    const std::optional<TQ5::CONFIG> config = RecordedConfig(bytes);
    if (!config) return bytes.empty() ? "no block" : std::to_string(bytes.size()) + " bytes";
    std::string text = ConfigValid(*config) ? "" : "bad version or CRC: ";
    text += config->can_beacon ? "CAN" : "switched";
    text +=
        config->beacon_output_mode == TQ5::ANY ? ", any mode" : ", mode " + std::to_string(config->beacon_output_mode);
    text += config->beacon_output_id == TQ5::ANY ? ", any ID" : ", ID " + std::to_string(config->beacon_output_id);
    if (TQ5::UsableAliasCount(*config) > 0) text += ", pairs " + PairsText(*config);
    if (config->debug_enabled) text += ", debug " + DebugText(config->debug_enabled);
    return text;
}

// "receiver at base 0x4E4 (firmware 105, TQ5 Beacon Receiver (simulated))"
std::string ReceiverText(DWORD base, std::uint16_t firmware, const std::string& info) {
    std::string text = "receiver at base " + Hex(base) + " (firmware " + std::to_string(firmware);
    if (!info.empty()) text += ", " + Printable(info);
    return text + ")";
}

void AddReceiver(QJsonObject& object, DWORD base, std::uint16_t firmware, const std::string& info) {
    object["base"] = static_cast<qint64>(base);
    object["base_hex"] = QText(Hex(base));
    object["firmware"] = static_cast<int>(firmware);
    object["info"] = QText(info);
}

bool IsConfigPage(std::uint8_t page) { return page == TQ5::page::EE_CONFIG || page == TQ5::page::RAM_CONFIG; }

struct Command {
    std::optional<DWORD> base;
    std::string name;
    std::string file;  // get -o FILE, send FILE, diff FILE, history --show ID -o FILE
    bool json = false;
    bool csv = false;          // history
    bool pending = false;      // history: the records waiting in the pending file
    bool dropPending = false;  // history: take them out
    bool dryRun = false;       // send: compare only
    bool sent = false;         // restore: the block the entry sent
    std::int64_t entry = 0;    // restore ID, history --show ID; 0: none
    tq5::HistoryFilter filter;
    std::chrono::seconds wait{10};      // for another tq5 program's exchange on the bus
    int retries = kDefaultSendRetries;  // send, restore: repeats of a send that failed on the wire
    TQ5::CONFIG config{};               // send, diff, restore: the block to send or compare
    std::string restored;               // restore: which block of which entry, for the result
    std::string restoredKind;           // restore: "before", "sent" or "read"
    std::uint8_t page = 0;
    std::uint16_t address = 0;
    std::uint16_t length = 0;
    std::vector<BYTE> bytes;

    // Reads the receiver's configuration and writes nothing.
    bool Compares() const { return name == "diff" || (name == "send" && dryRun); }
    bool Sends() const { return (name == "send" && !dryRun) || name == "restore"; }
    // The commands whose exchange the history keeps, and as what.
    std::string Operation() const {
        if (name == "get" || Compares()) return "read";
        if (Sends()) return name;
        if (name == "write" && IsConfigPage(page)) return "write";
        return "";
    }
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
            throw UsageError("'" + command.name + "' takes " + std::to_string(count) +
                             (count == 1 ? " operand" : " operands"));
    };
    const auto only = [&](const char* option, bool allowed, const char* where) {
        if (line.Has(option) && !allowed) throw UsageError(std::string("--") + option + " is for " + where + " only");
    };
    const auto pageAndAddress = [&] {
        command.page = static_cast<std::uint8_t>(ParseNumber(operands[0], 255, "the page"));
        if (operands.size() > 1)
            command.address = static_cast<std::uint16_t>(ParseNumber(operands[1], 0xFFFF, "the address"));
    };
    const bool history = command.name == "history";
    const bool showing = history && line.Has("show");
    if (line.Has("output") && command.name != "get" && !showing)
        throw UsageError("-o FILE is for 'get' and 'history --show ID' only");
    for (const char* option : {"bus", "device", "since", "until", "limit", "csv", "show", "pending", "drop-pending"})
        only(option, history, "'history'");
    only("sent", command.name == "restore", "'restore'");
    only("dry-run", command.name == "send", "'send'");
    only("retries", command.name == "send" || command.name == "restore", "'send' and 'restore'");
    if (line.Has("retries"))
        command.retries = static_cast<int>(ParseNumber(line.Value("retries"), kMaxSendRetries, "--retries"));
    if (line.Has("history") && line.Value("history").empty()) throw UsageError("--history=PATH needs a path");
    if (line.Has("history") && line.Has("no-history"))
        throw UsageError("--history and --no-history contradict each other");
    if ((history || command.name == "restore") && line.Has("no-history"))
        throw UsageError("'" + command.name + "' reads the history, which --no-history leaves out");

    if (command.name == "find" || command.name == "version" || command.name == "info" || command.name == "buses") {
        want(0);
    } else if (command.name == "get") {
        want(0);
        command.file = line.Value("output");
        if (line.Has("output") && command.file.empty()) throw UsageError("-o FILE needs a file name");
    } else if (command.name == "send" || command.name == "diff") {
        want(1);
        command.file = operands[0];
        command.dryRun = line.Has("dry-run");
    } else if (command.name == "restore") {
        want(1);
        command.entry = static_cast<std::int64_t>(ParseNumber(operands[0], INT64_MAX, "the history entry", 1));
        command.sent = line.Has("sent");
    } else if (history) {
        want(0);
        if (line.Has("json") && line.Has("csv")) throw UsageError("--json and --csv: one or the other");
        if (showing) {
            for (const char* option : {"bus", "device", "since", "until", "limit", "csv", "base"})
                if (line.Has(option))
                    throw UsageError(std::string("--show ID shows one entry; --") + option + " chooses none");
            command.entry = static_cast<std::int64_t>(ParseNumber(line.Value("show"), INT64_MAX, "--show", 1));
            command.file = line.Value("output");
            if (line.Has("output") && command.file.empty()) throw UsageError("-o FILE needs a file name");
        }
        command.pending = line.Has("pending");
        command.dropPending = line.Has("drop-pending");
        if (command.pending || command.dropPending) {
            const char* which = command.pending ? "--pending" : "--drop-pending";
            for (const char* option : {"show", "bus", "device", "since", "until", "limit", "csv", "base", "history"})
                if (line.Has(option))
                    throw UsageError(std::string(which) + " takes every waiting record; --" + option +
                                     " is for a history's entries");
            if (command.pending && command.dropPending)
                throw UsageError("--pending and --drop-pending: one or the other");
            if (command.dropPending && line.Has("json")) throw UsageError("--json is for listing, not --drop-pending");
        }
        command.csv = line.Has("csv");
        command.filter.bus = line.Value("bus");
        command.filter.deviceText = line.Value("device");
        if (command.base) command.filter.base = static_cast<int>(*command.base);
        if (line.Has("since")) command.filter.since = ParseTime(line.Value("since"), "--since");
        if (line.Has("until")) command.filter.until = ParseTime(line.Value("until"), "--until");
        if (line.Has("limit"))
            command.filter.limit = static_cast<int>(ParseNumber(line.Value("limit"), INT_MAX, "--limit", 1));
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
const char* const kReadFailedText = "Configuration could not be read.";

int NotFound() {
    std::fprintf(stderr, "%s\n", kNotFoundText);
    // What the controller said may be why nobody answered (no acknowledgement, bus-off, ...).
    if (const std::string said = candriver::InterfaceProblem(); !said.empty())
        std::fprintf(stderr, "%s\n", said.c_str());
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

std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// A failure as the history keeps it: one line.
std::string FailureReason(std::exception_ptr error) {
    const TFailureText failure = DescribeFailure(error, candriver::InterfaceProblem());
    std::string text = failure.error;
    if (!failure.problem.empty()) text += (text.empty() ? "" : "; ") + failure.problem;
    return OneLine(text.empty() ? "unknown error" : text);
}

void Failed(tq5::HistoryRecord& record, const std::string& reason) {
    record.outcome = "failed";
    record.reason = reason;
}

// The device information where the receiver gives it: the history wants it,
// the command does not need it, so no failure of it stops the command.
std::optional<candriver::CanControllerState> SocketCanControllerState(const std::string& bus) {
    constexpr std::string_view kSocketCan = "socketcan:";
    if (bus.rfind(kSocketCan, 0) != 0) return std::nullopt;
    return candriver::ReadCanControllerState(bus.substr(kSocketCan.size()));
}

std::string DeviceInfoIfAny(TQ5CanComms& comms) {
    try {
        return TQ5::ReadDeviceInfo(comms);
    } catch (const CANException&) {
    } catch (const ETQ5Comms&) {
    }
    return "";
}

int Find(TQ5CanComms& comms, const Command& command) {
    const std::vector<DWORD> candidates = command.base ? std::vector<DWORD>{*command.base} : tq5::BaseCandidates();
    const std::vector<DWORD> found = tq5::ListenForReceivers(comms, candidates, {kFindLimit});
    if (found.empty()) return NotFound();
    QJsonArray receivers;
    for (const DWORD base : found) {
        if (!command.json) std::printf("receiver at base %s\n", Hex(base).c_str());
        receivers.append(QJsonObject{{"base", static_cast<qint64>(base)}, {"base_hex", QText(Hex(base))}});
    }
    if (command.json) PrintJson({{"receivers", receivers}});
    return 0;
}

std::string BadBlockText(const TQ5::CONFIG& block) {
    return tq5::Format("Version and/or CRC incorrect (version %u, CRC 0x%04X, the block's CRC is 0x%04X)",
                       static_cast<unsigned>(block.version), static_cast<unsigned>(block.crc_16),
                       static_cast<unsigned>(TQ5::ConfigCrc(block)));
}

// The configuration file of a block that get would write; an error text
// (for "Configuration could not be read: ...") when none can hold it.
bool FileTextOf(const TQ5::CONFIG& block, std::string& text, std::string& error) {
    TQ5::CONFIG config = block;
    if (!TQ5::ValidateConfig(config)) {
        error = BadBlockText(block);
        return false;
    }
    try {
        text = TQ5::StoredConfigFileText(config);
        return true;
    } catch (const TQ5::ConfigFileError& e) {
        error = e.what();
        return false;
    }
}

// A file of the user's gets the text and standard output the news (news),
// unless the file is standard output itself.
void PutFile(const std::string& text, tq5::OutputFile* output, bool json, const std::string& news) {
    const bool toStdout = output && output->IsStandardOutput();
    if (output) output->Write(text);
    if (output && !toStdout && !json) std::printf("%s\n", news.c_str());
    if (!output || (json && !toStdout)) std::fputs(text.c_str(), stdout);
}

int GetConfig(TQ5CanComms& comms, const Command& command, tq5::OutputFile* output, tq5::HistoryRecord& record) {
    const TQ5::GetConfigResult read = TQ5::GetConfig(comms);
    record.block = BlockBytes(read.asRead);
    record.deviceInfo = DeviceInfoIfAny(comms);
    std::string text, error;
    if (!FileTextOf(read.asRead, text, error)) {
        std::fprintf(stderr, "Configuration could not be read: %s\n", error.c_str());
        Failed(record, OneLine(error));
        return kExitProtocol;
    }
    record.outcome = "read";
    PutFile(text, output, command.json, "Configuration read OK: " + (output ? output->Path() : std::string()));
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

// The receiver's block before a write, for the history; when it cannot be
// read, nothing is written and the failure is the command's.
std::optional<int> ReadBefore(const std::function<void()>& read, tq5::HistoryRecord& record, const char* failureText) {
    int status = 0;
    std::exception_ptr error;
    try {
        read();
        return std::nullopt;
    } catch (const CANException&) {
        status = kExitInterface;
        error = std::current_exception();
    } catch (const ETQ5Comms&) {
        status = kExitProtocol;
        error = std::current_exception();
    }
    Complain(error, true, failureText);
    std::fprintf(stderr, "What the receiver holds could not be read first; nothing was written.\n");
    Failed(record, "what the receiver held could not be read first, nothing was written: " + FailureReason(error));
    return status;
}

// A frame the bus lost, not frames that never left or reached nobody: while
// the controller says nobody acknowledges or its queue stays full, a repeat
// would only fail again later. Frames that do not leave while the controller
// is error-passive are how nobody acknowledging shows when the controller
// reports no acknowledgement errors (the kernel's default); frames unsent
// alone may have been dropped on the way, which a repeat does cure.
bool LostOnTheWire(const std::exception_ptr& failure) {
    using candriver::Condition;
    if (!tq5::LostFrame(failure)) return false;
    const std::vector<Condition> said = candriver::InterfaceConditions();
    const auto has = [&](Condition condition) { return std::find(said.begin(), said.end(), condition) != said.end(); };
    return !has(Condition::NoAcknowledgement) && !has(Condition::QueueFull) &&
           !(has(Condition::Unsent) && (has(Condition::ErrorPassive) || has(Condition::ErrorWarning)));
}

// Before a send is repeated: a receiver that took part of a write gives it up
// after a second without command frames and then sends its idle status again.
// Heard, the repeat's command header cannot be taken for the old write's data.
void AwaitReceiverIdle(TQ5CanComms& comms) {
    tq5::DrainReply(comms);
    tq5::ListenForReceivers(comms, {static_cast<DWORD>(comms.Base())}, {.limit = kFindLimit, .firstOnly = true});
}

// Send Config, after reading what the receiver holds so that the history
// knows what was overwritten; a send that failed on the wire is repeated
// from its start up to --retries times.
int SendConfig(TQ5CanComms& comms, const Command& command, std::uint16_t firmware, tq5::HistoryRecord& record) {
    const std::string info = DeviceInfoIfAny(comms);
    record.deviceInfo = info;
    TQ5::CONFIG before{};
    if (const auto status = ReadBefore([&] { TQ5::ReadConfigBlock(comms, before); }, record, kSendFailedText))
        return *status;
    record.before = BlockBytes(before);

    // Once a store was asked for, in any attempt, a failure leaves the block
    // stored or not.
    bool storing = false;
    TQ5::SendConfigResult sent{};
    std::exception_ptr failure;
    const std::uint64_t framesBefore = comms.FramesTaken();
    const int attempts = command.retries + 1;
    for (int attempt = 1;; ++attempt) {
        try {
            if (attempt > 1) AwaitReceiverIdle(comms);
            g_writeBegan = true;  // its first frame is the write
            sent = TQ5::SendConfig(comms, command.config, [&](TQ5::SendConfigStep step, int) {
                storing = storing || step == TQ5::SendConfigStep::Storing;
            });
            failure = nullptr;
            break;
        } catch (const CANException&) {
            failure = std::current_exception();
        } catch (const ETQ5Comms&) {
            failure = std::current_exception();
        }
        // Only what the wire lost is worth another go; the block is the same,
        // so a repeat from the start writes nothing else.
        if (attempt == attempts || !LostOnTheWire(failure)) break;
        std::fprintf(stderr, "send attempt %d of %d after: %s\n", attempt + 1, attempts,
                     FailureReason(failure).c_str());
    }
    // The interface took none of the write's frames (its queue stayed full):
    // the receiver still holds what was read before.
    if (failure && comms.FramesTaken() == framesBefore) {
        std::fprintf(stderr, "%s\n", kSendFailedText);
        Complain(failure, true);
        std::fprintf(stderr, "No frame of the write left this computer; nothing was written.\n");
        Failed(record, "no frame of the write left this computer, nothing was written: " + FailureReason(failure));
        return kExitInterface;
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const CANException&) {
            // Whatever broke the send once its write began, the block may be half written.
            std::fprintf(stderr, "%s\n", kSendFailedText);
            Complain(failure, true);
        } catch (const ETQ5Comms&) {
            Complain(failure, true, kSendFailedText);
        }
        record.outcome = storing ? "not confirmed" : "failed";
        record.reason = FailureReason(failure);
        return kExitNotStored;
    }
    record.block = BlockBytes(sent.sent);
    const bool stored = sent.outcome == TQ5::SendConfigOutcome::Stored;
    const std::string reason = TQ5::SendConfigOutcomeText(sent.outcome);
    record.outcome = stored                                                     ? "stored"
                     : sent.outcome == TQ5::SendConfigOutcome::StoreNotReported ? "not confirmed"
                                                                                : "failed";
    record.reason = reason;
    if (command.json) {
        QJsonObject result{{"stored", stored}, {"outcome", OutcomeName(sent.outcome)}};
        if (!stored) result["reason"] = QText(reason);
        AddReceiver(result, comms.Base(), firmware, info);
        if (command.name == "restore") {
            result["entry"] = static_cast<qint64>(command.entry);
            result["restored"] = QText(command.restoredKind);
        }
        PrintJson(result);
    }
    if (!stored) {
        std::fprintf(stderr, "Configuration could not be sent, please try again: %s\n", reason.c_str());
        return kExitNotStored;
    }
    if (!command.json)
        std::printf("Configuration sent OK to the %s%s\n", ReceiverText(comms.Base(), firmware, info).c_str(),
                    command.restored.empty() ? "" : (": " + command.restored).c_str());
    return 0;
}

// diff FILE and send --dry-run FILE: the receiver's block against the one
// send would write. Reads only.
int Compare(TQ5CanComms& comms, const Command& command, std::uint16_t firmware, tq5::HistoryRecord& record) {
    TQ5::CONFIG held{};
    TQ5::ReadConfigBlock(comms, held);
    record.block = BlockBytes(held);
    record.outcome = "read";
    const std::string info = DeviceInfoIfAny(comms);
    record.deviceInfo = info;
    const auto sealed = [](TQ5::CONFIG config) {
        TQ5::SealConfig(config);
        TQ5::ConfigToHostOrder(config);
        return config;
    };
    // The receiver's block as get would write it, so that bytes the window
    // reads alike (a CAN byte of 1 or 0xFF) compare alike; a block no file
    // can hold is compared as it is.
    TQ5::CONFIG shown = held;
    std::string text, error;
    try {
        if (FileTextOf(held, text, error)) shown = sealed(TQ5::ParseConfigFile(text, "the receiver's block"));
    } catch (const TQ5::ConfigFileError&) {
        shown = held;
    }
    const std::vector<Difference> differences = Differences(shown, sealed(command.config));
    const std::string name = command.file == "-" ? "standard input" : command.file;
    const std::string receiver = ReceiverText(comms.Base(), firmware, info);

    if (command.json) {
        QJsonArray list;
        for (const Difference& d : differences)
            list.append(
                QJsonObject{{"field", QText(d.field)}, {"receiver", QText(d.receiver)}, {"file", QText(d.file)}});
        QJsonObject result{{"equal", differences.empty()}, {"differences", list}};
        if (command.dryRun) result["dry_run"] = true;
        AddReceiver(result, comms.Base(), firmware, info);
        PrintJson(result);
    } else if (command.dryRun) {
        if (differences.empty())
            std::printf("Sending %s would change nothing: the %s already holds it.\n", name.c_str(), receiver.c_str());
        else
            std::printf("Sending %s would change the %s:\n", name.c_str(), receiver.c_str());
        for (const Difference& d : differences)
            std::printf("  %s: receiver %s, file %s\n", d.field.c_str(), d.receiver.c_str(), d.file.c_str());
        std::printf("Nothing was written (--dry-run).\n");
    } else if (differences.empty()) {
        std::printf("The %s holds the configuration of %s.\n", receiver.c_str(), name.c_str());
    } else {
        for (const Difference& d : differences)
            std::printf("%s: receiver %s, file %s\n", d.field.c_str(), d.receiver.c_str(), d.file.c_str());
    }
    return command.dryRun || differences.empty() ? 0 : kExitDiffers;
}

// write on page 10 or 11: the page's block first, for the history; then
// the block as the write leaves it.
std::optional<int> BeforeConfigPageWrite(TQ5CanComms& comms, const Command& command, tq5::HistoryRecord& record) {
    record.deviceInfo = DeviceInfoIfAny(comms);
    std::vector<std::uint8_t> before(sizeof(TQ5::CONFIG));
    const auto read = [&] {
        tq5::ReadRetrying(comms, before.data(), static_cast<std::uint16_t>(before.size()), command.page, 0);
    };
    if (const auto status = ReadBefore(read, record, nullptr)) return status;
    record.before = before;
    std::vector<std::uint8_t> block = before;
    for (std::size_t i = 0; i < command.bytes.size() && command.address + i < block.size(); ++i)
        block[command.address + i] = command.bytes[i];
    record.block = block;
    return std::nullopt;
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
    const std::vector<DWORD> found =
        tq5::ListenForReceivers(comms, tq5::BaseCandidates(), {.limit = kFindLimit, .settle = kSettleAfterIdleStart});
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
bool NeedsSupportedFirmware(const Command& command) {
    return command.name == "get" || command.name == "write" || command.Compares() || command.Sends();
}

// Runs the command on an open link; returns the exit status. The failures of
// its exchanges become the exit status here, their texts on stderr: the
// window's failure text first where the window has one, then the link's.
// record gets what the history keeps of the exchange; its firmware stays -1
// while no receiver was found to talk to.
int Run(TQ5CanComms& comms, const Command& command, tq5::OutputFile* output, tq5::HistoryRecord& record) {
    if (command.name == "find") return Find(comms, command);
    // From the search to the last transfer, no other tq5 program on this
    // machine talks on the bus.
    const auto held = comms.Hold();
    if (const int status = ChooseReceiver(comms, command)) return status;

    const bool reads = command.name == "get" || command.Compares();
    const char* failureText = reads                    ? kReadFailedText
                              : command.Sends()        ? kSendFailedText
                              : command.name == "info" ? "The device information could not be read"
                                                       : nullptr;
    // Nothing ever answered at the base the user gave, and nothing is heard
    // there for as long as the search listens: no receiver there.
    const auto nobodyAtGivenBase = [&](const CANException& e) {
        return command.base && e.Code == candriver::kErrTimeout && !comms.Answered() &&
               tq5::ListenForReceivers(comms, {*command.base}, {.limit = kFindLimit, .firstOnly = true}).empty();
    };

    // Nothing is written before the firmware is known, and a command that
    // writes says so when it stops there.
    const auto firmwareFailed = [&](int status) {
        Complain(std::current_exception(), failureText != nullptr, failureText);
        if (command.Sends() || command.name == "write")
            std::fprintf(stderr, "The receiver's firmware could not be read first; nothing was written.\n");
        return status;
    };
    std::uint16_t firmware = 0;
    try {
        firmware = tq5::ReadFirmwareVersion(comms);
    } catch (const CANException& e) {
        if (nobodyAtGivenBase(e)) return NotFound();
        return firmwareFailed(kExitInterface);
    } catch (const ETQ5Comms&) {
        return firmwareFailed(kExitProtocol);
    }
    record.base = static_cast<int>(comms.Base());
    record.firmware = firmware;
    if (command.name == "version") {
        if (command.json)
            PrintJson({{"firmware", static_cast<int>(firmware)}, {"supported", tq5::FirmwareSupported(firmware)}});
        else
            std::printf("%u\n", static_cast<unsigned>(firmware));
        return 0;
    }
    if (NeedsSupportedFirmware(command) && !tq5::FirmwareSupported(firmware)) {
        const char* nothing = reads ? "Nothing was read." : "Nothing was written.";
        std::fprintf(stderr, "The firmware version does not match the version of this software.\n%s\n%s\n",
                     tq5::FirmwareFoundText(firmware).c_str(), nothing);
        Failed(record, tq5::FirmwareFoundText(firmware) + " " + nothing);
        return kExitUnsupportedFirmware;
    }

    try {
        if (command.name == "get") {
            return GetConfig(comms, command, output, record);
        } else if (command.Compares()) {
            return Compare(comms, command, firmware, record);
        } else if (command.Sends()) {
            return SendConfig(comms, command, firmware, record);
        } else if (command.name == "info") {
            const std::string info = TQ5::ReadDeviceInfo(comms);
            // A SocketCAN controller's own state, as the kernel reports it.
            const std::optional<candriver::CanControllerState> controller = SocketCanControllerState(record.bus);
            const std::string controllerText = controller ? candriver::CanControllerStateText(*controller) : "";
            if (command.json) {
                QJsonObject object{{"info", QText(info)}};
                if (controller) object["controller"] = QText(controllerText);
                PrintJson(object);
            } else {
                std::printf("%s\n", info.c_str());
                if (controller) std::printf("CAN controller: %s\n", controllerText.c_str());
            }
        } else if (command.name == "size") {
            const std::int32_t size = tq5::ReadRetrying(comms, nullptr, 0, command.page, command.address);
            if (command.json)
                PrintJson({{"page", command.page}, {"size", size}});
            else
                std::printf("%d\n", size);
        } else if (command.name == "read") {
            std::vector<BYTE> bytes(command.length);
            tq5::ReadRetrying(comms, bytes.data(), command.length, command.page, command.address);
            if (command.json) {
                QJsonArray values;
                for (const BYTE b : bytes) values.append(b);
                PrintJson({{"page", command.page}, {"address", command.address}, {"bytes", values}});
            } else {
                PrintHex(bytes);
            }
        } else {
            const bool configPage = IsConfigPage(command.page);
            if (configPage) {
                if (const auto status = BeforeConfigPageWrite(comms, command, record)) return *status;
            }
            g_writeBegan = true;
            comms.SendBuffer(command.bytes.data(), static_cast<std::uint16_t>(command.bytes.size()), command.page,
                             command.address);
            if (configPage) {
                // The receiver took the bytes; nothing read them back or stored them.
                record.outcome = "not confirmed";
                record.reason = "written as bytes: not read back, not stored in EE";
            }
            if (command.json)
                PrintJson({{"page", command.page},
                           {"address", command.address},
                           {"written", static_cast<qint64>(command.bytes.size())}});
            else
                std::printf("wrote %zu byte%s\n", command.bytes.size(), command.bytes.size() == 1 ? "" : "s");
        }
    } catch (const CANException&) {
        Failed(record, FailureReason(std::current_exception()));
        Complain(std::current_exception(), failureText != nullptr, failureText);
        return kExitInterface;
    } catch (const ETQ5Comms&) {
        Failed(record, FailureReason(std::current_exception()));
        Complain(std::current_exception(), failureText != nullptr, failureText);
        return kExitProtocol;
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
            interfaces.append(
                QJsonObject{{"can", QText(i.can)}, {"description", QText(i.description)}, {"template", i.Pattern()}});
        plugins.append(
            QJsonObject{{"plugin", QText(plugin.name)}, {"interfaces", interfaces}, {"error", QText(plugin.error)}});
    }
    PrintJson({{"plugins", plugins},
               {"bus", QJsonObject{{"can", QText(choice.bus)},
                                   {"source", candriver::BusSourceName(choice.source)},
                                   {"problem", QText(candriver::BusChoiceProblem(choice))}}}});
    return 0;
}

// The history of this run's location: --no-history, --history, the setting, the default.
std::string HistoryLocation(const cmdline::CommandLine& line) {
    const QSettings settings = candriver::OpenSettingsFile();
    return tq5::ChooseHistoryLocation(line.Has("no-history"), line.Value("history"),
                                      candriver::SettingText(settings.value(tq5::kHistorySettingKey)));
}

QJsonValue KnownOrNull(int value) { return value < 0 ? QJsonValue() : QJsonValue(value); }

QJsonObject EntryJson(const tq5::HistoryRecord& r) {
    return {{"id", static_cast<qint64>(r.id)},
            {"time", QText(r.timeUtc)},
            {"host", QText(r.host)},
            {"user", QText(r.user)},
            {"program", QText(r.program)},
            {"bus", QText(r.bus)},
            {"base", KnownOrNull(r.base)},
            {"base_hex", r.base < 0 ? QJsonValue() : QJsonValue(QText(Hex(static_cast<DWORD>(r.base))))},
            {"firmware", KnownOrNull(r.firmware)},
            {"device_info", QText(r.deviceInfo)},
            {"operation", QText(r.operation)},
            {"outcome", QText(r.outcome)},
            {"reason", QText(r.reason)},
            {"exit_status", KnownOrNull(r.exitStatus)},
            {"block", QText(HexText(r.block))},
            {"before", QText(HexText(r.before))}};
}

// One field of RFC 4180: quoted when it holds a comma, a quote or a line
// break. A text from outside that a spreadsheet would take as a formula gets
// a ' before it.
std::string CsvField(std::string text, bool outsideText) {
    if (outsideText && !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        text.insert(0, 1, '\'');
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string KnownText(int value) { return value < 0 ? std::string() : std::to_string(value); }

void PrintCsv(const std::vector<tq5::HistoryRecord>& records) {
    std::fputs(
        "id,time,host,user,program,bus,base,firmware,device_info,operation,outcome,reason,exit_status,block,"
        "before\r\n",
        stdout);
    for (const tq5::HistoryRecord& r : records) {
        const std::string fields[] = {std::to_string(r.id),
                                      CsvField(r.timeUtc, true),
                                      CsvField(r.host, true),
                                      CsvField(r.user, true),
                                      CsvField(r.program, true),
                                      CsvField(r.bus, true),
                                      r.base < 0 ? "" : Hex(static_cast<DWORD>(r.base)),
                                      KnownText(r.firmware),
                                      CsvField(r.deviceInfo, true),
                                      CsvField(r.operation, true),
                                      CsvField(r.outcome, true),
                                      CsvField(r.reason, true),
                                      r.exitStatus < 0 ? "" : std::to_string(r.exitStatus),
                                      HexText(r.block),
                                      HexText(r.before)};
        std::string line = fields[0];
        for (std::size_t i = 1; i < std::size(fields); ++i) line += "," + fields[i];
        std::fputs((line + "\r\n").c_str(), stdout);
    }
}

// "12  2026-12-16T21:40:05Z  send     stored         sim  0x4E4  switched, mode 3, ID 7 (before: CAN, any mode, any ID)"
std::string EntryLine(const tq5::HistoryRecord& r, int idWidth) {
    std::string text = Summary(r.block);
    if (!r.before.empty()) text += " (before: " + Summary(r.before) + ")";
    if (!r.reason.empty() && r.outcome != "stored" && r.outcome != "read") text += "; " + r.reason;
    return tq5::Format("%*lld  %s  %-7s  %-13s  %s  %s  %s", idWidth, static_cast<long long>(r.id),
                       Printable(r.timeUtc).c_str(), Printable(r.operation).c_str(), Printable(r.outcome).c_str(),
                       Printable(r.bus).c_str(), r.base < 0 ? "-" : Hex(static_cast<DWORD>(r.base)).c_str(),
                       Printable(text).c_str());
}

// tq5ctl history: the entries, or with --show ID one entry's block as a file.
int HistoryCommand(tq5::History& history, const Command& command, tq5::OutputFile* output) {
    std::string warning;
    if (command.entry) {
        const std::optional<tq5::HistoryRecord> record = history.Find(command.entry, &warning);
        if (!warning.empty()) {
            std::fprintf(stderr, "tq5ctl: %s\n", OneLine(warning).c_str());
            return kExitUsage;
        }
        if (!record)
            return Usage("no entry " + std::to_string(command.entry) + " in the history at " + history.Location());
        const std::optional<TQ5::CONFIG> block = RecordedConfig(record->block);
        if (!block) {
            std::fprintf(stderr, "tq5ctl: history entry %lld holds no configuration block (its %s %s)\n",
                         static_cast<long long>(record->id), record->operation.c_str(), record->outcome.c_str());
            return kExitUsage;
        }
        std::string text, error;
        if (!FileTextOf(*block, text, error)) {
            std::fprintf(stderr, "History entry %lld: %s\n", static_cast<long long>(record->id), error.c_str());
            return kExitProtocol;
        }
        PutFile(text, output, command.json,
                "History entry " + std::to_string(record->id) + ": " + (output ? output->Path() : std::string()));
        return 0;
    }
    const std::vector<tq5::HistoryRecord> records = history.List(command.filter, &warning);
    if (!warning.empty()) {
        std::fprintf(stderr, "tq5ctl: %s\n", OneLine(warning).c_str());
        return kExitUsage;
    }
    if (command.json) {
        QJsonArray entries;
        for (const tq5::HistoryRecord& r : records) entries.append(EntryJson(r));
        std::fputs(QJsonDocument(entries).toJson(QJsonDocument::Indented).constData(), stdout);
    } else if (command.csv) {
        PrintCsv(records);
    } else {
        int idWidth = 1;
        for (const tq5::HistoryRecord& r : records)
            idWidth = std::max(idWidth, static_cast<int>(std::to_string(r.id).size()));
        for (const tq5::HistoryRecord& r : records) std::printf("%s\n", EntryLine(r, idWidth).c_str());
        if (records.empty()) std::printf("No entries in the history at %s.\n", history.Location().c_str());
    }
    return 0;
}

// history --pending: the records that wait for a history they could not reach,
// under the history each waits for; --drop-pending takes them all out.
int PendingCommand(const Command& command) {
    const std::string file = tq5::DefaultPendingLocation();
    std::string warning;
    if (command.dropPending) {
        const int dropped = tq5::DropPending(file, &warning);
        if (dropped < 0) {
            std::fprintf(stderr, "tq5ctl: %s\n", OneLine(warning).c_str());
            return kExitUsage;
        }
        std::printf("Dropped %d %s that waited in %s.\n", dropped, dropped == 1 ? "record" : "records", file.c_str());
        return 0;
    }
    const std::vector<tq5::PendingRecord> waiting = tq5::ListPending(file, &warning);
    if (!warning.empty()) {
        std::fprintf(stderr, "tq5ctl: %s\n", OneLine(warning).c_str());
        return kExitUsage;
    }
    if (command.json) {
        QJsonArray entries;
        for (const tq5::PendingRecord& p : waiting) {
            QJsonObject entry = EntryJson(p.record);
            entry.insert(QStringLiteral("waits_for"), QString::fromStdString(Printable(p.location)));
            entries.append(entry);
        }
        std::fputs(QJsonDocument(entries).toJson(QJsonDocument::Indented).constData(), stdout);
        return 0;
    }
    if (waiting.empty()) std::printf("No records wait in %s.\n", file.c_str());
    int idWidth = 1;
    for (const tq5::PendingRecord& p : waiting)
        idWidth = std::max(idWidth, static_cast<int>(std::to_string(p.record.id).size()));
    std::string shownFor;
    for (const tq5::PendingRecord& p : waiting) {
        if (p.location != shownFor) {
            shownFor = p.location;
            std::printf("Waiting in %s for the history at %s:\n", file.c_str(), Printable(shownFor).c_str());
        }
        std::printf("%s\n", EntryLine(p.record, idWidth).c_str());
    }
    return 0;
}

// restore ID: the entry's block as send takes a file's, with the same rules.
// An exit status when there is none to send.
std::optional<int> PrepareRestore(tq5::History& history, Command& command) {
    std::string warning;
    const std::optional<tq5::HistoryRecord> record = history.Find(command.entry, &warning);
    if (!warning.empty()) {
        std::fprintf(stderr, "tq5ctl: %s\nNothing was sent.\n", OneLine(warning).c_str());
        return kExitUsage;
    }
    const std::string entry = "history entry " + std::to_string(command.entry);
    if (!record) return Usage("no entry " + std::to_string(command.entry) + " in the history at " + history.Location());
    const bool wrote = record->operation != "read";
    std::vector<std::uint8_t> bytes = record->block;
    if (!wrote) {
        command.restored = "the block read in " + entry;
        command.restoredKind = "read";
    } else if (command.sent) {
        command.restored = "the block sent in " + entry;
        command.restoredKind = "sent";
    } else {
        if (record->before.empty()) {
            std::fprintf(stderr,
                         "tq5ctl: %s (%s, %s) does not hold what the receiver had before it; 'restore --sent %lld' "
                         "sends the block it sent. Nothing was sent.\n",
                         entry.c_str(), Printable(record->operation).c_str(), Printable(record->outcome).c_str(),
                         static_cast<long long>(command.entry));
            return kExitUsage;
        }
        bytes = record->before;
        command.restored = "the block from before " + entry;
        command.restoredKind = "before";
    }
    const std::optional<TQ5::CONFIG> block = RecordedConfig(bytes);
    if (!block) {
        std::fprintf(stderr, "tq5ctl: %s holds no configuration block (its %s %s). Nothing was sent.\n", entry.c_str(),
                     Printable(record->operation).c_str(), Printable(record->outcome).c_str());
        return kExitUsage;
    }
    // Only a block a file could hold, as send takes only such a file; then
    // the block itself, byte for byte, not the file's shape of it.
    std::string text, error;
    if (!FileTextOf(*block, text, error)) {
        std::fprintf(stderr, "tq5ctl: %s cannot be sent: %s. Nothing was sent.\n", command.restored.c_str(),
                     error.c_str());
        return kExitProtocol;
    }
    command.config = *block;
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    cmdline::UsePrivateRuntimeFolder();  // the same bus lock folder as the other programs
    Interruption interruption;
    QCoreApplication app(argc, argv);  // the QtSerialBus buses need one
    // What the CAN plugins log reaches the user inside this program's own messages.
    candriver::KeepPluginMessages();
    Command command;
    std::vector<std::string> driverArguments;
    std::string historyLocation;
    try {
        const cmdline::CommandLine line =
            cmdline::Parse(cmdline::Program::Tq5ctl, std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
        if (line.Has("help")) {
            std::fputs(kHelp, stdout);
            std::printf(
                "\nThe built-in bus, --can=sim:OPTIONS, takes the receiver's options ('tq5sim --help'\n"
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
        historyLocation = HistoryLocation(line);
    } catch (const std::exception& e) {
        return Usage(e.what());
    }
    // Every command reads it (the bus, the history): one it cannot read would
    // give another bus or history unsaid.
    if (const std::string problem = candriver::SettingsFileProblem(); !problem.empty()) {
        std::fprintf(stderr, "tq5ctl: %s\n", problem.c_str());
        return kExitInterface;
    }
    if (command.name == "buses") return ListBuses(driverArguments, command.json);

    // Opened only where it is read first, or once the exchange is over: the
    // history never holds up the bus.
    std::unique_ptr<tq5::History> history;
    const auto openHistory = [&] {
        if (!history) history = std::make_unique<tq5::History>(historyLocation, "tq5ctl");
        return history.get();
    };
    std::unique_ptr<tq5::OutputFile> output;
    try {
        // Opened before anything is read, so a refused file costs no work.
        if ((command.name == "get" || command.name == "history") && !command.file.empty())
            output = std::make_unique<tq5::OutputFile>(command.file);
        if (command.name == "history" && (command.pending || command.dropPending)) return PendingCommand(command);
        if (command.name == "history") return HistoryCommand(*openHistory(), command, output.get());
        if (command.name == "restore") {
            if (const auto status = PrepareRestore(*openHistory(), command)) return *status;
        }
        if (command.name == "send" || command.name == "diff") {
            // Refused before anything is sent.
            const std::string name = command.file == "-" ? "standard input" : command.file;
            command.config = TQ5::ParseConfigFile(TQ5::ReadConfigFileText(command.file), name);
        }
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

    tq5::HistoryRecord record;
    record.bus = driverSettings.bus;
    record.operation = command.Operation();
    if (command.Sends()) {
        // What the user meant to send, kept also when the send never starts.
        TQ5::CONFIG intended = command.config;
        TQ5::SealConfig(intended);
        TQ5::ConfigToHostOrder(intended);
        record.block = BlockBytes(intended);
    }
    int status = 0;
    const auto failed = [&](std::exception_ptr error) {
        if (record.outcome.empty()) Failed(record, FailureReason(error));
    };
    interruption.SetExchanging(true);
    try {
        const TCancelScope interruptible(interruption.Request());
        TQ5CanComms comms;
        // The built-in bus is this program's own; any other may be shared.
        if (const std::string bus = driverSettings.bus; !candriver::ParseBus(bus).simulated)
            comms.SetBusLock(std::make_unique<tq5::BusLock>(bus, "tq5ctl", command.wait));
        status = Run(comms, command, output.get(), record);
    } catch (const ETQ5Cancelled&) {
        const char* const said =
            g_writeBegan
                ? "tq5ctl: interrupted after the write began: the receiver may hold the old configuration, or the new "
                  "one without having stored it in EE, and then the old one returns at its "
                  "next power-up; send the file again to be sure ('tq5ctl get' reads what "
                  "was written, stored or not)"
                : "tq5ctl: interrupted before anything was written";
        std::fprintf(stderr, "%s\n", said);
        if (record.outcome.empty()) {
            record.outcome = g_writeBegan ? "not confirmed" : "failed";
            record.reason = "interrupted";
        }
        status = kExitInterrupted;
    } catch (const CANException&) {
        Complain(std::current_exception(), false);
        failed(std::current_exception());
        status = kExitInterface;
    } catch (const ETQ5Comms&) {
        Complain(std::current_exception(), false);
        failed(std::current_exception());
        status = kExitProtocol;
    } catch (const tq5::OutputFileError& e) {
        std::fprintf(stderr, "tq5ctl: %s\n", e.what());
        if (record.outcome.empty()) Failed(record, OneLine(e.what()));
        status = kExitUsage;
    }
    // From the exchange straight to its record: a signal from here on waits
    // for the record, and the result's status stands.
    interruption.SetRecording(true);
    std::fflush(stdout);
    candriver::UninstallDriver();

    // Kept once a receiver answered with its firmware; the result and the
    // status are the exchange's, whatever the history does.
    if (!record.operation.empty() && record.firmware >= 0 && !historyLocation.empty()) {
        if (record.outcome.empty()) Failed(record, "ended before an outcome");
        record.exitStatus = status;
        std::string warning;
        openHistory()->Add(record, &warning);
        if (!warning.empty()) std::fprintf(stderr, "tq5ctl: warning: %s\n", OneLine(warning).c_str());
        if (interruption.CameWhileRecording())
            std::fprintf(stderr, "tq5ctl: interrupted while the history was written; the record %s\n",
                         warning.empty() ? "was written first" : "is where the warning says");
    }
    interruption.SetRecording(false);
    return status;
}
