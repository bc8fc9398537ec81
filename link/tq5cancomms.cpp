/*
 * Moves memory blocks to and from the receiver as checked chunks over CAN frames. A transfer takes
 * the link, sends a command header carrying a sequence number and CRC, then waits out busy replies
 * until one acknowledges that sequence. Written data goes out frame by frame, each acknowledged;
 * read data arrives as a run of frames checked by one CRC. The mutex, the optional bus lock and
 * the busy time belong to the link, while the sequence counter is shared by the program and the
 * cancel request is set per thread.
 */
#include "link/tq5cancomms.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/devices.h"
#include "protocol/tq5protocol.h"

namespace {

// One counter for the whole program: command headers carry 2, 3, ... 15, 1, ...
std::atomic<std::uint8_t> sequenceNumber{1};

// Only the low four bits reach a header, so 15 + 1 = 16 would show as 0 and becomes 1 instead. A
// failed exchange reloads current, and next is worked out again from the value another thread
// stored.
std::uint8_t NextSequenceNumber() {
    std::uint8_t current = sequenceNumber.load();
    std::uint8_t next;
    do {
        next = static_cast<std::uint8_t>(current + 1);
        if ((next & 0x0F) == 0) next = 1;
    } while (!sequenceNumber.compare_exchange_weak(current, next));
    return next;
}

constexpr DWORD kFrameWord = 1;
constexpr DWORD kNoFrameId = 0xFFFFFFFF;
constexpr DWORD kAckWaitMs = TQ5::ACK_WAIT_MS;
constexpr DWORD kFrameGapMs = TQ5::FRAME_GAP_MS;

// Covers the six bytes before the CRC field; the result also seeds the CRC of the data that
// follows the header.
std::uint16_t HeaderCrc(const BYTE* header) { return tq5::Crc16(header, 6); }

std::uint16_t StoredCrc(const BYTE* header) { return static_cast<std::uint16_t>(header[6] << 8 | header[7]); }

// The receiver's idle status, not a reply: busy, and no header (its CRC does not hold).
bool IdleStatus(const BYTE* frame) {
    return (frame[0] & 0x0F) == TQ5::packet_BUSY && HeaderCrc(frame) != StoredCrc(frame);
}

// count must fit one frame, at most 8 bytes as the callers keep it. Data bytes beyond count stay
// zero.
CAN_TX_MSG DataFrame(DWORD id, const BYTE* bytes, std::size_t count) {
    CAN_TX_MSG frame{};
    frame.Id = id;
    frame.FrameWord = kFrameWord;
    frame.Length = static_cast<DWORD>(count);
    std::memcpy(frame.Data, bytes, count);
    return frame;
}

// Points at the request of the innermost TCancelScope on this thread without owning it, so the
// request must outlive the scope.
thread_local const TCancelRequest* currentCancel = nullptr;

}  // namespace

ETQ5Cancelled::ETQ5Cancelled() : vcl::Exception("The exchange with the receiver was cancelled") {}

void TCancelRequest::Set() {
    {
        // The flag changes under the mutex so that a waiter cannot test it, find it clear and then
        // miss the notification before it sleeps.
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
    // The predicate is tested again on every wake-up, so a spurious one does not count as a
    // request, and a request that arrives at the deadline is still reported.
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return IsSet(); });
}

// Scopes nest: the destructor puts the earlier request back, so they must end in reverse order on
// the thread that made them.
TCancelScope::TCancelScope(const TCancelRequest& request) : previous_(currentCancel) { currentCancel = &request; }

TCancelScope::~TCancelScope() { currentCancel = previous_; }

namespace TQ5 {

void CheckCancelled() {
    if (currentCancel && currentCancel->IsSet()) throw ETQ5Cancelled();
}

void Pause(DWORD milliseconds) {
    if (!currentCancel) {
        Sleep(milliseconds);
        return;
    }
    if (currentCancel->Wait(milliseconds)) throw ETQ5Cancelled();
}

}  // namespace TQ5

namespace tq5 {

void ResetSequenceNumberForTesting() { sequenceNumber = 1; }

}  // namespace tq5

// The cast turns a raw reply byte into the signed code the name table is keyed by: byte 200
// becomes -56.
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
    // Rounds to the nearest second from 1000 ms up: 1499 ms reads 1 s, 1500 ms reads 2 s, and the
    // default limit of 10000 ms reads 10 s.
    const std::string how = ms < 1000 ? std::to_string(ms) + " ms" : std::to_string((ms + 500) / 1000) + " s";
    e.SetMessage("Comms Error : The receiver stayed busy for " + how + " (" + text + ")");
    return e;
}

ETQ5Comms ETQ5Comms::Unheard(const std::string& text) {
    ETQ5Comms e(kUnheardCode);
    e.SetMessage("Comms Error : The receiver reports itself idle: the command did not reach it (" + text + ")");
    return e;
}

