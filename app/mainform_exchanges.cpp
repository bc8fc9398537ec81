// The main window's exchanges with the receiver: each runs on the exchange
// thread, and the window shows what comes back.
#include <array>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include "app/historyrecords.h"
#include "app/mainform.h"
#include "dialogs/advanceddialog.h"
#include "dialogs/commstest.h"
#include "link/configexchange.h"
#include "link/connect.h"
#include "link/failure.h"
#include "platform/candriver/driver.h"
#include "protocol/tq5protocol.h"

namespace {

constexpr std::uint8_t kPageEeConfig = TQ5::page::EE_CONFIG;
constexpr std::uint8_t kPageRamConfig = TQ5::page::RAM_CONFIG;

// After a Send Config that failed once its write had begun.
const char* const kMayHoldEither =
    "The write had begun: the Beacon Receiver may hold the old or the new configuration. Get Config shows which.";

// What a Send Config had done when it ended, for its box and its record:
// frames counted by the link before the write and before the store.
struct TSendProgress {
    TQ5::SendConfigResult result{};
    std::optional<std::uint64_t> framesBeforeWrite;
    std::optional<std::uint64_t> framesBeforeStore;
    std::uint64_t framesAtEnd = 0;
    // More than first frames of the step left before the failure.
    bool Began(const std::optional<std::uint64_t>& before, std::uint64_t first = 0) const {
        return before && framesAtEnd > *before + first;
    }
};

// The handlers that no control names have no guarded section: a failure goes
// to the default exception display.
void Unguarded(std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
}

}  // namespace

// ---------------------------------------------------------------------------
// Exchanges with the receiver, on the exchange thread

void TFormMain::RunExchange(std::function<void()> work, std::function<void(std::exception_ptr)> done,
                            std::function<void()> givenUp) {
    // The progress is over either way: the panel says where the receiver is again.
    const auto progressOver = [this] {
        FReceiverPanel->EndProgress();
        UpdateReceiverPanel();
    };
    FPresenceRestart = true;
    const HWND window = Handle();
    const bool started = Exchanges->Run(
        [window, work = std::move(work)] {
            const tq5::LockWaitReport report(
                [window](const std::string& holder) { PostTextMessage(window, WM_EXCHANGE_WAITING, 0, holder); });
            work();
        },
        [progressOver, done = std::move(done)](std::exception_ptr error) {
            progressOver();
            done(error);
        },
        [progressOver, givenUp = std::move(givenUp)] {
            progressOver();
            if (givenUp) givenUp();
        });
    if (!started) throw Exception("Another exchange with the Beacon Receiver is still running.");
}

void TFormMain::RunExchange(TQ5CanComms* link, std::function<void(TQ5CanComms&)> work,
                            std::function<void(std::exception_ptr)> done, std::function<void()> givenUp) {
    if (!link) {
        // Before the first connection attempt has made a link there is nothing
        // to wait for: the exchange fails at once with a plain message.
        done(std::make_exception_ptr(Exception("The Beacon Receiver is not connected yet.")));
        return;
    }
    RunExchange(
        [link, work = std::move(work)] {
            // A cancelled calibration run that is still stopping finishes first.
            const auto held = link->Hold();
            work(*link);
        },
        std::move(done), std::move(givenUp));
}

void TFormMain::UpdateExchangeButtons() {
    // A calibration run holds the link too: its buttons are greyed out as
    // well. A presence listen gives way to any of them.
    const bool free = (!Exchanges->Running() || FListening) && !CalThread;
    GetConfigBtn->SetEnabled(free);
    SetConfigBtn->SetEnabled(free);
    DeviceInfoBtn->SetEnabled(free);
    StartCalBtn->SetEnabled(free);
}

void TFormMain::WMExchangeWaiting(TMessage& message) {
    const std::string& holder = MessageText(message);
    if (!holder.empty()) {
        if (!std::exchange(FWaitShown, true)) {
            FStatusBeforeWait = StatusBar->SimpleText();
            FReasonBeforeWait = FStatusReason;
        }
        SetStatus("Waiting for " + holder + ", which is using this bus\u2026");
    } else if (std::exchange(FWaitShown, false)) {
        SetStatus(FStatusBeforeWait, FReasonBeforeWait);
    }
}

