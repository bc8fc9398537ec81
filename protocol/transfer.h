// One block transfer with the receiver (a read, a size query or a write in
// 128-byte chunks) as a state machine: frames and the current time go in;
// frames to send, the next deadline and the result come out. It does no I/O,
// starts no thread and reads no clock, so its host decides how frames travel
// and how time passes: the link over the driver in real time, a test against
// the receiver model in time of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/drivercodes.h"
#include "protocol/frame.h"
#include "protocol/tq5protocol.h"

namespace tq5 {

using TimePoint = std::chrono::steady_clock::time_point;
using Milliseconds = std::chrono::milliseconds;

// The protocol's one counter of command headers for the whole program: 2, 3,
// ... 15, 1, 2, ...; never 0. The program owns one and hands it to every
// transfer; a test makes one of its own.
class SequenceNumber {
public:
    // The number of the next command header; every header takes one.
    std::uint8_t Next();
    std::uint8_t Last() const { return last_.load(); }

private:
    std::atomic<std::uint8_t> last_{1};
};

// The sequence number every link of this program shares.
SequenceNumber& ProgramSequenceNumber();

// Marks the end of a sent frame's gap: the driver puts nothing on the bus
// for it, a host on a bus of its own drops it.
constexpr std::uint32_t kFrameEndId = kNoFrameId;

struct TransferTiming {
    Milliseconds frameGap{TQ5::FRAME_GAP_MS};  // after each frame sent
    Milliseconds ackWait{TQ5::ACK_WAIT_MS};    // before each acknowledgement of a write, and after a busy reply
    Milliseconds replyTimeout{250};            // for each reply or data frame awaited (the driver's receive time-out)
    Milliseconds busyLimit{10000};             // busy replies, in all, in one transfer
    Milliseconds idleGap{TQ5::IDLE_GAP_MS};    // a receiver that heard nothing for this long reports itself idle
};

enum class TransferKind { Read, SizeQuery, Write };

struct TransferRequest {
    TransferKind kind = TransferKind::Read;
    std::uint8_t page = 0;
    std::uint16_t address = 0;
    std::uint16_t length = 0;        // bytes to read; a write's is data.size()
    std::vector<std::uint8_t> data;  // a write's bytes

    static TransferRequest Read(std::uint8_t page, std::uint16_t address, std::uint16_t length);
    static TransferRequest SizeQuery(std::uint8_t page, std::uint16_t address);
    static TransferRequest Write(std::uint8_t page, std::uint16_t address, std::vector<std::uint8_t> data);
};

enum class TransferFailureKind {
    Nak,         // the receiver refused: code is its own
    BadReply,    // a reply the protocol rejects: code 5, 8 or 9
    NoReply,     // nothing came within the reply time-out: code is the interface's (time-out, error-passive)
    StayedBusy,  // busy replies up to the busy limit
    Unheard,     // the receiver reports itself idle long after the command: it never heard it
    Cancelled,
};

struct TransferFailure {
    TransferFailureKind kind = TransferFailureKind::BadReply;
    int code = 0;
    // The step text for the receiver's and the protocol's codes; for NoReply
    // the progress text of the receive that timed out.
    std::string text;
    bool fromReceiver = false;  // a NAK
};

class Transfer {
public:
    Transfer(TransferRequest request, std::uint32_t base, SequenceNumber& sequence, TransferTiming timing = {});

    // Inputs. Start first; then every frame heard (others' frames are
    // ignored) and the time whenever NextDeadline has come. Cancel ends the
    // transfer at once.
    void Start(TimePoint now);
    void OnFrame(const Frame& frame, TimePoint now);
    void OnTime(TimePoint now);
    void Cancel();
    // What the interface says of a wait that heard nothing (kErrTimeout, or
    // kErrErrorPassive while the controller is); the code of a NoReply.
    void NoteQuietCode(std::uint32_t code) { quietCode_ = code; }

    // Outputs. Frames to put on the bus now, in order (one frame, then its
    // kFrameEndId marker once its gap has passed).
    std::optional<Frame> TakeFrame();
    // When OnTime must be called next; TimePoint::max() once done.
    TimePoint NextDeadline() const;
    bool Done() const { return state_ == State::Done; }
    bool Succeeded() const { return Done() && !failure_; }
    const std::optional<TransferFailure>& Failure() const { return failure_; }
    // A read's bytes (complete chunks only after a failure), or a size query's
    // answer.
    const std::vector<std::uint8_t>& Data() const { return data_; }
    int Size() const { return size_; }
    // The step under way, as a CAN failure names it.
    const std::string& Progress() const { return progress_; }
    // Frames this transfer has handed out for the bus (end markers not counted).
    int FramesSent() const { return framesSent_; }

private:
    enum class State { NotStarted, Gap, AckWait, AwaitReply, CollectData, Done };
    enum class Awaiting { CommandReply, DataReply };

    struct Heard {
        Frame frame;
        TimePoint at;
    };

    std::uint32_t CommandId() const { return base_ + TQ5::COMMAND_ID_OFFSET; }
    std::uint32_t ReplyId() const { return base_ + TQ5::REPLY_ID_OFFSET; }
    bool Writing() const { return request_.kind == TransferKind::Write; }

    void SendCommandHeader(TimePoint now);
    void SendNextDataFrame(TimePoint now);
    void Send(const Frame& frame, const char* progress, TimePoint now);
    void AfterGap(TimePoint now);
    void AwaitAfter(Milliseconds wait, TimePoint now);
    void BeginAwaitReply(TimePoint now);
    // Works through the frames heard, as far as they go.
    void Process(TimePoint now);
    void TakeReply(const Heard& reply, TimePoint now);
    void TakeReplyToRead(const Heard& reply, TimePoint now);
    void TakeDataFrame(const Frame& frame, TimePoint now);
    void ChunkDone(TimePoint now);
    void Fail(TransferFailureKind kind, int code, std::string text, bool fromReceiver = false);
    bool IdleStatus(const Heard& heard) const;

    const TransferRequest request_;
    const std::uint32_t base_;
    SequenceNumber& sequence_;
    const TransferTiming timing_;

    State state_ = State::NotStarted;
    Awaiting awaiting_ = Awaiting::CommandReply;
    std::uint8_t headerSequence_ = 0;
    std::uint16_t headerCrc_ = 0;
    std::size_t offset_ = 0;  // of the chunk under way
    std::size_t chunkLength_ = 0;
    std::vector<std::uint8_t> block_;  // a write's data block (and CRC) of the chunk; a read's collected bytes
    std::size_t blockSent_ = 0;
    std::optional<Frame> outgoing_;
    bool endPending_ = false;
    TimePoint deadline_ = TimePoint::max();
    TimePoint lastSent_{};
    std::deque<Heard> heard_;
    Milliseconds busyWaited_{0};
    std::optional<TimePoint> busySince_;
    std::uint32_t quietCode_ = kErrTimeout;
    std::string progress_;
    const char* readingText_ = "";
    const char* checkingText_ = "";
    std::vector<std::uint8_t> data_;
    int size_ = 0;
    int framesSent_ = 0;
    std::optional<TransferFailure> failure_;
};

}  // namespace tq5