TQ5CanComms::TQ5CanComms() : vxd_(std::make_unique<CANVxd>()) {
    const CAN_INIT_PARAMS params{{10, 64, 72, 0, 0x14, 0x7FF, 0x1FFFFFFF, 0x7FF}};
    CAN_REPLY reply{};
    try {
        vxd_->Initialise(params, reply);
    } catch (CANException&) {
        vxd_.reset();
        throw;
    }
}

TQ5CanComms::~TQ5CanComms() = default;

// The mutex is taken before holds_ is touched, since that count is guarded by it. A nested hold
// finds the count above zero and leaves the bus lock alone.
TQ5CanComms::THeld::THeld(TQ5CanComms& link) : link_(link), lock_(link.exchange_) {
    if (link_.holds_++ > 0 || !link_.busLock_) return;
    try {
        link_.busLock_->Acquire();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the count is
        // undone here; the lock_ member releases the mutex by itself.
        --link_.holds_;
        throw;
    }
}

TQ5CanComms::THeld::~THeld() {
    // Runs before lock_ is destroyed, so the bus lock is given back while this thread still has
    // the mutex and no other thread can start an exchange in between.
    if (--link_.holds_ == 0 && link_.busLock_) link_.busLock_->Release();
}

void TQ5CanComms::SetBusLock(std::unique_ptr<tq5::BusLock> lock) {
    // Waits for another thread's hold to end, so the bus lock is not swapped between that hold's
    // Acquire and its Release.
    std::lock_guard guard(exchange_);
    busLock_ = std::move(lock);
}

// Candidates are tried in order and the first one heard wins. Any CANException counts as silence
// here, unlike in ListenAt. The base is not changed; the caller gets only an index.
std::int32_t TQ5CanComms::FindBase(const std::vector<DWORD>& candidates) {
    const THeld held = Hold();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        TQ5::CheckCancelled();
        // Anything heard on the reply identifier means a receiver is there.
        CAN_RX_MSG scratch{};
        try {
            vxd_->Receive(candidates[i] + TQ5::REPLY_ID_OFFSET, scratch);
            return static_cast<std::int32_t>(i);
        } catch (CANException&) {
        }
    }
    return -1;
}

bool TQ5CanComms::ListenAt(DWORD base) {
    const THeld held = Hold();
    CAN_RX_MSG scratch{};
    try {
        vxd_->Receive(base + TQ5::REPLY_ID_OFFSET, scratch);
        return true;
    } catch (CANException& e) {
        if (e.Code == CAN_ERR_TIMEOUT || e.Code == CAN_ERR_REINITIALISED) return false;
        throw;
    }
}

bool TQ5CanComms::PurgeResponse() {
    const THeld held = Hold();
    TQ5::CheckCancelled();
    CAN_RX_MSG scratch{};
    try {
        vxd_->Receive(ReplyId(), scratch);
        return true;
    } catch (CANException& e) {
        // A restart counts as a frame taken, so a draining loop goes on; every other interface
        // error ends it like a time-out. Cancellation is not caught and passes through.
        return e.Code == CAN_ERR_REINITIALISED;
    }
}

void TQ5CanComms::SendFrame(const CAN_TX_MSG& frame) {
    const THeld held = Hold();
    TQ5::CheckCancelled();
    CAN_REPLY reply{};
    vxd_->Transmit(frame, reply);
    // Counted as soon as the interface accepts the frame, before the pause, which may throw on
    // cancellation: the caller must still learn that a frame left.
    ++framesTaken_;
    TQ5::Pause(kFrameGapMs);
    CAN_TX_MSG end{};
    end.Id = kNoFrameId;
    end.FrameWord = frame.FrameWord;
    end.Length = 0;
    // Each frame is followed, after the gap, by an empty one with the reserved identifier.
    vxd_->Transmit(end, reply);
}

CAN_TX_MSG TQ5CanComms::BuildCommandHeader(TQ5::PACKET_TYPE type, std::uint8_t page, std::uint16_t address,
                                           std::uint8_t length) {
    // Kept for TestReply, which accepts an acknowledgement only when it repeats this number. The
    // type fills the low half of the first byte and the sequence the high half; address 0x1234 is
    // stored as 0x12, 0x34.
    sequence_ = NextSequenceNumber();
    BYTE header[8] = {
        static_cast<BYTE>(type | sequence_ << 4), page,   0, static_cast<BYTE>(address >> 8),
        static_cast<BYTE>(address & 0xFF),        length, 0, 0,
    };
    const std::uint16_t crc = HeaderCrc(header);
    header[6] = static_cast<BYTE>(crc >> 8);
    header[7] = static_cast<BYTE>(crc & 0xFF);
    return DataFrame(CommandId(), header, sizeof header);
}

