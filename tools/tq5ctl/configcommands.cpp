// The commands on the receiver's configuration: get, send, diff, send
// --dry-run, restore's send, and the block kept before a write to its page.
#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>

#include <cstdio>
#include <functional>
#include <optional>

#include "link/configexchange.h"
#include "link/configfile.h"
#include "link/readretry.h"
#include "link/sendretry.h"
#include "tools/tq5ctl/blocktext.h"
#include "tools/tq5ctl/failure.h"
#include "tools/tq5ctl/handlers.h"
#include "tools/tq5ctl/output.h"
#include "tools/tq5ctl/report.h"
#include "tools/tq5ctl/restore.h"

namespace tq5ctl {

namespace {

// The receiver's block before a write, for the history; when it cannot be
// read, nothing is written and the failure is the command's.
std::optional<int> ReadBefore(const std::function<void()>& read, tq5::HistoryRecord& record, const char* failureText) {
    const std::exception_ptr failure = LinkFailure(read);
    if (!failure) return std::nullopt;
    Complain(failure, true, failureText);
    std::fprintf(stderr, "What the receiver holds could not be read first; nothing was written.\n");
    Failed(record, "what the receiver held could not be read first, nothing was written: " + HistoryReason(failure));
    return ExitStatus(failure);
}

// Send Config, after reading what the receiver holds so that the history
// knows what was overwritten; a send that failed on the wire is repeated
// from its start up to --retries times.
int SendConfig(Session& session) {
    TQ5CanComms& comms = *session.comms;
    const Command& command = session.command;
    tq5::HistoryRecord& record = session.record;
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
    const std::uint64_t framesBefore = comms.FramesTaken();
    session.writeBegan = true;  // its first frame is the write
    const std::exception_ptr failure = LinkFailure([&] {
        sent = tq5::SendConfigRetrying(
            comms, command.config, command.retries, ControllerNow,
            [](int attempt, int attempts, const std::exception_ptr& why) {
                std::fprintf(stderr, "send attempt %d of %d after: %s\n", attempt, attempts,
                             FailureReason(why).c_str());
            },
            [&](TQ5::SendConfigStep step, int) { storing = storing || step == TQ5::SendConfigStep::Storing; });
    });
    // The interface took none of the write's frames (its queue stayed full):
    // the receiver still holds what was read before.
    if (failure && comms.FramesTaken() == framesBefore) {
        std::fprintf(stderr, "%s\n", kSendFailedText);
        Complain(failure, true);
        std::fprintf(stderr, "No frame of the write left this computer; nothing was written.\n");
        Failed(record, "no frame of the write left this computer, nothing was written: " + HistoryReason(failure));
        return ExitStatus(failure);
    }
    if (failure) {
        // Whatever broke the send of an interface once its write began, the
        // block may be half written.
        if (KindOf(failure) == tq5::FailureKind::Interface) {
            std::fprintf(stderr, "%s\n", kSendFailedText);
            Complain(failure, true);
        } else {
            Complain(failure, true, kSendFailedText);
        }
        record.outcome = storing ? "not confirmed" : "failed";
        record.reason = HistoryReason(failure);
        return tq5::exitstatus::kNotStored;
    }
    record.block = BlockBytes(sent.sent);
    const bool stored = sent.outcome == TQ5::SendConfigOutcome::Stored;
    const std::string reason = TQ5::SendConfigOutcomeText(sent.outcome);
    record.outcome = stored                                                     ? "stored"
                     : sent.outcome == TQ5::SendConfigOutcome::StoreNotReported ? "not confirmed"
                                                                                : "failed";
    record.reason = reason;
    if (command.json) {
        // With the history entry's id and time, once it is written.
        session.printAfterRecord = [json = SendJson(command, sent.outcome, comms.Base(), session.firmware, info)](
                                       const tq5::HistoryRecord* written) mutable {
            AddHistoryEntry(json, written);
            std::fputs(JsonText(json).c_str(), stdout);
        };
    }
    if (!stored) {
        std::fprintf(stderr, "Configuration could not be sent, please try again: %s\n", reason.c_str());
        return tq5::exitstatus::kNotStored;
    }
    if (!command.json)
        std::printf("Configuration sent OK to the %s%s\n", ReceiverText(comms.Base(), session.firmware, info).c_str(),
                    command.restored.empty() ? "" : (": " + command.restored).c_str());
    return 0;
}

// diff FILE and send --dry-run FILE: the receiver's block against the one
// send would write. Reads only.
int Compare(Session& session) {
    TQ5CanComms& comms = *session.comms;
    const Command& command = session.command;
    TQ5::CONFIG held{};
    TQ5::ReadConfigBlock(comms, held);
    session.record.block = BlockBytes(held);
    session.record.outcome = "read";
    const std::string info = DeviceInfoIfAny(comms);
    session.record.deviceInfo = info;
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
    if (command.json) {
        std::fputs(JsonText(CompareJson(differences, command.dryRun, comms.Base(), session.firmware, info)).c_str(),
                   stdout);
    } else {
        // restore --dry-run and diff ID compare an entry's block; the others a file.
        const bool entry = command.verb == Verb::Restore || command.entry;
        const std::string name = command.verb == Verb::Restore ? command.restored
                                 : command.entry               ? "history entry " + std::to_string(command.entry)
                                 : command.file == "-"         ? "standard input"
                                                               : command.file;
        std::fputs(CompareText(differences, command.dryRun, name, ReceiverText(comms.Base(), session.firmware, info),
                               entry ? "entry " + std::to_string(command.entry) : "file")
                       .c_str(),
                   stdout);
    }
    return command.dryRun || differences.empty() ? 0 : tq5::exitstatus::kDiffers;
}

}  // namespace

void PutFile(const std::string& text, tq5::OutputFile* output, bool json, const std::string& news) {
    const bool toStdout = output && output->IsStandardOutput();
    if (output) output->Write(text);
    if (output && !toStdout && !json) std::printf("%s\n", news.c_str());
    if (!output || (json && !toStdout)) std::fputs(text.c_str(), stdout);
}

std::string DeviceInfoIfAny(TQ5CanComms& comms) {
    std::string info;
    LinkFailure([&] { info = TQ5::ReadDeviceInfo(comms); });
    return info;
}

std::optional<int> ReadConfigFile(Session& session) {
    // Refused before anything is sent.
    Command& command = session.command;
    const std::string name = command.file == "-" ? "standard input" : command.file;
    const std::string text = TQ5::ReadConfigFileText(command.file);
    command.config = TQ5::ParseConfigFile(text, name);
    session.record.note = command.note;
    if (command.Sends()) {
        session.record.fileName = command.file;
        session.record.fileSha256 =
            QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex().toStdString();
    }
    return std::nullopt;
}

int GetConfig(Session& session) {
    const TQ5::GetConfigResult read = TQ5::GetConfig(*session.comms);
    tq5::HistoryRecord& record = session.record;
    record.block = BlockBytes(read.asRead);
    record.deviceInfo = DeviceInfoIfAny(*session.comms);
    std::string text, error;
    if (!FileTextOf(read.asRead, text, error)) {
        std::fprintf(stderr, "Configuration could not be read: %s\n", error.c_str());
        Failed(record, OneLine(error));
        return tq5::exitstatus::kProtocol;
    }
    record.outcome = "read";
    PutFile(text, session.output, session.command.json,
            "Configuration read OK: " + (session.output ? session.output->Path() : std::string()));
    return 0;
}

int SendOrCompare(Session& session) {
    const Command& command = session.command;
    // Nothing of one receiver's entry goes onto another unasked.
    if (command.verb == Verb::Restore && !command.force) {
        const std::string other = OtherReceiver(command.restoring, session.record.bus, session.comms->Base(),
                                                DeviceInfoIfAny(*session.comms));
        if (!other.empty()) {
            std::fputs(other.c_str(), stderr);
            session.record.operation.clear();  // a refusal, not an exchange to keep
            return tq5::exitstatus::kUsage;
        }
    }
    return command.Compares() ? Compare(session) : SendConfig(session);
}

std::optional<int> BeforeConfigPageWrite(Session& session) {
    const Command& command = session.command;
    tq5::HistoryRecord& record = session.record;
    record.deviceInfo = DeviceInfoIfAny(*session.comms);
    std::vector<std::uint8_t> before(sizeof(TQ5::CONFIG));
    const auto read = [&] {
        tq5::ReadRetrying(*session.comms, before.data(), static_cast<std::uint16_t>(before.size()), command.page, 0);
    };
    if (const auto status = ReadBefore(read, record, nullptr)) return status;
    record.before = before;
    std::vector<std::uint8_t> block = before;
    for (std::size_t i = 0; i < command.bytes.size() && command.address + i < block.size(); ++i)
        block[command.address + i] = command.bytes[i];
    record.block = block;
    return std::nullopt;
}

}  // namespace tq5ctl
