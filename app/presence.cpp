#include "app/presence.h"

#include <ctime>
#include <utility>

namespace tq5 {

PresenceListen ListenForPresence(TQ5CanComms& link, DWORD base, std::chrono::milliseconds wait,
                                 const std::vector<DWORD>& others) {
    PresenceListen listen;
    listen.from = link.Now();
    // The driver holds the idle status that came since the last listen: all
    // of it is taken.
    listen.heard = link.TakeHeld(base) > 0;
    if (!listen.heard) listen.heard = link.ListenAny({base}, wait).has_value();
    for (const DWORD other : others)
        if (link.TakeHeld(other) > 0) listen.othersHeard.push_back(other);
    listen.to = link.Now();
    return listen;
}

Presence::Change Presence::Listened(const PresenceListen& listen) {
    if (listen.waited) Restart();
    if (!lastHeard_) lastHeard_ = listen.from;
    if (listen.heard) {
        lastHeard_ = listen.to;
        return std::exchange(lost_, false) ? Change::Regained : Change::None;
    }
    if (lost_ || listen.to - *lastHeard_ < kPresenceLost) return Change::None;
    lost_ = true;
    return Change::Lost;
}

std::string LocalClockText(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16] = {};
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace tq5
