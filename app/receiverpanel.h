// The status bar's right-hand panel: where the receiver is once connected
// (the bus in full in its hint, with what the CAN controller says now), and
// Send Config's progress in its place; and the texts of the bar's hint.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vcl/vcl.h"

namespace tq5 {

// "sim  0x4E4  fw 105": a long bus keeps its plugin and its last part
// ("virtualcan:.../can0"); the simulated receiver's options are in the hint.
std::string ReceiverPanelText(const std::string& bus, std::uint32_t base, std::uint16_t firmware);
std::string ReceiverHint(const std::string& bus, std::uint32_t base, std::uint16_t firmware);
// A SocketCAN controller's state as the kernel reports it now, as a line of
// the panel's hint; empty for any other bus. The kernel answers the netlink
// query at once, so the window's thread can ask it.
std::string ControllerLine(const std::string& bus);
// The status text whole (the bar may cut a long one, such as the device
// information), why it failed, and where the receiver is.
std::string StatusHint(const std::string& status, const std::string& reason, const std::string& receiverHint);

class ReceiverPanel {
public:
    ReceiverPanel(TStatusBar* bar, TLabel* label, TProgressBar* progress)
        : bar_(bar), label_(label), progress_(progress) {}

    // chosen: the device information of a receiver the user chose among
    // several that answered; it shows beside the firmware. Where a long
    // status leaves too little room, the bus goes first, then chosen.
    void ShowReceiver(const std::string& bus, std::uint32_t base, std::uint16_t firmware,
                      const std::string& chosen = {});
    // Nothing heard from it since the local time since: said in place of the firmware.
    void ShowNotHeard(std::uint32_t base, const std::string& since);
    // Where the receiver is, once connected; empty before.
    const std::string& Hint() const { return hint_; }
    // The status text comes first: where the receiver is shows only in the
    // room the text leaves, and not while the progress has the place.
    void Update(bool connected, const std::string& bus);
    void ShowProgress(int stepsDone);
    void EndProgress();

private:
    // captions: the longest first, each shorter one for less room.
    void Show(std::vector<std::string> captions, const std::string& hint);
    void SetCaption(const std::string& caption);

    TStatusBar* bar_;
    TLabel* label_;
    TProgressBar* progress_;
    std::vector<std::string> captions_;
    std::string hint_;
};

}  // namespace tq5
