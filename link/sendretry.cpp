#include "link/sendretry.h"

#include <chrono>

#include "link/connect.h"
#include "link/readretry.h"

namespace tq5 {

bool LostOnTheWire(const std::exception_ptr& failure, const std::function<ControllerSays()>& controller) {
    if (!LostFrame(failure)) return false;
    const ControllerSays said = controller ? controller() : ControllerSays{};
    return !said.noAcknowledgement && !said.queueFull && !(said.unsent && said.errorPassiveOrWarning);
}

void AwaitReceiverIdle(TQ5CanComms& link) {
    // The idle status starts a second after the last command heard, then comes every 100 ms.
    constexpr std::chrono::milliseconds kIdleHeardWithin{2500};
    DrainReply(link);
    ListenForReceivers(link, {static_cast<DWORD>(link.Base())}, {.limit = kIdleHeardWithin, .firstOnly = true});
}

TQ5::SendConfigResult SendConfigRetrying(TQ5CanComms& link, const TQ5::CONFIG& config, int retries,
                                         const std::function<ControllerSays()>& controller,
                                         const SendRepeated& repeated, const TQ5::SendConfigProgress& progress) {
    const int attempts = retries + 1;
    for (int attempt = 1;; ++attempt) {
        try {
            if (attempt > 1) AwaitReceiverIdle(link);
            return TQ5::SendConfig(link, config, progress);
        } catch (const vcl::Exception&) {
            // Only what the wire lost is worth another go; the block is the
            // same, so a repeat from the start writes nothing else.
            if (attempt == attempts || !LostOnTheWire(std::current_exception(), controller)) throw;
            if (repeated) repeated(attempt + 1, attempts, std::current_exception());
        }
    }
}

}  // namespace tq5