// The order of the tests matters: NAK and busy replies are recognised before the sequence is
// compared, so they count whatever number they carry. An expectedLength below zero skips the
// length check.
TQ5CanComms::ReplyState TQ5CanComms::TestReply(const BYTE* reply, int expectedLength, const char* stepText) const {
    const int type = reply[0] & 0x0F;
    const int sequence = reply[0] >> 4;
    if (type == TQ5::packet_NAK) {
        ETQ5Comms nak(reply[1], std::string(stepText) + " [NAK]");
        nak.FromReceiver = true;
        throw nak;
    }
    if (type == TQ5::packet_BUSY) return ReplyState::Busy;
    if (sequence != sequence_) throw ETQ5Comms(TQ5::nak_BAD_SEQUENCE_NUMBER, stepText);
    if (expectedLength >= 0 && reply[5] != expectedLength) throw ETQ5Comms(TQ5::nak_BAD_LENGTH, stepText);
    return ReplyState::Acknowledged;
}

// progress names the step only while Receive runs. If that throws, the text stays set for the
// caller's catch block to add to the message. The time since sending starts anew with each call,
// whereas busyWaited_ runs on through the whole exchange.
void TQ5CanComms::AwaitReply(CAN_RX_MSG& reply, bool waitFirst, int expectedLength, const char* readingText,
                             const char* stepText, std::string& progress) {
    // How long the receiver has had the command, counted as the busy limit is.
    std::chrono::steady_clock::duration sinceSent{};
    for (bool wait = waitFirst;; wait = true) {
        // Taken before the pause, so the measured time covers both the pause and the receive.
        const auto asked = std::chrono::steady_clock::now();
        if (wait) TQ5::Pause(kAckWaitMs);
        TQ5::CheckCancelled();
        reply = CAN_RX_MSG{};
        progress = readingText;
        vxd_->Receive(ReplyId(), reply);
        progress.clear();
        answered_ = true;
        if (TestReply(reply.Data, expectedLength, stepText) == ReplyState::Acknowledged) return;

        // At least kAckWaitMs is counted per busy reply, even if the clock barely moved, as when a
        // hook stands in for the sleep. The total therefore grows on every pass and the loop must
        // end.
        const auto waited = std::max<std::chrono::steady_clock::duration>(std::chrono::steady_clock::now() - asked,
                                                                          std::chrono::milliseconds(kAckWaitMs));
        // Idle status frames start a whole idle gap after the last command
        // frame the receiver heard; one that comes later than that after ours
        // says the command was lost (it would wait out the busy limit else).
        sinceSent += waited;
        if (IdleStatus(reply.Data) && sinceSent >= std::chrono::milliseconds(TQ5::IDLE_GAP_MS))
            throw ETQ5Comms::Unheard(stepText);
        // A receiver that stays busy must not hold the caller for good; the
        // limit holds for the whole exchange, not for each reply.
        busyWaited_ += waited;
        if (busyWaited_ >= busyLimit_) throw ETQ5Comms::StayedBusy(busyLimit_, stepText);
    }
}

// Splits the data into chunks, each with its own header and sequence number: 300 bytes go as 128,
// 128 and 44, at address, address + 128 and address + 256. A failure leaves the earlier chunks
// already sent.
void TQ5CanComms::SendBuffer(const void* buffer, std::uint16_t length, std::uint8_t page, std::uint16_t address) {
    const THeld held = Hold();
    busyWaited_ = {};
    const BYTE* bytes = static_cast<const BYTE*>(buffer);
    std::string progress;
    try {
        for (std::size_t offset = 0; offset < length;) {
            const std::size_t n = std::min<std::size_t>(TQ5::MAX_CHUNK, length - offset);
            const CAN_TX_MSG header = BuildCommandHeader(
                TQ5::packet_WRITE, page, static_cast<std::uint16_t>(address + offset), static_cast<std::uint8_t>(n));
            progress = "SendBuffer() - sending command header";
            SendFrame(header);
            progress.clear();
            CAN_RX_MSG reply{};
            AwaitReply(reply, true, 0, "SendBuffer() - reading command response header",
                       "SendBuffer() - checking response header", progress);

            std::vector<BYTE> block(bytes + offset, bytes + offset + n);
            // Starting from the header's CRC ties the data to its command: the same bytes under
            // another page or address give a different check value.
            const std::uint16_t crc = tq5::Crc16(block.data(), n, HeaderCrc(header.Data));
            block.push_back(static_cast<BYTE>(crc >> 8));
            block.push_back(static_cast<BYTE>(crc & 0xFF));

            for (std::size_t sent = 0; sent < block.size();) {
                // A full chunk is 128 + 2 = 130 bytes, so 17 frames, the last holding 2. Each must
                // be acknowledged under the header's sequence number before the next goes out.
                const std::size_t count = std::min<std::size_t>(8, block.size() - sent);
                progress = "SendBuffer() - sending data";
                SendFrame(DataFrame(CommandId(), block.data() + sent, count));
                progress.clear();
                AwaitReply(reply, true, 0, "SendBuffer - reading data response header",
                           "SendBuffer - checking data response header", progress);
                sent += count;
            }
            offset += n;
        }
    } catch (CANException& e) {
        // Only interface errors need the step added; protocol errors already carry their step
        // text.
        e.SetMessage(e.Message() + "\n(" + progress + ")");
        throw;
    }
}