void TFormMain::WhenFree(std::function<void()> request) {
    if (FListening) Exchanges->Cancel();
    Exchanges->WhenFree(std::move(request));
}

void TFormMain::WMExchangeStatus(TMessage& message) {
    SetStatus(MessageText(message));
    FReceiverPanel->ShowProgress(static_cast<int>(message.WParam));
    UpdateReceiverPanel();
}

std::string TFormMain::ShowExchangeFailure(TExchange exchange, std::exception_ptr error, const std::string& status,
                                           const std::string& afterwards,
                                           const std::function<void(const std::string& reason)>& record) {
    const char* failureBox = nullptr;
    if (exchange == TExchange::GetConfig) failureBox = "Configuration could not be read.";
    if (exchange == TExchange::SendConfig) failureBox = "Configuration could not be sent, please try again.";
    const tq5::Failure failure = tq5::FailureOf(error, candriver::InterfaceProblem());
    // One line for the history and the hint.
    std::string reason = failure.OneLine(failureBox ? failureBox : "");
    // The step under way has ended: the bar behind the box says how.
    SetStatus(status, reason);
    if (record) record(reason);
    const auto withAfterwards = [&afterwards](const std::string& text) {
        return afterwards.empty() ? text : text + "\n\n" + afterwards;
    };
    if (!failure.warning.empty())
        ShowBox(withAfterwards(failure.BoxText(failure.warning)), MB_OK | MB_ICONWARNING);
    else if (failureBox)
        ShowBox(withAfterwards(failure.BoxText(failureBox)), MB_OK | MB_ICONINFORMATION);
    // The box keeps its own text; the log keeps what went wrong.
    if (const std::string details = failure.Details(); !details.empty()) LogLine(details);
    return reason;
}

void TFormMain::ReadConfigClick(TObject* Sender) {
    if (CalibrationHoldsLink()) return;
    if (ExchangeRunning()) {
        WhenFree([this, Sender] { ReadConfigClick(Sender); });
        return;
    }
    RichEdit1->Lines()->Clear();
    SetStatus("");
    Repaint();
    auto read = std::make_shared<TQ5::GetConfigResult>();
    RunExchange(
        Comms.get(), [read](TQ5CanComms& link) { *read = TQ5::GetConfig(link); },
        [this, read, confirm = Sender != nullptr](std::exception_ptr error) {
            if (error) {
                ShowExchangeFailure(TExchange::GetConfig, error, "Configuration could not be read");
                return;
            }
            // Said once, after the receiver came back. What the user typed
            // and has not sent stays in the controls: the receiver read may
            // be another unit, and the changes are the user's.
            const bool heardAgain = std::exchange(FHeardAgain, false);
            const bool keepChanges = heardAgain && ControlsChanged();
            LogLine("");
            LogLine("EE Configuration");
            DumpConfig(read->asRead);
            // The block as read, so that a bad one makes Close offer to send.
            CurrentConfig = read->asRead;
            if (!read->valid) {
                LogLine("");
                LogLine("Version and/or CRC incorrect");
            }
            if (!keepChanges) {
                ConfigToControls(read->config);
                AdvancedDialog->LoadAliases(read->config);
            }
            // Read whole, but the mode list has no item for its mode: say so
            // instead of leaving an empty Mode box that looks read.
            const bool unshowable = read->valid && tq5::ModeNotShowable(tq5::ViewOfConfig(read->config));
            const std::string readText = unshowable
                                             ? "The receiver's configuration has a mode this version cannot show (" +
                                                   std::to_string(read->config.beacon_output_mode) + ")"
                                             : std::string("Configuration read OK");
            if (keepChanges)
                SetStatus("Heard again: configuration read again; your changes are kept, not sent");
            else
                SetStatus(heardAgain && !unshowable ? "Heard again: configuration read again" : readText);
            Record(tq5::ReadRecord(tq5::ReceiverBlock(read->asRead)));
            if (confirm) {
                if (unshowable) {
                    ShowBox(readText + ".", MB_OK | MB_ICONWARNING);
                } else {
                    ShowBox("Configuration read OK.", MB_OK | MB_ICONINFORMATION);
                }
            }
        });
}

