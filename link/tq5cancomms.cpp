/*
 * Moves blocks to and from the receiver by driving a transfer state machine over a frame port.
 * SendBuffer and ReadBuffer each build a tq5::Transfer, Run feeds it frames and clock readings
 * until it is done, and ThrowFailure turns the failure it recorded into an exception. Transfers
 * and listens work under a THeld, whose recursive mutex lets them nest on one thread. Cancellation
 * travels apart from this: a TCancelScope points a thread-local at a request, which the loops here
 * check on each turn.
 */
#include "link/tq5cancomms.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/devices.h"
#include "protocol/tq5protocol.h"

namespace {

// One per thread, so a request set for one thread's exchange does not end another's; null means no
// scope is open and nothing can cancel.
thread_local const TCancelRequest* currentCancel = nullptr;

}  // namespace

ETQ5Cancelled::ETQ5Cancelled() : vcl::Exception("The exchange with the receiver was cancelled") {}

void TCancelRequest::Set() {
    {
        // The flag is atomic, yet it is set under the mutex: otherwise it could change between a
        // waiter's check of the predicate and its going to sleep, and the notification would be
        // lost.
        std::lock_guard lock(mutex_);
        set_.store(true, std::memory_order_release);
    }
    changed_.notify_all();
}

void TCancelRequest::Reset() {
    std::lock_guard lock(mutex_);
    set_.store(false, std::memory_order_release);
}

bool TCancelRequest::Wait(DWORD milliseconds) const {
    if (IsSet()) return true;
    // A test's clock stands in for the time, as it does for Sleep.
    if (win32::RunSleepHook(milliseconds)) return IsSet();
    std::unique_lock lock(mutex_);
    // The predicate form ignores spurious wakes and returns the flag's value at the end, so a
    // request that comes just as the time runs out still counts.
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return IsSet(); });
}

TCancelScope::TCancelScope(const TCancelRequest& request) : previous_(currentCancel) { currentCancel = &request; }

// Restores the outer scope's request rather than null, so scopes nest; they must end in reverse
// order on the thread that opened them.
TCancelScope::~TCancelScope() { currentCancel = previous_; }

namespace TQ5 {

bool CancelRequested() { return currentCancel && currentCancel->IsSet(); }

void CheckCancelled() {
    if (CancelRequested()) throw ETQ5Cancelled();
}

void Pause(DWORD milliseconds) {
    if (!currentCancel) {
        Sleep(milliseconds);
        return;
    }
    if (currentCancel->Wait(milliseconds)) throw ETQ5Cancelled();
}

}  // namespace TQ5

// The code is cut to signed 8 bits for both the text and the field: 240 becomes -16.
ETQ5Comms::ETQ5Comms(int code, const std::string& text)
    : vcl::Exception("Comms Error : " + CodeText(static_cast<std::int8_t>(code)) +
                     (text.empty() ? std::string() : " (" + text + ")")),
      Code(static_cast<std::int8_t>(code)) {}

std::string ETQ5Comms::CodeText(std::int8_t code) {
    if (const char* name = TQ5::NakCodeName(code)) return name;
    return vcl::Format("Unknown Error (%d)", static_cast<int>(code));
}

ETQ5Comms ETQ5Comms::StayedBusy(std::chrono::milliseconds waited, const std::string& text) {
    ETQ5Comms e(kStayedBusyCode);
    const auto ms = waited.count();
    // Below one second the time is given in ms, above it rounded to the nearest second: 999 gives
    // "999 ms", 1499 gives "1 s", 1500 gives "2 s".
    const std::string how = ms < 1000 ? std::to_string(ms) + " ms" : std::to_string((ms + 500) / 1000) + " s";
    e.SetMessage("Comms Error : The receiver stayed busy for " + how + " (" + text + ")");
    return e;
}

ETQ5Comms ETQ5Comms::Unheard(const std::string& text) {
    ETQ5Comms e(kUnheardCode);
    e.SetMessage("Comms Error : The receiver reports itself idle: the command did not reach it (" + text + ")");
    return e;
}

TQ5CanComms::TQ5CanComms(tq5::SequenceNumber& sequence) : sequence_(sequence), vxd_(std::make_unique<CANVxd>()) {
    const CAN_INIT_PARAMS params{{10, 64, 72, 0, 0x14, 0x7FF, 0x1FFFFFFF, 0x7FF}};
    CAN_REPLY reply{};
    try {
        vxd_->Initialise(params, reply);
    } catch (CANException&) {
        vxd_.reset();
        throw;
    }
    port_ = tq5::MakeDriverPort(*vxd_);
}

TQ5CanComms::TQ5CanComms(std::unique_ptr<tq5::FramePort> port, tq5::SequenceNumber& sequence)
    : sequence_(sequence), port_(std::move(port)) {}

