#include "app/receiverpanel.h"

#include <algorithm>
#include <optional>

#include "platform/candriver/driver.h"
#include "platform/candriver/interfacestate.h"

namespace tq5 {

namespace {

constexpr int kPanelMargin = 12;
// A bus text longer than this shows its start and end in the panel.
constexpr std::size_t kPanelBusLength = 16;

// "0x4E4  fw 105": the panel's text without the bus.
std::string BaseAndFirmware(std::uint32_t base, std::uint16_t firmware) {
    return Format("0x%X  fw %u", static_cast<unsigned>(base), static_cast<unsigned>(firmware));
}

}  // namespace

std::string ReceiverPanelText(const std::string& bus, std::uint32_t base, std::uint16_t firmware) {
    std::string shown = bus;
    if (bus.starts_with("sim:")) {
        shown = "sim";
    } else if (const auto colon = bus.find(':'); bus.size() > kPanelBusLength && colon != std::string::npos) {
        const auto slash = bus.find_last_of('/');
        shown = bus.substr(0, colon + 1) + "..." +
                (slash != std::string::npos && slash > colon ? bus.substr(slash) : bus.substr(bus.size() - 6));
    }
    return shown + "  " + BaseAndFirmware(base, firmware);
}

std::string ReceiverHint(const std::string& bus, std::uint32_t base, std::uint16_t firmware) {
    return Format("Beacon Receiver at base 0x%X, firmware version %u, on the CAN bus %s", static_cast<unsigned>(base),
                  static_cast<unsigned>(firmware), bus.c_str());
}

std::string ControllerLine(const std::string& bus) {
    const candriver::BusSpec parsed = candriver::ParseBus(bus);
    if (parsed.simulated || parsed.plugin != "socketcan") return {};
    const std::optional<candriver::CanControllerState> state = candriver::ReadCanControllerState(parsed.interface);
    return state ? "\nCAN controller: " + candriver::CanControllerStateText(*state) : std::string();
}

std::string StatusHint(const std::string& status, const std::string& reason, const std::string& receiverHint) {
    std::string hint = status;
    const auto line = [&hint](const std::string& text) {
        if (!text.empty()) hint += (hint.empty() ? "" : "\n") + text;
    };
    if (!reason.empty()) line("Reason: " + reason + " (Ctrl+L shows the log)");
    line(receiverHint);
    return hint;
}

void ReceiverPanel::ShowReceiver(const std::string& bus, std::uint32_t base, std::uint16_t firmware,
                                 const std::string& chosen) {
    const std::string numbers = BaseAndFirmware(base, firmware);
    std::vector<std::string> captions{ReceiverPanelText(bus, base, firmware), numbers};
    std::string hint = ReceiverHint(bus, base, firmware);
    if (!chosen.empty()) {
        captions = {captions[0] + "  " + chosen, numbers + "  " + chosen, numbers};
        hint += "; chosen among the receivers that answered: " + chosen;
    }
    Show(std::move(captions), hint);
}

void ReceiverPanel::ShowNotHeard(std::uint32_t base, const std::string& since) {
    // Short, so that it keeps its room beside the status text.
    Show({Format("0x%X  not heard since %s", static_cast<unsigned>(base), since.c_str())},
         Format("Nothing heard from the Beacon Receiver at base 0x%X since %s", static_cast<unsigned>(base),
                since.c_str()));
}

void ReceiverPanel::Show(std::vector<std::string> captions, const std::string& hint) {
    captions_ = std::move(captions);
    SetCaption(captions_.front());
    hint_ = hint;
    label_->SetHint(hint_);
}

void ReceiverPanel::SetCaption(const std::string& caption) {
    label_->SetCaption(caption);
    label_->SetWidth(TextWidth(bar_, caption) + kPanelMargin);
}

void ReceiverPanel::Update(bool connected, const std::string& bus) {
    if (connected) label_->SetHint(hint_ + ControllerLine(bus));
    const int room = bar_->Width() - TextWidth(bar_, bar_->SimpleText()) - kPanelMargin;
    // The receiver stays in sight beside a long status, if only by base and
    // firmware; the hint keeps the whole.
    const auto fits = std::find_if(captions_.begin(), captions_.end(), [this, room](const std::string& caption) {
        return TextWidth(bar_, caption) + kPanelMargin <= room;
    });
    if (fits != captions_.end()) SetCaption(*fits);
    label_->SetVisible(connected && !progress_->Visible() && fits != captions_.end());
}

void ReceiverPanel::ShowProgress(int stepsDone) {
    progress_->SetPosition(stepsDone);
    progress_->SetVisible(true);
}

void ReceiverPanel::EndProgress() { progress_->SetVisible(false); }

}  // namespace tq5
