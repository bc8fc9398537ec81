// The receiver link: owns the CAN interface, finds the receiver, and moves
// blocks of the receiver's memory pages with the block transfer protocol.
#pragma once

#include "link/buslock.h"
#include "link/canvxd.h"
#include "link/frameport.h"
#include "protocol/transfer.h"
#include "protocol/tq5protocol.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ETQ5Comms : public vcl::Exception {
public:
    // code is taken as the receiver's signed 8-bit error code.
    explicit ETQ5Comms(int code, const std::string& text = std::string());

    static std::string CodeText(std::int8_t code);

    // The receiver answered busy until the exchange gave up waiting. Not a
    // code a receiver sends: its own codes keep their table texts.
    static constexpr std::int8_t kStayedBusyCode = -1;
    static ETQ5Comms StayedBusy(std::chrono::milliseconds waited, const std::string& text);
    // The receiver reported itself idle long after the command went: it never
    // heard it. A lost frame, as a time-out is.
    static constexpr std::int8_t kUnheardCode = -2;
    static ETQ5Comms Unheard(const std::string& text);

    // In the class library's style, as the exception's other members.
    // NOLINTBEGIN(readability-identifier-naming)
    std::int8_t Code;
    // The receiver sent the code (a NAK); else the link found the reply wrong.
    bool FromReceiver = false;
    // NOLINTEND(readability-identifier-naming)
};

// An exchange that another thread asked to give up.
class ETQ5Cancelled : public vcl::Exception {
public:
    ETQ5Cancelled();
};

// An exchange's request to give up. Set from any thread; the link's waits end
// as soon as it comes, and checking it takes no lock.
class TCancelRequest {
public:
    TCancelRequest() = default;
    TCancelRequest(const TCancelRequest&) = delete;
    TCancelRequest& operator=(const TCancelRequest&) = delete;

    void Set();
    void Reset();
    bool IsSet() const { return set_.load(std::memory_order_acquire); }
    // Waits the given time unless the request comes first; true when it came.
    bool Wait(DWORD milliseconds) const;

private:
    std::atomic<bool> set_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
};

// While it lives, the link's steps on this thread check the request, and the
// protocol's waits end as soon as it is set: both then throw ETQ5Cancelled.
// A wait for a frame sees it within a slice of the link's wait (50 ms).
class TCancelScope {
public:
    explicit TCancelScope(const TCancelRequest& request);
    ~TCancelScope();
    TCancelScope(const TCancelScope&) = delete;
    TCancelScope& operator=(const TCancelScope&) = delete;

private:
    const TCancelRequest* previous_;
};

namespace TQ5 {
// Whether this thread's exchange has been asked to give up.
bool CancelRequested();
// Throws ETQ5Cancelled when it has.
void CheckCancelled();
// One of the protocol's waits: Sleep, or, under a TCancelScope, a wait that
// the request ends early with ETQ5Cancelled.
void Pause(DWORD milliseconds);
}  // namespace TQ5

class TQ5CanComms {
public:
    // Opens and initialises the CAN interface; throws CANException. Command
    // headers take their numbers from sequence, by default the program's.
    explicit TQ5CanComms(tq5::SequenceNumber& sequence = tq5::ProgramSequenceNumber());
    // Over a port of the caller's (a test's bus in time of its own); no driver.
    TQ5CanComms(std::unique_ptr<tq5::FramePort> port, tq5::SequenceNumber& sequence);
    virtual ~TQ5CanComms();
    TQ5CanComms(const TQ5CanComms&) = delete;
    TQ5CanComms& operator=(const TQ5CanComms&) = delete;

