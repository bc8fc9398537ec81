#include "link/frameport.h"

#include <algorithm>

#include "platform/win32/devices.h"

namespace tq5 {

namespace {

class DriverPort : public FramePort {
public:
    DriverPort(CANVxd& vxd, Milliseconds slice) : vxd_(vxd), slice_(slice) {}

    // The driver's time: a driver that says it waited longer than it took
    // (a test's scripted driver answers a time-out at once) moves it on.
    TimePoint Now() override { return std::chrono::steady_clock::now() + skipped_; }

    Milliseconds ReplyTimeout() override {
        if (!replyTimeout_) replyTimeout_ = Milliseconds(vxd_.ReceiveTimeout(kDefaultReceiveTimeoutMs));
        return *replyTimeout_;
    }

    void Transmit(const CAN_TX_MSG& frame) override {
        CAN_REPLY reply{};
        vxd_.Transmit(frame, reply);
    }

    Heard Await(const std::vector<std::uint32_t>& ids, TimePoint until) override {
        const TimePoint start = Now();
        const auto left = std::chrono::ceil<Milliseconds>(std::max(until - start, TimePoint::duration::zero()));
        const Milliseconds wait = std::min(left, slice_);
        // A test's clock stands in for a wait on nothing, as it does for Sleep.
        if (ids.empty() && wait.count() > 0 && win32::RunSleepHook(static_cast<DWORD>(left.count()))) {
            skipped_ += left;
            return {std::nullopt, kErrTimeout, Now()};
        }
        // The same identifier twice is one wait.
        std::vector<std::uint32_t> distinct = ids;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        CAN_RX_MSG msg{};
        Heard heard;
        if (vxd_.ReceiveAny(distinct.data(), static_cast<DWORD>(distinct.size()), static_cast<DWORD>(wait.count()), msg,
                            heard.quietCode)) {
            Frame frame;
            frame.id = msg.Reserved;
            frame.length = static_cast<std::uint8_t>(std::min<DWORD>(msg.Length, 8));
            std::copy_n(msg.Data, frame.length, frame.data.begin());
            heard.frame = frame;
            heard.now = Now();
            return heard;
        }
        // The driver says it waited the whole time asked for.
        const TimePoint end = Now();
        if (end < start + wait) skipped_ += start + wait - end;
        heard.now = Now();
        return heard;
    }

private:
    static constexpr DWORD kDefaultReceiveTimeoutMs = 250;

    CANVxd& vxd_;
    const Milliseconds slice_;
    std::optional<Milliseconds> replyTimeout_;
    TimePoint::duration skipped_{};
};

}  // namespace

std::unique_ptr<FramePort> MakeDriverPort(CANVxd& vxd, Milliseconds slice) {
    return std::make_unique<DriverPort>(vxd, slice);
}

}  // namespace tq5