void TFormMain::WriteConfigClick(TObject* Sender) {
    if (CalibrationHoldsLink()) return;
    if (ExchangeRunning()) {
        WhenFree([this, Sender] { WriteConfigClick(Sender); });
        return;
    }
    RichEdit1->Lines()->Clear();
    SetStatus("");
    TQ5::CONFIG config{};
    if (!ControlsToConfig(config, true)) return;

    SetConfigBtn->SetEnabled(false);
    SetStatus("Configuring...");
    Repaint();

    auto sent = std::make_shared<TSendProgress>();
    const HWND window = Handle();
    // Without a link nothing reaches a receiver: nothing to record.
    const bool linked = Comms != nullptr;
    // The block as it goes out and the note as it was at the click, for the
    // history, whatever becomes of the send.
    const tq5::Block block = tq5::SealedBlock(config);
    const std::string restored = block == FRestored.block ? FRestored.details : std::string();
    const auto recordSend = [this, linked, block, note = FSendNote, restored](const tq5::SendEnd& end) {
        if (!linked) return;
        tq5::HistoryRecord record = tq5::SendRecord(block, FLastRead, end, note);
        if (!restored.empty()) {
            record.operation = "restore";
            record.details = restored;
        }
        Record(std::move(record));
    };
    RunExchange(
        Comms.get(),
        [config, sent, window](TQ5CanComms& link) {
            try {
                sent->result = TQ5::SendConfig(link, config, [window, sent, &link](TQ5::SendConfigStep step, int poll) {
                    if (step == TQ5::SendConfigStep::Writing) sent->framesBeforeWrite = link.FramesTaken();
                    if (step == TQ5::SendConfigStep::Storing && poll == 1) sent->framesBeforeStore = link.FramesTaken();
                    const TQ5::SendConfigStatus status = TQ5::SendConfigStepStatus(step, poll);
                    PostTextMessage(window, WM_EXCHANGE_STATUS, static_cast<WPARAM>(status.stepsDone), status.text);
                });
            } catch (...) {
                sent->framesAtEnd = link.FramesTaken();
                throw;
            }
        },
        [this, sent, recordSend, note = FSendNote](std::exception_ptr error) {
            const bool stored = !error && sent->result.outcome == TQ5::SendConfigOutcome::Stored;
            std::string reason;
            if (error) {
                // A write whose command header alone went out (refused, or
                // never answered) changed nothing; its data may have.
                const bool writeBegan = sent->Began(sent->framesBeforeWrite, 1);
                ShowExchangeFailure(TExchange::SendConfig, error, "Configuration could not be sent, please try again",
                                    writeBegan ? kMayHoldEither : "", [&](const std::string& why) {
                                        recordSend(tq5::SendFailed(why, sent->Began(sent->framesBeforeStore)));
                                    });
                return;
            }
            const tq5::SendEnd end = tq5::SendEnded(sent->result.outcome);
            reason = end.reason;
            recordSend(end);
            // The status keeps its fixed text: the log says why.
            if (!reason.empty()) LogLine("Send Config: " + reason);
            if (stored) {
                CurrentConfig = sent->result.sent;
                // A send that did not store keeps the note for the next try;
                // one typed meanwhile is for the next send.
                if (FSendNote == note) SetSendNote("");
                FRestored = {};
                SetStatus("Configuration sent OK");
                ShowBox("Configuration sent OK.", MB_OK | MB_ICONINFORMATION);
            } else {
                SetStatus("Configuration could not be sent, please try again", reason);
            }
        },
        [recordSend] { recordSend(tq5::SendGivenUp()); });
    // Without a link it has already ended.
    SetConfigBtn->SetEnabled(!Exchanges->Running());
}

void TFormMain::DeviceInfoBtnClick(TObject* Sender) {
    if (CalibrationHoldsLink()) return;
    if (ExchangeRunning()) {
        WhenFree([this, Sender] { DeviceInfoBtnClick(Sender); });
        return;
    }
    auto text = std::make_shared<std::string>();
    RunExchange(
        Comms.get(), [text](TQ5CanComms& link) { *text = TQ5::ReadDeviceInfo(link); },
        [this, text](std::exception_ptr error) {
            if (error) {
                ShowExchangeFailure(TExchange::DeviceInfo, error, "The device information could not be read");
                return;
            }
            FDeviceInfo = *text;
            SetStatus(*text);
        });
}

