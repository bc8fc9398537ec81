/*
 * Turns one request into a sequence of command headers, replies and data frames, driven entirely
 * by the caller's Start, OnFrame and OnTime calls. Each frame queued by Send passes through a gap
 * state, then for a write an acknowledgement wait, before replies are examined. Frames heard
 * meanwhile wait in heard_, and Process feeds them to the handler for the current state. A handler
 * either sends the next frame, goes on collecting, or ends the transfer through ChunkDone or Fail.
 * headerSequence_, headerCrc_ and chunkLength_ describe the chunk under way and tie its replies
 * and data to its header.
 */
#include "protocol/transfer.h"

#include <algorithm>

#include "protocol/crc16.h"

namespace tq5 {

namespace {

// More than a chunk's reply with room for busy replies; a flood of frames
// on the reply identifier must not grow without bound.
constexpr std::size_t kMostHeard = 256;

// The step texts that Progress() and a failure's text show.
constexpr const char* kSendingHeaderWrite = "SendBuffer() - sending command header";
constexpr const char* kReadingHeaderReplyWrite = "SendBuffer() - reading command response header";
constexpr const char* kCheckingHeaderReplyWrite = "SendBuffer() - checking response header";
constexpr const char* kSendingData = "SendBuffer() - sending data";
constexpr const char* kReadingDataReply = "SendBuffer - reading data response header";
constexpr const char* kCheckingDataReply = "SendBuffer - checking data response header";
constexpr const char* kSendingHeaderRead = "ReadBuffer() - sending command header";
constexpr const char* kReadingHeaderReplyRead = "ReadBuffer() - reading response header";
constexpr const char* kCheckingHeaderReplyRead = "ReadBuffer() - checking response header";
constexpr const char* kReadingData = "ReadBuffer() - reading data";
constexpr const char* kTooFewDataBytes = "ReadBuffer() - too few data bytes received";
constexpr const char* kReceivedData = "ReadBuffer() - received data";

// The high byte comes first: 0x12, 0x34 gives 0x1234.
std::uint16_t StoredCrc(const std::array<std::uint8_t, 8>& header) {
    return static_cast<std::uint16_t>(header[6] << 8 | header[7]);
}

}  // namespace

// Lock-free, so transfers sharing the counter on several threads each take their own step. A
// failed exchange reloads current and the loop computes next again.
std::uint8_t SequenceNumber::Next() {
    std::uint8_t current = last_.load();
    std::uint8_t next;
    do {
        next = static_cast<std::uint8_t>(current + 1);
        // The header has four bits for the number: after 15 comes 16, whose low bits are 0, so it
        // becomes 1.
        if ((next & 0x0F) == 0) next = 1;
    } while (!last_.compare_exchange_weak(current, next));
    return next;
}

// Created on the first call; C++ makes that initialisation safe across threads.
SequenceNumber& ProgramSequenceNumber() {
    static SequenceNumber sequence;
    return sequence;
}

TransferRequest TransferRequest::Read(std::uint8_t page, std::uint16_t address, std::uint16_t length) {
    // On the bus a read of length 0 is a size query, so it has to be handled as one from the
    // start.
    if (length == 0) return SizeQuery(page, address);
    return {TransferKind::Read, page, address, length, {}};
}

TransferRequest TransferRequest::SizeQuery(std::uint8_t page, std::uint16_t address) {
    return {TransferKind::SizeQuery, page, address, 0, {}};
}

TransferRequest TransferRequest::Write(std::uint8_t page, std::uint16_t address, std::vector<std::uint8_t> data) {
    const auto length = static_cast<std::uint16_t>(data.size());
    return {TransferKind::Write, page, address, length, std::move(data)};
}

// The counter is kept by reference and must outlive the transfer.
Transfer::Transfer(TransferRequest request, std::uint32_t base, SequenceNumber& sequence, TransferTiming timing)
    : request_(std::move(request)), base_(base), sequence_(sequence), timing_(timing) {}

void Transfer::Start(TimePoint now) {
    // A second Start, or one after Cancel, does nothing.
    if (state_ != State::NotStarted) return;
    // A write of nothing puts nothing on the bus and takes no sequence number.
    if (request_.kind != TransferKind::SizeQuery && request_.length == 0) {
        state_ = State::Done;
        return;
    }
    SendCommandHeader(now);
}

// Starts the chunk at offset_. A 300-byte request goes out as chunks of 128, 128 and 44 bytes at
// address, address + 128 and address + 256, each with its own header and sequence number.
void Transfer::SendCommandHeader(TimePoint now) {
    chunkLength_ =
        request_.kind == TransferKind::SizeQuery ? 0 : std::min<std::size_t>(TQ5::MAX_CHUNK, request_.length - offset_);
    headerSequence_ = sequence_.Next();
    const auto address = static_cast<std::uint16_t>(request_.address + offset_);
    Frame header;
    header.id = CommandId();
    header.length = 8;
    // Type in the low four bits, sequence in the high four: a write with sequence 2 gives 0x21.
    header.data = {static_cast<std::uint8_t>((Writing() ? TQ5::packet_WRITE : TQ5::packet_READ) | headerSequence_ << 4),
                   request_.page,
                   0,
                   static_cast<std::uint8_t>(address >> 8),
                   static_cast<std::uint8_t>(address & 0xFF),
                   static_cast<std::uint8_t>(chunkLength_),
                   0,
                   0};
    // Covers the first six bytes only; the CRC itself fills the last two.
    headerCrc_ = Crc16(header.data.data(), 6);
    header.data[6] = static_cast<std::uint8_t>(headerCrc_ >> 8);
    header.data[7] = static_cast<std::uint8_t>(headerCrc_ & 0xFF);

    awaiting_ = Awaiting::CommandReply;
    if (Writing()) {
        // The data block: the chunk's bytes and their CRC, carried on from the header's.
        const auto* first = request_.data.data() + offset_;
        block_.assign(first, first + chunkLength_);
        // Seeding with the header's CRC binds the data to this header. A full chunk makes a block
        // of 130 bytes, sent as 16 frames of 8 and one of 2.
        const std::uint16_t crc = Crc16(block_.data(), block_.size(), headerCrc_);
        block_.push_back(static_cast<std::uint8_t>(crc >> 8));
        block_.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        blockSent_ = 0;
        readingText_ = kReadingHeaderReplyWrite;
        checkingText_ = kCheckingHeaderReplyWrite;
        Send(header, kSendingHeaderWrite, now);
    } else {
        readingText_ = kReadingHeaderReplyRead;
        checkingText_ = kCheckingHeaderReplyRead;
        Send(header, kSendingHeaderRead, now);
    }
}

// Sends up to 8 bytes of the block. The next piece goes out only after TakeReply has accepted the
// acknowledgement of this one.
void Transfer::SendNextDataFrame(TimePoint now) {
    Frame frame;
    frame.id = CommandId();
    const std::size_t count = std::min<std::size_t>(8, block_.size() - blockSent_);
    frame.length = static_cast<std::uint8_t>(count);
    std::copy_n(block_.begin() + static_cast<std::ptrdiff_t>(blockSent_), count, frame.data.begin());
    blockSent_ += count;
    awaiting_ = Awaiting::DataReply;
    readingText_ = kReadingDataReply;
    checkingText_ = kCheckingDataReply;
    Send(frame, kSendingData, now);
}

// Queues the frame for TakeFrame and starts its gap. lastSent_ is also the moment from which
// IdleStatus measures.
void Transfer::Send(const Frame& frame, const char* progress, TimePoint now) {
    outgoing_ = frame;
    // Whatever was heard came before this frame and can never be its reply.
    heard_.clear();
    lastSent_ = now;
    ++framesSent_;
    progress_ = progress;
    state_ = State::Gap;
    deadline_ = now + timing_.frameGap;
}

std::optional<Frame> Transfer::TakeFrame() {
    // The marker goes first: a reply already heard during the gap can queue the next frame within
    // the same OnTime call, and the marker belongs to the frame before it.
    if (endPending_) {
        endPending_ = false;
        Frame end;
        end.id = kFrameEndId;
        return end;
    }
    if (outgoing_) return std::exchange(outgoing_, std::nullopt);
    return std::nullopt;
}

TimePoint Transfer::NextDeadline() const {
    if (state_ == State::NotStarted || state_ == State::Done) return TimePoint::max();
    return deadline_;
}

void Transfer::OnTime(TimePoint now) {
    // A call before the deadline is harmless; a later one makes one timed step from the current
    // state.
    if (now < deadline_) return;
    switch (state_) {
    case State::Gap:
        endPending_ = true;
        AfterGap(now);
        break;
    case State::AckWait: BeginAwaitReply(now); break;
    case State::AwaitReply:
    case State::CollectData: Fail(TransferFailureKind::NoReply, static_cast<int>(quietCode_), progress_); break;
    case State::NotStarted:
    case State::Done: break;
    }
}

void Transfer::AfterGap(TimePoint now) {
    if (Writing())
        AwaitAfter(timing_.ackWait, now);
    else
        BeginAwaitReply(now);
}

void Transfer::AwaitAfter(Milliseconds wait, TimePoint now) {
    state_ = State::AckWait;
    // The wait is the first part of reading the reply: a failure in it names that.
    progress_ = readingText_;
    deadline_ = now + wait;
}

// Replies may have arrived during the gap or the acknowledgement wait, so those already queued are
// worked through at once.
void Transfer::BeginAwaitReply(TimePoint now) {
    state_ = State::AwaitReply;
    progress_ = readingText_;
    deadline_ = now + timing_.replyTimeout;
    Process(now);
}

void Transfer::OnFrame(const Frame& frame, TimePoint now) {
    if (state_ == State::NotStarted || state_ == State::Done) return;
    // With base 0x4E4, commands go out on 0x4E6 and only frames on 0x4E7 are taken.
    if (!IsStandardDataFrame(frame) || frame.id != ReplyId()) return;
    Heard heard{frame, now};
    // Bytes past the frame's length are not the receiver's.
    std::fill(heard.frame.data.begin() + std::min<std::size_t>(frame.length, 8), heard.frame.data.end(), 0);
    if (heard_.size() == kMostHeard) heard_.pop_front();
    heard_.push_back(heard);
    Process(now);
}

void Transfer::Process(TimePoint now) {
    // The state is checked again for each frame, since handling one may send a frame, start a wait
    // or end the transfer. The frame is copied out first because Send clears the queue.
    while (!heard_.empty() && (state_ == State::AwaitReply || state_ == State::CollectData)) {
        const Heard next = heard_.front();
        heard_.pop_front();
        if (state_ == State::AwaitReply)
            TakeReply(next, now);
        else
            TakeDataFrame(next.frame, now);
    }
}

bool Transfer::IdleStatus(const Heard& heard) const {
    const auto& d = heard.frame.data;
    const bool idleFrame = d[0] == TQ5::packet_BUSY && d[1] == 0 && d[2] == 0 && d[3] == 0 && d[4] == 0 && d[5] == 0;
    // Its CRC proves nothing (receivers differ): its time does. Idle status
    // starts a whole idle gap after the last command frame the receiver heard.
    return idleFrame && heard.at - lastSent_ >= timing_.idleGap;
}

// Handles a reply header or an acknowledgement. NAK and busy are dealt with before the sequence
// check, so they count whatever sequence number they carry.
void Transfer::TakeReply(const Heard& reply, TimePoint now) {
    const auto& d = reply.frame.data;
    const int type = d[0] & 0x0F;
    const int sequence = d[0] >> 4;
    if (type == TQ5::packet_NAK) {
        // The code is a signed byte: 0xFF is reported as -1.
        Fail(TransferFailureKind::Nak, static_cast<std::int8_t>(d[1]), std::string(checkingText_) + " [NAK]", true);
        return;
    }
    if (type == TQ5::packet_BUSY) {
        if (IdleStatus(reply)) {
            Fail(TransferFailureKind::Unheard, 0, checkingText_);
            return;
        }
        if (!busySince_) busySince_ = now;
        // The limit covers the whole transfer: busyWaited_ holds the finished busy spells and
        // busySince_ starts the current one. With a limit of 10 s, a spell of 4 s leaves 6 s for
        // later ones.
        if (busyWaited_ + (now - *busySince_) >= timing_.busyLimit) {
            Fail(TransferFailureKind::StayedBusy, 0, checkingText_);
            return;
        }
        // Busy replies already heard are taken at once: the receiver may send
        // them faster than one per wait, and the reply is behind them.
        if (heard_.empty()) AwaitAfter(timing_.ackWait, now);
        return;
    }
    if (busySince_) {
        busyWaited_ += std::chrono::duration_cast<Milliseconds>(now - *busySince_);
        busySince_.reset();
    }
    if (sequence != headerSequence_) {
        Fail(TransferFailureKind::BadReply, TQ5::nak_BAD_SEQUENCE_NUMBER, checkingText_);
        return;
    }
    // An acknowledgement of a write carries length 0, a read's response the chunk length asked
    // for. A size query is exempt because this byte is its answer.
    if (request_.kind != TransferKind::SizeQuery && d[5] != (Writing() ? 0 : chunkLength_)) {
        Fail(TransferFailureKind::BadReply, TQ5::nak_BAD_LENGTH, checkingText_);
        return;
    }
    if (!Writing()) {
        TakeReplyToRead(reply, now);
        return;
    }
    if (blockSent_ < block_.size())
        SendNextDataFrame(now);
    else
        ChunkDone(now);
}

void Transfer::TakeReplyToRead(const Heard& reply, TimePoint now) {
    const auto& d = reply.frame.data;
    // Replaces the command's CRC with the response's own, from which the CRC of the data block
    // carries on.
    headerCrc_ = Crc16(d.data(), 6);
    if (headerCrc_ != StoredCrc(d)) {
        Fail(TransferFailureKind::BadReply, TQ5::nak_CRC_ERROR, kCheckingHeaderReplyRead);
        return;
    }
    if (request_.kind == TransferKind::SizeQuery) {
        size_ = d[5];
        state_ = State::Done;
        progress_.clear();
        return;
    }
    block_.clear();
    state_ = State::CollectData;
    progress_ = kReadingData;
    deadline_ = now + timing_.replyTimeout;
}

// Data frames have no header, so bytes are appended in order of arrival, and each frame restarts
// the reply time-out.
void Transfer::TakeDataFrame(const Frame& frame, TimePoint now) {
    const std::size_t count = std::min<std::size_t>(frame.length, 8);
    if (count == 0) {
        Fail(TransferFailureKind::BadReply, TQ5::nak_BAD_LENGTH, kTooFewDataBytes);
        return;
    }
    block_.insert(block_.end(), frame.data.begin(), frame.data.begin() + static_cast<std::ptrdiff_t>(count));
    deadline_ = now + timing_.replyTimeout;
    // The block is complete with the chunk and its two CRC bytes. A 10-byte chunk needs 12, so two
    // full frames bring 16 and the last 4 are ignored.
    if (block_.size() < chunkLength_ + 2) return;
    // Bytes past the block's end in its last frame are not part of it.
    const auto expected = static_cast<std::uint16_t>(block_[chunkLength_] << 8 | block_[chunkLength_ + 1]);
    if (Crc16(block_.data(), chunkLength_, headerCrc_) != expected) {
        Fail(TransferFailureKind::BadReply, TQ5::nak_CRC_ERROR, kReceivedData);
        return;
    }
    // Bytes reach data_ only after their CRC has matched.
    data_.insert(data_.end(), block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(chunkLength_));
    ChunkDone(now);
}

void Transfer::ChunkDone(TimePoint now) {
    offset_ += chunkLength_;
    if (offset_ < request_.length) {
        SendCommandHeader(now);
        return;
    }
    state_ = State::Done;
    progress_.clear();
    deadline_ = TimePoint::max();
}

// Also works before Start; a finished transfer keeps its result.
void Transfer::Cancel() {
    if (state_ != State::Done) Fail(TransferFailureKind::Cancelled, 0, progress_);
}

void Transfer::Fail(TransferFailureKind kind, int code, std::string text, bool fromReceiver) {
    failure_ = TransferFailure{kind, code, std::move(text), fromReceiver};
    // A transfer that has failed sends nothing more.
    outgoing_.reset();
    endPending_ = false;
    state_ = State::Done;
    deadline_ = TimePoint::max();
}

}  // namespace tq5