    // Index of the first candidate base at which a receiver is heard, or -1.
    // All candidates are listened to in one wait of one receive time-out;
    // of those heard by then, the first in the list wins.
    std::int32_t FindBase(const std::vector<DWORD>& candidates);
    // Listens at every base's reply identifier for up to wait: the index of
    // the first base (in the list's order) heard by the time one is, or none.
    // Only a receive time-out (or a restart of the interface) means nobody
    // there; any other CANException, the interface's own failure, passes to
    // the caller.
    std::optional<std::size_t> ListenAny(const std::vector<DWORD>& bases, tq5::Milliseconds wait);
    // ListenAny at one base for one receive time-out.
    bool ListenAt(DWORD base);
    // Takes what the driver holds from base's receiver now, waiting for
    // nothing: how many frames. A listener that takes one frame at a time
    // would hear a receiver gone from its past for as many listens.
    int TakeHeld(DWORD base);
    // True once a reply to a command of this link has arrived: a receiver is
    // at the base.
    bool Answered() const { return answered_; }
    // Frames the interface has taken for sending, since construction: a
    // caller tells a failure before its first frame left from one after.
    std::uint64_t FramesTaken() const { return framesTaken_; }
    void SetBase(std::int32_t base) { base_ = base; }
    std::int32_t Base() const { return base_; }

    // Holds the link for one thread across several transfers: another thread's
    // transfers wait until it is released. The window's exchanges and the
    // calibration run each hold it from their first transfer to their last.
    // With a bus lock, the outermost hold also takes it (and may throw what
    // tq5::BusLock::Acquire throws); each transfer holds the link by itself too.
    class THeld {
    public:
        explicit THeld(TQ5CanComms& link);
        ~THeld();
        THeld(const THeld&) = delete;
        THeld& operator=(const THeld&) = delete;

    private:
        TQ5CanComms& link_;
        std::unique_lock<std::recursive_mutex> lock_;
    };
    [[nodiscard]] THeld Hold() { return THeld(*this); }
    // The machine-wide lock of this link's bus, taken for each exchange (none:
    // only this program's threads are kept apart, as on a bus of its own).
    void SetBusLock(std::unique_ptr<tq5::BusLock> lock);

    // Discards a reply still held for the reply identifier; true when one was
    // there (or the driver restarted the interface). Never waits: the driver
    // drops what it holds as the next command goes out anyway.
    bool PurgeResponse();
    void SendFrame(const CAN_TX_MSG& frame);
    // One of the exchanges' own waits (a store poll's), in the link's time;
    // a cancel request ends it with ETQ5Cancelled.
    void Pause(DWORD milliseconds);
    // The link's time, as its waits count it.
    tq5::TimePoint Now() { return port_->Now(); }

    // Writes length bytes of the page from address on; 0 sends nothing.
    void SendBuffer(const void* buffer, std::uint16_t length, std::uint8_t page, std::uint16_t address);
    // Reads length bytes into buffer and returns length; with length 0 asks the
    // page's size instead and returns it (buffer untouched, may be null).
    std::int32_t ReadBuffer(void* buffer, std::uint16_t length, std::uint8_t page, std::uint16_t address);

    // How long the receiver may answer busy, in all, during one SendBuffer or
    // ReadBuffer before it fails.
    static constexpr std::chrono::milliseconds kBusyLimit{10000};
    void SetBusyLimit(std::chrono::milliseconds limit) {
        std::lock_guard lock(exchange_);
        busyLimit_ = limit;
    }

private:
    std::uint32_t ReplyId() const { return static_cast<std::uint32_t>(base_.load()) + TQ5::REPLY_ID_OFFSET; }
    tq5::TransferTiming Timing();
    // Drives one transfer over the port until it is done; a CAN failure on the
    // way gets the step under way appended, as the Parts say.
    void Run(tq5::Transfer& transfer);
    // The transfer's failure as the Parts' exception; nothing when it succeeded.
    void ThrowFailure(const tq5::Transfer& transfer) const;
    void Put(const tq5::Frame& frame);

    std::atomic<std::int32_t> base_{0};
    std::atomic<bool> answered_{false};
    std::atomic<std::uint64_t> framesTaken_{0};
    tq5::SequenceNumber& sequence_;
    std::unique_ptr<CANVxd> vxd_;
    std::unique_ptr<tq5::FramePort> port_;
    std::chrono::milliseconds busyLimit_ = kBusyLimit;
    // The window and the calibration thread share the link; one exchange at a time.
    std::recursive_mutex exchange_;
    int holds_ = 0;  // nested THeld of the thread that holds exchange_
    std::unique_ptr<tq5::BusLock> busLock_;
};