void TFormMain::ReadConfigBlock(TQ5::CONFIG& config) { TQ5::ReadConfigBlock(Link(), config); }

TQ5CanComms& TFormMain::Link() {
    if (!Comms) throw Exception("The Beacon Receiver is not connected yet.");
    return *Comms;
}

void TFormMain::ReadConfigPage(int page) {
    TQ5CanComms& link = Link();
    if (ExchangeRunning()) {
        WhenFree([this, page] { ReadConfigPage(page); });
        return;
    }
    RichEdit1->Lines()->Clear();
    SetStatus("");
    auto raw = std::make_shared<std::array<std::uint8_t, sizeof(TQ5::CONFIG)>>();
    RunExchange(
        &link,
        [raw, page](TQ5CanComms& l) { l.ReadBuffer(raw->data(), raw->size(), static_cast<std::uint8_t>(page), 0); },
        [this, raw, page](std::exception_ptr error) {
            Unguarded(error);
            TQ5::CONFIG config{};
            std::memcpy(&config, raw->data(), sizeof config);
            TQ5::ConfigToHostOrder(config);
            ConfigToControls(config);
            LogLine("");
            LogLine(page == kPageRamConfig ? "RAM Configuration" : "EE Configuration");
            DumpConfig(config, raw->data());
        });
}

void TFormMain::WriteConfigPage(int page) {
    TQ5CanComms& link = Link();
    if (ExchangeRunning()) {
        WhenFree([this, page] { WriteConfigPage(page); });
        return;
    }
    SetStatus("");
    TQ5::CONFIG config{};
    if (!ControlsToConfig(config, true)) return;
    // The page handlers write the output settings alone, without the pairs.
    config.num_beacon_aliases = 0;
    std::fill(std::begin(config.aliases), std::end(config.aliases), TQ5::BEACON{});
    TQ5::SealConfig(config);
    RunExchange(
        &link,
        [config, page](TQ5CanComms& l) { l.SendBuffer(&config, sizeof config, static_cast<std::uint8_t>(page), 0); },
        Unguarded);
}

void TFormMain::ReadVersionClick(TObject* Sender) {
    TQ5CanComms& link = Link();
    if (ExchangeRunning()) {
        WhenFree([this, Sender] { ReadVersionClick(Sender); });
        return;
    }
    RichEdit1->Lines()->Clear();
    SetStatus("");
    auto version = std::make_shared<std::uint16_t>(0);
    RunExchange(
        &link, [version](TQ5CanComms& l) { *version = ReadFirmwareVersion(l); },
        [this, version](std::exception_ptr error) {
            Unguarded(error);
            LogLine("");
            LogLine(Format("Version number:\t\t= %u", static_cast<unsigned>(*version)));
        });
}

void TFormMain::ReadRAMConfigClick(TObject*) { ReadConfigPage(kPageRamConfig); }

void TFormMain::ReadEEConfigClick(TObject*) { ReadConfigPage(kPageEeConfig); }

void TFormMain::WriteRAMConfigClick(TObject*) { WriteConfigPage(kPageRamConfig); }

void TFormMain::WriteEEConfigClick(TObject*) { WriteConfigPage(kPageEeConfig); }

void TFormMain::DumpConfig(const TQ5::CONFIG& config, const std::uint8_t* raw) {
    for (const std::string& line : TQ5::DumpConfigLines(config, raw)) LogLine(line);
}

// Named by no control; Ctrl+Shift+T runs it.
void TFormMain::CommsTestClick(TObject* Sender) {
    if (CalibrationHoldsLink()) return;
    if (!Comms) {
        ShowBox("The CAN interface is not open, so there is no link to test.", MB_OK | MB_ICONWARNING);
        return;
    }
    if (ExchangeRunning()) {
        WhenFree([this, Sender] { CommsTestClick(Sender); });
        return;
    }
    CommTestDlg->SetComms(Comms.get());
    CommTestDlg->SetExchangeQueue(Exchanges.get());
    // Its cycles need the exchange thread to themselves.
    ++FPresencePaused;
    CommTestDlg->ShowModal();
    --FPresencePaused;
}