std::int32_t TQ5CanComms::ReadBuffer(void* buffer, std::uint16_t length, std::uint8_t page, std::uint16_t address) {
    const THeld held = Hold();
    // The busy allowance is per call, so a long read shares one limit among all its chunks.
    busyWaited_ = {};
    std::string progress;
    try {
        if (length == 0) return QuerySize(page, address, progress);
        return ReadChunks(static_cast<BYTE*>(buffer), length, page, address, progress);
    } catch (CANException& e) {
        e.SetMessage(e.Message() + "\n(" + progress + ")");
        throw;
    }
}

// Sends a read command of length 0. The size comes back in the reply header's length byte, so it
// is at most 255, no data frames are read, and no length can be expected beforehand.
std::int32_t TQ5CanComms::QuerySize(std::uint8_t page, std::uint16_t address, std::string& progress) {
    const CAN_TX_MSG header = BuildCommandHeader(TQ5::packet_READ, page, address, 0);
    progress = "ReadBuffer() - sending command header";
    SendFrame(header);
    progress.clear();
    CAN_RX_MSG reply{};
    AwaitReply(reply, false, -1, "ReadBuffer() - reading response header", "ReadBuffer() - checking response header",
               progress);
    if (HeaderCrc(reply.Data) != StoredCrc(reply.Data))
        throw ETQ5Comms(TQ5::nak_CRC_ERROR, "ReadBuffer() - checking response header");
    return reply.Data[5];
}

std::int32_t TQ5CanComms::ReadChunks(BYTE* buffer, std::uint16_t length, std::uint8_t page, std::uint16_t address,
                                     std::string& progress) {
    std::size_t offset = 0;
    while (offset < length) {
        const std::size_t n = std::min<std::size_t>(TQ5::MAX_CHUNK, length - offset);
        const CAN_TX_MSG header = BuildCommandHeader(
            TQ5::packet_READ, page, static_cast<std::uint16_t>(address + offset), static_cast<std::uint8_t>(n));
        progress = "ReadBuffer() - sending command header";
        SendFrame(header);
        progress.clear();

        CAN_RX_MSG reply{};
        // Reads go straight to Receive without a first pause; only a busy reply brings one in.
        AwaitReply(reply, false, static_cast<int>(n), "ReadBuffer() - reading response header",
                   "ReadBuffer() - checking response header", progress);
        const std::uint16_t replyCrc = HeaderCrc(reply.Data);
        if (replyCrc != StoredCrc(reply.Data))
            throw ETQ5Comms(TQ5::nak_CRC_ERROR, "ReadBuffer() - checking response header");

        // Bytes past the block's end in its last frame are not part of it.
        std::vector<BYTE> block;
        // The loop stops once n + 2 bytes are in, so the last frame can overshoot by at most 7.
        // For n = 128, 17 full frames give 136 bytes, of which 6 are ignored.
        block.reserve(n + 2 + 8);
        while (block.size() < n + 2) {
            CAN_RX_MSG frame{};
            TQ5::CheckCancelled();
            progress = "ReadBuffer() - reading data";
            vxd_->Receive(ReplyId(), frame);
            progress.clear();
            const std::size_t count = std::min<std::size_t>(frame.Length, sizeof frame.Data);
            // An empty frame would add nothing and the loop could go on without nearing its end.
            if (count == 0) throw ETQ5Comms(TQ5::nak_BAD_LENGTH, "ReadBuffer() - too few data bytes received");
            block.insert(block.end(), frame.Data, frame.Data + count);
        }
        const std::uint16_t expected = static_cast<std::uint16_t>(block[n] << 8 | block[n + 1]);
        // Seeded with the reply header's CRC, not the command's, so header and data must belong
        // together.
        if (tq5::Crc16(block.data(), n, replyCrc) != expected)
            throw ETQ5Comms(TQ5::nak_CRC_ERROR, "ReadBuffer() - received data");

        // The caller's buffer receives a chunk only after its CRC holds. When a later chunk fails,
        // the earlier ones are already in place.
        std::memcpy(buffer + offset, block.data(), n);
        offset += n;
    }
    return static_cast<std::int32_t>(offset);
}