TQ5CanComms::~TQ5CanComms() = default;

TQ5CanComms::THeld::THeld(TQ5CanComms& link) : link_(link), lock_(link.exchange_) {
    // lock_ is already held here, which is what protects holds_. Only the step from 0 to 1 takes
    // the bus lock; nested holds just count.
    if (link_.holds_++ > 0 || !link_.busLock_) return;
    try {
        link_.busLock_->Acquire();
    } catch (...) {
        // A constructor that throws gets no destructor call, so the count is undone here; left at
        // 1, it would make every later hold skip the bus lock. The mutex is freed by lock_ itself.
        --link_.holds_;
        throw;
    }
}

TQ5CanComms::THeld::~THeld() {
    // This body runs before lock_ is destroyed, so the bus lock is given back while other threads
    // of the program are still kept out.
    if (--link_.holds_ == 0 && link_.busLock_) link_.busLock_->Release();
}

void TQ5CanComms::SetBusLock(std::unique_ptr<tq5::BusLock> lock) {
    std::lock_guard guard(exchange_);
    busLock_ = std::move(lock);
}

std::int32_t TQ5CanComms::FindBase(const std::vector<DWORD>& candidates) {
    if (candidates.empty()) return -1;
    const THeld held = Hold();
    try {
        // ETQ5Cancelled is not a CANException, so a cancelled search leaves by exception and is
        // not reported as -1.
        const auto found = ListenAny(candidates, port_->ReplyTimeout());
        return found ? static_cast<std::int32_t>(*found) : -1;
    } catch (CANException&) {
        // The search takes any interface failure as nobody there.
        return -1;
    }
}

std::optional<std::size_t> TQ5CanComms::ListenAny(const std::vector<DWORD>& bases, tq5::Milliseconds wait) {
    const THeld held = Hold();
    std::vector<std::uint32_t> ids(bases.size());
    std::transform(bases.begin(), bases.end(), ids.begin(), [](DWORD base) { return base + TQ5::REPLY_ID_OFFSET; });
    try {
        // One deadline is fixed for the whole call, so frames that match nothing cannot lengthen
        // the wait.
        const tq5::TimePoint until = port_->Now() + wait;
        for (;;) {
            TQ5::CheckCancelled();
            const auto heard = port_->Await(ids, until);
            if (heard.frame) {
                const auto index =
                    static_cast<std::size_t>(std::find(ids.begin(), ids.end(), heard.frame->id) - ids.begin());
                // One heard earlier in the list by now wins, as a search one
                // base after the other would have found it first.
                for (std::size_t earlier = 0; earlier < index; ++earlier)
                    if (port_->Await({ids[earlier]}, heard.now).frame) return earlier;
                // An identifier not in the list gives index == ids.size(), and the wait goes on.
                // With three bases and a frame from the third, the loop above first polls the
                // first two and returns 0 or 1 if either has a frame.
                if (index < ids.size()) return index;
                continue;
            }
            // Await may come back empty before the deadline; going round again is what lets a
            // cancel request be seen during a long wait.
            if (heard.now >= until) return std::nullopt;
        }
    } catch (CANException& e) {
        if (e.Code == CAN_ERR_REINITIALISED) return std::nullopt;
        throw;
    }
}

bool TQ5CanComms::ListenAt(DWORD base) { return ListenAny({base}, port_->ReplyTimeout()).has_value(); }

int TQ5CanComms::TakeHeld(DWORD base) {
    // As many as the driver holds for one identifier, so that one receiver
    // talking on cannot keep the loop going.
    constexpr int kMostHeld = 64;
    int taken = 0;
    while (taken < kMostHeld && ListenAny({base}, tq5::Milliseconds(0))) ++taken;
    return taken;
}

bool TQ5CanComms::PurgeResponse() {
    const THeld held = Hold();
    TQ5::CheckCancelled();
    try {
        return port_->Await({ReplyId()}, port_->Now()).frame.has_value();
    } catch (CANException& e) {
        return e.Code == CAN_ERR_REINITIALISED;
    }
}

void TQ5CanComms::Put(const tq5::Frame& frame) {
    CAN_TX_MSG msg{};
    msg.Id = frame.id;
    msg.FrameWord = 1;
    msg.Length = frame.length;
    std::copy_n(frame.data.begin(), std::min<std::size_t>(frame.length, 8), msg.Data);
    port_->Transmit(msg);
    // Counted only after Transmit returned, so a frame the interface refused is not included;
    // frame-end frames are left out too.
    if (frame.id != tq5::kFrameEndId) ++framesTaken_;
}

