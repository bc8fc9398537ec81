#include "tools/tq5ctl/commands.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

#include "link/canvxd.h"
#include "link/connect.h"
#include "platform/candriver/driver.h"
#include "tools/tq5ctl/blocktext.h"
#include "tools/tq5ctl/failure.h"
#include "tools/tq5ctl/handlers.h"
#include "tools/tq5ctl/output.h"
#include "tools/tq5ctl/report.h"

namespace tq5ctl {

namespace {

constexpr std::array<CommandHandling, kVerbCount> kHandling = {{
    {Verb::Find, Reaches::Bus, nullptr, Find},
    {Verb::Version, Reaches::Receiver, nullptr, Version},
    {Verb::Info, Reaches::Receiver, nullptr, Info},
    {Verb::Get, Reaches::Receiver, nullptr, GetConfig},
    {Verb::Send, Reaches::Receiver, ReadConfigFile, SendOrCompare},
    {Verb::Diff, Reaches::Receiver, PrepareDiff, SendOrCompare},
    {Verb::History, Reaches::History, nullptr, HistoryCommand},
    {Verb::Restore, Reaches::Receiver, PrepareRestore, SendOrCompare},
    {Verb::Size, Reaches::Receiver, nullptr, Size},
    {Verb::Read, Reaches::Receiver, nullptr, Read},
    {Verb::Write, Reaches::Receiver, nullptr, Write},
    {Verb::Buses, Reaches::Nothing, nullptr, Buses},
    {Verb::Station, Reaches::Bus, PrepareStation, Station},
    {Verb::Wait, Reaches::Bus, nullptr, WaitForReceiver},
}};
static_assert(std::ranges::all_of(kHandling,
                                  [](const CommandHandling& h) {
                                      return &h - kHandling.data() == static_cast<int>(h.verb);
                                  }),
              "one handling a verb, in the verbs' order");

// How long the search listens: a receiver's idle status starts a second after
// the last command it heard, then comes every 100 ms. A command's search goes
// on a little past that once one is heard, to learn whether another answers.
constexpr std::chrono::milliseconds kFindLimit{2500};
constexpr std::chrono::milliseconds kSettleAfterIdleStart{1200};

// "0x1E4 (firmware 105), 0x4E4 (firmware 105)": each base with its firmware
// as far as it could be read. Reads only.
std::string DescribeReceivers(TQ5CanComms& comms, const std::vector<DWORD>& bases) {
    std::string text;
    for (const DWORD base : bases) {
        if (!text.empty()) text += ", ";
        text += Hex(base);
        comms.SetBase(static_cast<std::int32_t>(base));
        if (LinkFailure([&] { text += " (firmware " + std::to_string(tq5::ReadFirmwareVersion(comms)) + ")"; }))
            text += " (firmware not read)";
    }
    return text;
}

// The receiver the command talks to: the one at --base, else the only one
// that answers. 0 when one is chosen, else the status after the search told
// the user why there is none.
int ChooseReceiver(TQ5CanComms& comms, const Command& command, const std::string& bus) {
    if (command.base) {
        comms.SetBase(static_cast<std::int32_t>(*command.base));
        return 0;
    }
    const std::vector<DWORD> found =
        tq5::ListenForReceivers(comms, tq5::BaseCandidates(), {.limit = kFindLimit, .settle = kSettleAfterIdleStart});
    if (found.empty()) return NotFound(tq5::BaseCandidates(), bus, kFindLimit);
    if (found.size() > 1) {
        // Picking one would read or write a receiver the user may not mean.
        std::fprintf(stderr,
                     "More than one receiver answers: %s.\nChoose one with --base (e.g. --base=%s); nothing was "
                     "read or written.\n",
                     DescribeReceivers(comms, found).c_str(), Hex(found.front()).c_str());
        return tq5::exitstatus::kSeveralReceivers;
    }
    comms.SetBase(static_cast<std::int32_t>(found.front()));
    return 0;
}

// The window's failure text of the command, where the window has one.
const char* FailureTextOf(const Command& command) {
    if (command.verb == Verb::Get || command.Compares()) return kReadFailedText;
    if (command.Sends()) return kSendFailedText;
    if (command.verb == Verb::Info) return "The device information could not be read";
    return nullptr;
}

bool TimedOut(const std::exception_ptr& failure) {
    const tq5::Failure said = tq5::FailureOf(failure);
    return said.kind == tq5::FailureKind::Interface && said.code == candriver::kErrTimeout;
}

}  // namespace

const CommandHandling& HandlingOf(Verb verb) { return kHandling[static_cast<std::size_t>(verb)]; }

int Find(Session& session) {
    const Command& command = session.command;
    TQ5CanComms& comms = *session.comms;
    const std::vector<DWORD> candidates = command.base ? std::vector<DWORD>{*command.base} : tq5::BaseCandidates();
    const std::vector<DWORD> found = tq5::ListenForReceivers(comms, candidates, {kFindLimit});
    QJsonArray receivers;
    if (found.empty()) {
        // A script reads an empty list, as from any search that found none.
        if (command.json) std::fputs(JsonText(QJsonObject{{"receivers", receivers}}).c_str(), stdout);
        return NotFound(candidates, session.record.bus, kFindLimit);
    }
    // Reads only, the base first on each line: a script that takes the
    // base's word still finds it there.
    const auto held = comms.Hold();
    for (const DWORD base : found) {
        comms.SetBase(static_cast<std::int32_t>(base));
        std::optional<std::uint16_t> firmware;
        LinkFailure([&] { firmware = tq5::ReadFirmwareVersion(comms); });
        const std::string info = firmware ? DeviceInfoIfAny(comms) : "";
        if (!command.json)
            std::printf("%s\n", firmware ? ReceiverText(base, *firmware, info).c_str()
                                         : ("receiver at base " + Hex(base) + " (firmware not read)").c_str());
        QJsonObject receiver;
        AddReceiver(receiver, base, firmware.value_or(0), info);
        if (!firmware) receiver["firmware"] = QJsonValue();
        receivers.append(receiver);
    }
    if (command.json) std::fputs(JsonText(QJsonObject{{"receivers", receivers}}).c_str(), stdout);
    return 0;
}

int WaitForReceiver(Session& session) {
    const Command& command = session.command;
    const std::vector<DWORD> candidates = command.base ? std::vector<DWORD>{*command.base} : tq5::BaseCandidates();
    // Without --timeout, in turns of an hour for good; listening sends nothing.
    constexpr std::chrono::hours kWaitTurn{1};
    std::vector<DWORD> found;
    do {
        found = tq5::ListenForReceivers(
            *session.comms, candidates,
            {.limit = command.timeout ? std::chrono::milliseconds(*command.timeout) : kWaitTurn, .firstOnly = true});
    } while (found.empty() && !command.timeout);
    if (found.empty()) return NotFound(candidates, session.record.bus, std::chrono::milliseconds(*command.timeout));
    const DWORD base = found.front();
    if (command.json)
        std::fputs(
            JsonText(QJsonObject{{"base", static_cast<qint64>(base)}, {"base_hex", QString::fromStdString(Hex(base))}})
                .c_str(),
            stdout);
    else
        std::printf("%s\n", Hex(base).c_str());
    return 0;
}

int RunExchange(Session& session) {
    const Command& command = session.command;
    TQ5CanComms& comms = *session.comms;
    const CommandHandling& handling = HandlingOf(command.verb);
    if (handling.reaches == Reaches::Bus) return handling.run(session);
    // From the search to the last transfer, no other tq5 program on this
    // machine talks on the bus.
    const auto held = comms.Hold();
    if (const int status = ChooseReceiver(comms, command, session.record.bus)) return status;

    const char* const failureText = FailureTextOf(command);
    // Nothing is written before the firmware is known, and a command that
    // writes says so when it stops there.
    std::uint16_t firmware = 0;
    if (const std::exception_ptr failure = LinkFailure([&] { firmware = tq5::ReadFirmwareVersion(comms); })) {
        // Nothing ever answered at the base the user gave, and nothing is heard
        // there for as long as the search listens: no receiver there.
        if (command.base && TimedOut(failure) && !comms.Answered() &&
            tq5::ListenForReceivers(comms, {*command.base}, {.limit = kFindLimit, .firstOnly = true}).empty())
            return NotFound({*command.base}, session.record.bus, kFindLimit);
        Complain(failure, failureText != nullptr, failureText);
        if (command.Sends() || command.verb == Verb::Write)
            std::fprintf(stderr, "The receiver's firmware could not be read first; nothing was written.\n");
        return ExitStatus(failure);
    }
    session.record.base = static_cast<int>(comms.Base());
    session.record.firmware = firmware;
    session.firmware = firmware;
    if (command.NeedsSupportedFirmware() && !tq5::FirmwareSupported(firmware)) {
        const bool reads = command.verb == Verb::Get || command.Compares();
        const char* nothing = reads ? "Nothing was read." : "Nothing was written.";
        std::fprintf(stderr, "The firmware version does not match the version of this software.\n%s\n%s\n",
                     tq5::FirmwareFoundText(firmware).c_str(), nothing);
        Failed(session.record, tq5::FirmwareFoundText(firmware) + " " + nothing);
        return tq5::exitstatus::kUnsupportedFirmware;
    }

    int status = 0;
    if (const std::exception_ptr failure = LinkFailure([&] { status = handling.run(session); })) {
        Failed(session.record, HistoryReason(failure));
        Complain(failure, failureText != nullptr, failureText);
        return ExitStatus(failure);
    }
    return status;
}

}  // namespace tq5ctl
