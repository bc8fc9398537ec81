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
//
// The commands are a table (command.cpp: what each takes; commands.cpp: what
// each reaches and does); this file starts the program and keeps the record.
#include <QtCore/QCoreApplication>
#include <QtCore/QSettings>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "history/history.h"
#include "link/buslock.h"
#include "link/outputfile.h"
#include "link/tq5cancomms.h"
#include "platform/candriver/driver.h"
#include "platform/candriver/pluginlog.h"
#include "platform/candriver/settingsfile.h"
#include "platform/cmdline/cmdline.h"
#include "platform/cmdline/runtimefolder.h"
#include "tools/tq5ctl/blocktext.h"
#include "tools/tq5ctl/command.h"
#include "tools/tq5ctl/commands.h"
#include "tools/tq5ctl/failure.h"
#include "tools/tq5ctl/help.h"
#include "tools/tq5ctl/interruption.h"
#include "tools/tq5ctl/report.h"

namespace {

using namespace tq5ctl;

// The history of this run's location: --no-history, --history, the setting, the default.
std::string HistoryLocation(const cmdline::CommandLine& line) {
    const QSettings settings = candriver::OpenSettingsFile();
    return tq5::ChooseHistoryLocation(line.Has("no-history"), line.Value("history"),
                                      candriver::SettingText(settings.value(tq5::kHistorySettingKey)));
}

// An exchange ended by a failure it did not tell itself: told here, and the
// record gets it unless the command already gave it an outcome.
int Ended(const std::exception_ptr& failure, tq5::HistoryRecord& record, bool writeBegan) {
    switch (KindOf(failure)) {
    case tq5::FailureKind::Cancelled:
        std::fprintf(stderr, "%s\n",
                     writeBegan ? "tq5ctl: interrupted after the write began: the receiver may hold the old "
                                  "configuration, or the new one without having stored it in EE, and then the old "
                                  "one returns at its next power-up; send the file again to be sure ('tq5ctl get' "
                                  "reads what was written, stored or not)"
                                : "tq5ctl: interrupted before anything was written");
        if (record.outcome.empty()) {
            record.outcome = writeBegan ? "not confirmed" : "failed";
            record.reason = "interrupted";
        }
        break;
    case tq5::FailureKind::Interface:
    case tq5::FailureKind::Protocol:
        Complain(failure, false);
        if (record.outcome.empty()) Failed(record, HistoryReason(failure));
        break;
    case tq5::FailureKind::Output:
    case tq5::FailureKind::Other:
        std::fprintf(stderr, "tq5ctl: %s\n", WhatOf(failure).c_str());
        if (record.outcome.empty()) Failed(record, OneLine(WhatOf(failure)));
        break;
    }
    return ExitStatus(failure);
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
            std::fputs(HelpText().c_str(), stdout);
            return 0;
        }
        if (line.Has("version")) {
            std::printf("%s\n", cmdline::VersionText(cmdline::Program::Tq5ctl).c_str());
            return 0;
        }
        command = ParseCommand(line);
        driverArguments = cmdline::DriverArguments(line);
        historyLocation = HistoryLocation(line);
    } catch (const std::exception&) {
        return Refuse(std::current_exception());
    }
    // Every command reads it (the bus, the history): one it cannot read would
    // give another bus or history unsaid.
    if (const std::string problem = candriver::SettingsFileProblem(); !problem.empty()) {
        std::fprintf(stderr, "tq5ctl: %s\n", problem.c_str());
        return tq5::exitstatus::kInterface;
    }

    // Opened only where it is read first, or once the exchange is over: the
    // history never holds up the bus.
    std::unique_ptr<tq5::History> history;
    const auto openHistory = [&]() -> tq5::History& {
        if (!history) history = std::make_unique<tq5::History>(historyLocation, "tq5ctl");
        return *history;
    };
    tq5::HistoryRecord record;
    Session session{.command = command, .driverArguments = driverArguments, .history = openHistory, .record = record};
    session.interruption = &interruption;
    session.historyKept = !historyLocation.empty();
    const CommandHandling& handling = HandlingOf(command.verb);
    if (handling.reaches == Reaches::Nothing) return handling.run(session);

    std::unique_ptr<tq5::OutputFile> output;
    try {
        // Opened before anything is read, so a refused file costs no work.
        if (const std::string path = command.OutputPath(); !path.empty())
            output = std::make_unique<tq5::OutputFile>(path);
        session.output = output.get();
        if (handling.reaches == Reaches::History) return handling.run(session);
        if (handling.prepare) {
            if (const auto status = handling.prepare(session)) return *status;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tq5ctl: %s\n", e.what());
        return ExitStatus(std::current_exception());
    }
    candriver::DriverSettings driverSettings;
    try {
        driverSettings = candriver::LoadDriverSettings(driverArguments);
        candriver::InstallDriver(driverSettings);
    } catch (const std::exception&) {
        return Refuse(std::current_exception());
    }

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
    std::exception_ptr failure;
    interruption.SetExchanging(true);
    try {
        const TCancelScope interruptible(interruption.Request());
        TQ5CanComms comms;
        // The built-in bus is this program's own; any other may be shared.
        if (const std::string bus = driverSettings.bus; !candriver::ParseBus(bus).simulated)
            comms.SetBusLock(std::make_unique<tq5::BusLock>(bus, "tq5ctl", command.wait));
        session.comms = &comms;
        status = RunExchange(session);
    } catch (const vcl::Exception&) {  // the link's failures, and an interruption
        failure = std::current_exception();
    } catch (const tq5::OutputFileError&) {
        failure = std::current_exception();
    }
    session.comms = nullptr;
    if (failure) status = Ended(failure, record, session.writeBegan);
    // From the exchange straight to its record: a signal from here on waits
    // for the record, and the result's status stands.
    interruption.SetRecording(true);
    std::fflush(stdout);
    candriver::UninstallDriver();

    // Kept once a receiver answered with its firmware; the result and the
    // status are the exchange's, whatever the history does.
    bool written = false;
    if (!record.operation.empty() && record.firmware >= 0 && !historyLocation.empty()) {
        if (record.outcome.empty()) Failed(record, "ended before an outcome");
        record.exitStatus = status;
        const tq5::HistoryWrite write = openHistory().Add(record);
        written = write.written;
        const std::string& warning = write.warning;
        if (!warning.empty()) std::fprintf(stderr, "tq5ctl: warning: %s\n", OneLine(warning).c_str());
        if (interruption.CameWhileRecording())
            std::fprintf(stderr, "tq5ctl: interrupted while the history was written; the record %s\n",
                         warning.empty() ? "was written first" : "is where the warning says");
    }
    if (session.printAfterRecord) {
        session.printAfterRecord(written ? &record : nullptr);
        std::fflush(stdout);
    }
    interruption.SetRecording(false);
    return status;
}