void TQ5CanComms::SendFrame(const CAN_TX_MSG& frame) {
    const THeld held = Hold();
    TQ5::CheckCancelled();
    port_->Transmit(frame);
    ++framesTaken_;
    Pause(TQ5::FRAME_GAP_MS);
    CAN_TX_MSG end{};
    end.Id = tq5::kFrameEndId;
    end.FrameWord = frame.FrameWord;
    end.Length = 0;
    port_->Transmit(end);
}

void TQ5CanComms::Pause(DWORD milliseconds) {
    const tq5::TimePoint until = port_->Now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        TQ5::CheckCancelled();
        // With no identifiers Await serves purely as a clock wait, and since it may return early
        // the deadline is checked each time.
        if (port_->Await({}, until).now >= until) return;
    }
}

tq5::TransferTiming TQ5CanComms::Timing() {
    tq5::TransferTiming timing;
    timing.replyTimeout = port_->ReplyTimeout();
    // Reads busyLimit_ without locking: the callers already hold exchange_, which SetBusyLimit
    // takes as well.
    timing.busyLimit = busyLimit_;
    return timing;
}

void TQ5CanComms::Run(tq5::Transfer& transfer) {
    const std::vector<std::uint32_t> replyIds{ReplyId()};
    try {
        transfer.Start(port_->Now());
        for (;;) {
            // The request is the core's input: a cancelled transfer sends nothing more.
            if (TQ5::CancelRequested()) transfer.Cancel();
            while (const auto frame = transfer.TakeFrame()) Put(*frame);
            // Checked only after the queue is drained, so frames the transfer left in its last
            // step still go out.
            if (transfer.Done()) return;
            const auto heard = port_->Await(replyIds, transfer.NextDeadline());
            if (heard.frame) {
                answered_ = true;
                transfer.OnFrame(*heard.frame, heard.now);
            } else {
                transfer.NoteQuietCode(heard.quietCode);
            }
            // Called after a frame as well as after silence, so steady traffic cannot keep the
            // transfer from noticing a deadline.
            transfer.OnTime(heard.now);
        }
    } catch (CANException& e) {
        e.SetMessage(e.Message() + "\n(" + transfer.Progress() + ")");
        throw;
    }
}

void TQ5CanComms::ThrowFailure(const tq5::Transfer& transfer) const {
    const auto& failure = transfer.Failure();
    // Run returns normally when the protocol fails, so each caller must come here afterwards or
    // the failure would go unnoticed.
    if (!failure) return;
    switch (failure->kind) {
    case tq5::TransferFailureKind::Nak: {
        ETQ5Comms nak(failure->code, failure->text);
        nak.FromReceiver = true;
        // "No Error" would read as a success: a refusal without a code is said as one.
        if (failure->code == TQ5::nak_NO_ERROR)
            nak.SetMessage("Comms Error : The receiver refused the command without an error code (" + failure->text +
                           ")");
        throw nak;
    }
    case tq5::TransferFailureKind::BadReply: throw ETQ5Comms(failure->code, failure->text);
    case tq5::TransferFailureKind::NoReply: {
        CANException timeout(static_cast<DWORD>(failure->code));
        timeout.SetMessage(timeout.Message() + "\n(" + failure->text + ")");
        throw timeout;
    }
    // The limit quoted is the one Timing gave the transfer, as the hold has lasted since then.
    case tq5::TransferFailureKind::StayedBusy: throw ETQ5Comms::StayedBusy(busyLimit_, failure->text);
    case tq5::TransferFailureKind::Unheard: throw ETQ5Comms::Unheard(failure->text);
    case tq5::TransferFailureKind::Cancelled: throw ETQ5Cancelled();
    }
}

void TQ5CanComms::SendBuffer(const void* buffer, std::uint16_t length, std::uint8_t page, std::uint16_t address) {
    const THeld held = Hold();
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::vector<std::uint8_t> data(bytes, bytes + length);
    tq5::Transfer transfer(tq5::TransferRequest::Write(page, address, std::move(data)),
                           static_cast<std::uint32_t>(base_.load()), sequence_, Timing());
    Run(transfer);
    ThrowFailure(transfer);
}

std::int32_t TQ5CanComms::ReadBuffer(void* buffer, std::uint16_t length, std::uint8_t page, std::uint16_t address) {
    const THeld held = Hold();
    tq5::Transfer transfer(tq5::TransferRequest::Read(page, address, length), static_cast<std::uint32_t>(base_.load()),
                           sequence_, Timing());
    Run(transfer);
    // A failed read leaves the chunks that were complete.
    const auto& data = transfer.Data();
    if (length > 0 && !data.empty()) std::copy(data.begin(), data.end(), static_cast<std::uint8_t*>(buffer));
    ThrowFailure(transfer);
    // For a size query the transfer carries no data to count, so the size it learned is returned
    // instead.
    return length == 0 ? transfer.Size() : static_cast<std::int32_t>(data.size());
}
