/*
 * Plays the receiver's side of the CAN protocol on a set of byte pages. OnFrame takes the tool's
 * frames: a header leads to a read, or opens a write whose data frames are gathered until its CRC
 * can be checked and StoreWrite applies it. Answers go through Reply, which also applies most of
 * the reply faults. The class has no clock: the caller passes the time in and calls Advance by
 * NextDeadline, which finishes stores and sends held replies and idle frames.
 */
#include "sim/receiver.h"

#include <algorithm>
#include <cstdio>

#include "protocol/crc16.h"

namespace sim {

namespace {

using namespace std::chrono_literals;

constexpr auto kIdleGap = 1000ms;    // silence on base + 2 before idle status frames start
constexpr auto kIdlePeriod = 100ms;  // between idle status frames

// Pages that hold one record: a read takes the whole record or nothing.
bool IsOneRecord(int page) { return page == kPageFirmware || page == kPageStoreResult; }

// OnWrite refuses these pages with a NAK; their content changes only from within the receiver or
// through SetPage.
bool IsReadOnly(int page) {
    return page == kPageFirmware || page == kPageCalResults || page == kPageStoreResult || page == kPageDeviceInfo;
}

// Shows a fault once more: counts above 0 run down, negative counts never do.
bool Take(int& count) {
    if (count == 0) return false;
    if (count > 0) --count;
    return true;
}

// The version and the CRC over everything after the first four bytes.
void SealBlock(std::vector<std::uint8_t>& block) {
    // The version fills bytes 0 and 1, the CRC bytes 2 and 3, both high byte first. The block must
    // have at least four bytes, as the unsigned size minus 4 would wrap around below that.
    PutBigEndian(block, 0, kBlockVersion);
    PutBigEndian(block, 2, tq5::Crc16(block.data() + 4, block.size() - 4));
}

// Byte 0 holds the sequence number in its upper half and the type in its lower; byte 1 is a page
// or an error code. The address goes high byte first: 300 becomes 0x01, 0x2C. The CRC over bytes 0
// to 5 fills the last two.
Frame MakeHeader(std::uint32_t id, std::uint8_t type, std::uint8_t sequence, std::uint8_t byte1, int address,
                 std::uint8_t length) {
    Frame frame;
    frame.id = id;
    frame.length = 8;
    frame.data[0] = static_cast<std::uint8_t>(((sequence & 0x0F) << 4) | (type & 0x0F));
    frame.data[1] = byte1;
    frame.data[2] = 0;
    frame.data[3] = static_cast<std::uint8_t>((address >> 8) & 0xFF);
    frame.data[4] = static_cast<std::uint8_t>(address & 0xFF);
    frame.data[5] = length;
    const std::uint16_t crc = tq5::Crc16(frame.data.data(), 6);
    frame.data[6] = static_cast<std::uint8_t>(crc >> 8);
    frame.data[7] = static_cast<std::uint8_t>(crc & 0xFF);
    return frame;
}

// Besides checking the header, this value is the start value for the CRC of the data that follows,
// so data cannot pass with another header.
std::uint16_t HeaderCrc(const Frame& frame) { return static_cast<std::uint16_t>((frame.data[6] << 8) | frame.data[7]); }

std::vector<std::uint8_t> DeviceInfoBytes(const ReceiverOptions& options) {
    std::vector<std::uint8_t> bytes(options.deviceInfo.begin(), options.deviceInfo.end());
    if (options.deviceInfoZeroTerminated) bytes.push_back(0);
    return bytes;
}

}  // namespace

std::vector<std::uint8_t> Receiver::DefaultConfigBlock() {
    std::vector<std::uint8_t> block(kConfigSize, 0);
    block[4] = 0xFF;  // beacon_output_mode: any
    block[5] = 0xFF;  // beacon_output_id: any
    block[39] = 1;    // can_beacon
    // Must come last: the CRC covers the bytes set above.
    SealBlock(block);
    return block;
}

// Codes past the table are shown as a signed byte: 255 gives "Unknown Error (-1)", while 10 gives
// "Bad Page".
std::string Receiver::ErrorText(int code) {
    static const char* const kTexts[] = {
        "No Error",        "Bad Packet",          "Receiver Overrun",    "Bad Command", "Bad Base", "Bad Length",
        "Set Memory Fail", "Examine Memory Fail", "Bad Sequence Number", "CRC Error",   "Bad Page", "EE Busy",
    };
    if (code >= 0 && code < static_cast<int>(std::size(kTexts))) return kTexts[code];
    return "Unknown Error (" + std::to_string(static_cast<std::int8_t>(code)) + ")";
}

// calibration_ reads from options_, because the parameter has already been moved from. This needs
// options_ to be declared before calibration_ in the class.
Receiver::Receiver(ReceiverOptions options) : options_(std::move(options)), calibration_(options_.calibration) {
    pages_[kPageFirmware] = {static_cast<std::uint8_t>(options_.firmwareVersion >> 8),
                             static_cast<std::uint8_t>(options_.firmwareVersion & 0xFF)};
    auto& control = pages_[kPageControl];
    control.assign(kControlPageSize, 0);
    // Store bytes read non-zero until a store is asked for: nothing is pending.
    control[kCalStoreAddress] = 1;
    control[kConfigStoreAddress] = 1;
    auto results = Calibration::Results(true);
    results[0] = 0;  // stage: not started
    pages_[kPageCalResults] = results;
    pages_[kPageTest].assign(kTestPageSize, 0);
    // The calibration data page starts as a copy of the tail of the results block, so the two
    // pages agree from the beginning.
    pages_[kPageCalData].assign(results.begin() + kCalDataOffset, results.end());
    // Both configuration pages start equal, as they are after a store that worked.
    pages_[kPageEeConfig] = DefaultConfigBlock();
    pages_[kPageRamConfig] = DefaultConfigBlock();
    pages_[kPageStoreResult].assign(kStoreResultSize, 0);
    pages_[kPageDeviceInfo] = DeviceInfoBytes(options_);
}

void Receiver::SetSender(Sender sender) { sender_ = std::move(sender); }
void Receiver::SetLogger(Logger logger) { logger_ = std::move(logger); }

std::uint32_t Receiver::BaseId() const { return options_.baseId; }
// Gives the live faults, which are looked at on every use, so a change takes effect without a
// restart.
Faults& Receiver::MutableFaults() { return options_.faults; }
const ReceiverOptions& Receiver::Options() const { return options_; }

// Returns a copy; a page that does not exist gives an empty one.
std::vector<std::uint8_t> Receiver::Page(int page) const {
    const auto it = pages_.find(page);
    return it == pages_.end() ? std::vector<std::uint8_t>{} : it->second;
}

// Replaces or creates a page without the checks and side effects of a write. Other methods index
// the control, result and test pages at fixed addresses, so these must keep their size.
void Receiver::SetPage(int page, std::vector<std::uint8_t> bytes) { pages_[page] = std::move(bytes); }

void Receiver::Log(const std::string& line) const {
    if (logger_) logger_(line);
}

void Receiver::Send(const Frame& frame) const {
    if (sender_) sender_(frame);
}

// Only the first call has an effect; it ties the timers to the caller's clock.
void Receiver::NoteTime(TimePoint now) {
    if (timeKnown_) return;
    timeKnown_ = true;
    // A receiver found already running has been quiet for long enough: its
    // idle status frames start at once, so the tool can find it straight away.
    lastCommandFrame_ = now - kIdleGap;
    nextIdle_ = now;
}

// A receiver busy with a reply does not also report itself idle.
bool Receiver::IdleActive() const { return options_.idleStatus && !options_.faults.noAnswer && !paced_; }

// The earliest time at which Advance has something to do. Before the first time is known it gives
// the smallest usual start value, so that the caller comes at once; with nothing due it gives the
// largest.
TimePoint Receiver::NextDeadline() const {
    TimePoint deadline = TimePoint::max();
    if (IdleActive()) deadline = timeKnown_ ? nextIdle_ : TimePoint{};
    if (configStoreDue_) deadline = std::min(deadline, *configStoreDue_);
    if (calStoreDue_) deadline = std::min(deadline, *calStoreDue_);
    if (paced_) deadline = std::min(deadline, paced_->due);
    return deadline;
}

void Receiver::Advance(TimePoint now) {
    NoteTime(now);
    CompleteStores(now);
    // Comes before the idle check: once a held reply has gone out, nextIdle_ lies a whole gap
    // ahead, so no idle frame follows in the same call.
    SendPaced(now);
    if (!IdleActive() || now < nextIdle_) return;
    Frame idle;
    idle.id = options_.baseId + kReplyIdOffset;
    idle.length = 8;
    // Shares the type of a busy reply but is not built by MakeHeader, so no sequence number, page
    // or CRC is filled in.
    idle.data[0] = kTypeBusy;
    Send(idle);
    // Counts from the time the frame was due, not from now, to keep the beat: due at 1000 ms and
    // sent at 1050, the next is due at 1100. Sent at 1250, it is due at 1350.
    nextIdle_ += kIdlePeriod;
    // A host that comes back late gets one frame, not a burst of the missed ones.
    if (nextIdle_ <= now) nextIdle_ = now + kIdlePeriod;
}

// Does one step per call: either one more busy frame or, when none are left, the whole held reply.
void Receiver::SendPaced(TimePoint now) {
    if (!paced_ || now < paced_->due) return;
    if (paced_->busyLeft > 0) {
        --paced_->busyLeft;
        Send(paced_->busy);
        // A host that comes back late gets one frame, not a burst of the missed ones.
        paced_->due = std::max(paced_->due + kBusyPace, now);
        return;
    }
    // The frames are moved out first because the reset destroys paced_. Clearing it before sending
    // also means that a sender calling back finds no reply pending.
    const std::vector<Frame> frames = std::move(paced_->frames);
    paced_.reset();
    // Idle frames start again a whole idle gap after the receiver stopped being busy.
    nextIdle_ = std::max(nextIdle_, now + kIdleGap);
    for (const Frame& frame : frames) Send(frame);
}

void Receiver::CompleteStores(TimePoint now) {
    auto& control = pages_[kPageControl];
    auto& result = pages_[kPageStoreResult];
    if (calStoreDue_ && now >= *calStoreDue_) {
        calStoreDue_.reset();
        // The due time is already cleared, so the store does not come up again, and its control
        // byte stays 0.
        if (options_.faults.storeNeverSet) {
            Log("fault: calibration store never finishes");
        } else {
            // Set for a failed store too: this byte says only that the store has ended, and the
            // result byte says whether it worked.
            control[kCalStoreAddress] = 1;
            result[0] = options_.faults.storeFails ? 0 : 1;
            Log(options_.faults.storeFails ? "fault: calibration store done, not stored" : "calibration store done");
        }
    }
    if (configStoreDue_ && now >= *configStoreDue_) {
        configStoreDue_.reset();
        if (options_.faults.storeNeverSet) {
            Log("fault: configuration store never finishes");
        } else {
            control[kConfigStoreAddress] = 1;
            if (options_.faults.storeFails) {
                result[1] = 0;
                Log("fault: configuration store done, not stored");
            } else {
                // Only a store that worked carries the configuration over to the RAM page; until
                // then that page keeps its earlier content.
                pages_[kPageRamConfig] = pages_[kPageEeConfig];
                result[1] = 1;
                Log("configuration store done");
            }
        }
    }
}

void Receiver::OnFrame(const Frame& frame, TimePoint now) {
    // Other traffic on the bus leaves before any timer is touched, so it neither holds back idle
    // frames nor keeps a write open.
    if (!IsStandardDataFrame(frame) || frame.id != options_.baseId + kCommandIdOffset) return;
    NoteTime(now);
    // Finishes due stores first, so that a read in this very frame sees their result.
    CompleteStores(now);
    // A write whose data stopped for a whole idle gap is given up: the tool
    // that sent it has gone, and its leftovers must not swallow the next command.
    if (pendingWrite_ && now - lastCommandFrame_ >= kIdleGap) {
        Log("write page " + std::to_string(pendingWrite_->page) + " abandoned");
        pendingWrite_.reset();
    }
    // Must follow the check above, which needs the time of the previous frame.
    lastCommandFrame_ = now;
    nextIdle_ = now + kIdleGap;
    // The tool gave up waiting: what it waited for must not answer its next command.
    if (paced_) {
        Log("busy reply abandoned");
        paced_.reset();
    }
    if (options_.faults.noAnswer) {
        // Drops a half-received write, so that its data is not awaited if the fault is later
        // switched off.
        pendingWrite_.reset();
        return;
    }
    // While a write's data is coming in, every frame is data, whatever it
    // looks like; only a second of silence gives the write up.
    if (pendingWrite_) {
        OnWriteData(frame, now);
        return;
    }
    OnCommandHeader(frame, now);
}

void Receiver::OnCommandHeader(const Frame& frame, TimePoint now) {
    (void)now;
    // Taken before the length check so that even the NAK for a short frame carries the sender's
    // number; an empty frame has none and gets 0.
    const std::uint8_t sequence = frame.length > 0 ? frame.data[0] >> 4 : 0;
    if (frame.length < 8) {
        Log("command frame of " + std::to_string(frame.length) + " bytes");
        Nak(sequence, kNakBadPacket);
        return;
    }
    const auto& d = frame.data;
    const std::uint8_t type = d[0] & 0x0F;
    const int page = d[1];
    const int address = (d[3] << 8) | d[4];
    const int length = d[5];
    if (tq5::Crc16(d.data(), 6) != HeaderCrc(frame)) {
        Log("command header with a bad CRC");
        Nak(sequence, kNakCrcError, address, d[5]);
        return;
    }
    auto& faults = options_.faults;
    // Comes after the CRC check, so only an intact command uses up a count, and nakCode is tested
    // first so that no count runs down without a code.
    if (faults.nakCode != 0 && Take(faults.nakCount)) {
        Log("fault: NAK instead of the command (page " + std::to_string(page) + ")");
        Nak(sequence, faults.nakCode, address, d[5]);
        return;
    }
    if (type == kTypeRead) {
        OnRead(sequence, page, address, length);
    } else if (type == kTypeWrite) {
        OnWrite(sequence, page, address, length, HeaderCrc(frame));
    } else {
        Log("command of type " + std::to_string(type));
        Nak(sequence, kNakBadCommand, address, d[5]);
    }
}

void Receiver::OnRead(std::uint8_t sequence, int page, int address, int length) {
    const auto it = pages_.find(page);
    if (length == 0) {
        if (it == pages_.end()) {
            Log("size query page " + std::to_string(page));
            Nak(sequence, kNakBadPage, address);
            return;
        }
        // The answer has one length byte, so a page of 300 bytes reports 255.
        const auto size = static_cast<std::uint8_t>(std::min<std::size_t>(it->second.size(), 255));
        Log("size query page " + std::to_string(page) + " -> " + std::to_string(size));
        Reply(kTypeAck, sequence, static_cast<std::uint8_t>(page), address, size);
        return;
    }
    Log("read page " + std::to_string(page) + " @" + std::to_string(address) + " len " + std::to_string(length));
    if (it == pages_.end()) {
        Nak(sequence, kNakBadPage, address, static_cast<std::uint8_t>(length));
        return;
    }
    // A read may end exactly at the end of the page: on 62 bytes, address 60 with length 2 passes
    // and length 3 does not.
    if (length > kMaxChunk ||
        static_cast<std::size_t>(address) + static_cast<std::size_t>(length) > it->second.size() ||
        (IsOneRecord(page) && (address != 0 || static_cast<std::size_t>(length) != it->second.size()))) {
        Nak(sequence, kNakBadLength, address, static_cast<std::uint8_t>(length));
        return;
    }
    // Runs before the bytes are copied, so the reply already shows the stage this poll led to.
    // Size queries and refused reads have returned above and do not count as polls.
    calibration_.BeforeRead(page, pages_, [this](const std::string& line) { Log(line); });
    std::vector<std::uint8_t> data(it->second.begin() + address, it->second.begin() + address + length);
    calibration_.AfterRead(page, data, [this](const std::string& line) { Log(line); });
    if (options_.faults.readBackDiffers && (page == kPageEeConfig || page == kPageRamConfig)) {
        // Changes the copy, not the page. Reply computes the CRC afterwards, so the tool gets a
        // valid block with different content.
        data.back() ^= 0x01;
        Log("fault: last byte read back changed");
    }
    Reply(kTypeAck, sequence, static_cast<std::uint8_t>(page), address, static_cast<std::uint8_t>(length), &data);
}

// Only checks the header and opens the write; no page changes until OnWriteData has the whole
// block. The acknowledgement asks the tool for the data.
void Receiver::OnWrite(std::uint8_t sequence, int page, int address, int length, std::uint16_t headerCrc) {
    Log("write page " + std::to_string(page) + " @" + std::to_string(address) + " len " + std::to_string(length));
    const auto it = pages_.find(page);
    const auto lengthByte = static_cast<std::uint8_t>(length);
    if (it == pages_.end()) {
        Nak(sequence, kNakBadPage, address, lengthByte);
        return;
    }
    if (IsReadOnly(page)) {
        Nak(sequence, kNakSetMemoryFail, address, lengthByte);
        return;
    }
    if (length == 0 || length > kMaxChunk ||
        static_cast<std::size_t>(address) + static_cast<std::size_t>(length) > it->second.size()) {
        Nak(sequence, kNakBadLength, address, lengthByte);
        return;
    }
    PendingWrite write;
    write.sequence = sequence;
    write.page = page;
    write.address = address;
    write.length = length;
    write.headerCrc = headerCrc;
    // Two more than the data, for the CRC that follows it.
    write.block.reserve(static_cast<std::size_t>(length) + 2);
    pendingWrite_ = std::move(write);
    Ack(sequence, page, address);
}

// Gathers the data and its two CRC bytes over several frames. For a length of 10 it expects 12
// bytes: 8 from the first frame and 4 from the second, even if that one carries 8.
void Receiver::OnWriteData(const Frame& frame, TimePoint now) {
    PendingWrite& write = *pendingWrite_;
    const std::size_t expected = static_cast<std::size_t>(write.length) + 2;
    if (frame.length == 0) {
        Log("empty data frame");
        // Copied out because write refers into pendingWrite_, which the next line clears.
        const std::uint8_t sequence = write.sequence;
        pendingWrite_.reset();
        Nak(sequence, kNakBadPacket);
        return;
    }
    // Bytes past the data block's CRC are dropped.
    const std::size_t take = std::min<std::size_t>({frame.length, frame.data.size(), expected - write.block.size()});
    write.block.insert(write.block.end(), frame.data.begin(), frame.data.begin() + take);
    if (write.block.size() < expected) {
        Ack(write.sequence, write.page, write.address);
        return;
    }
    // Moved out before the reset, after which write no longer refers to anything. The receiver is
    // then ready for a new command whatever the outcome.
    const PendingWrite done = std::move(write);
    pendingWrite_.reset();
    const auto n = static_cast<std::size_t>(done.length);
    const std::uint16_t crc = tq5::Crc16(done.block.data(), n, done.headerCrc);
    const std::uint16_t sent = static_cast<std::uint16_t>((done.block[n] << 8) | done.block[n + 1]);
    // The last data frame's reply carries the outcome: a NAK here is the only
    // way the tool learns that the block was not taken.
    if (crc != sent) {
        Log("write data CRC " + Hex16(sent) + ", expected " + Hex16(crc));
        Nak(done.sequence, kNakCrcError, done.address, static_cast<std::uint8_t>(done.length));
        return;
    }
    // The write takes effect before its acknowledgement goes out, so a tool that has the reply can
    // rely on the new state.
    StoreWrite(done, now);
    Ack(done.sequence, done.page, done.address);
}

// Copies the checked block into its page, then acts on the control bytes it covered. OnWrite has
// already held the range against the page size.
void Receiver::StoreWrite(const PendingWrite& write, TimePoint now) {
    auto& page = pages_[write.page];
    const int stuck = options_.faults.stuckTestByte;
    const bool keepStuck = write.page == kPageTest && stuck >= write.address && stuck < write.address + write.length;
    const std::uint8_t stuckValue = keepStuck ? page[static_cast<std::size_t>(stuck)] : 0;
    std::copy(write.block.begin(), write.block.begin() + write.length, page.begin() + write.address);
    // The old value was saved before the copy and is put back here. A write that brings the same
    // value shows no difference and is not logged.
    if (keepStuck && page[static_cast<std::size_t>(stuck)] != stuckValue) {
        page[static_cast<std::size_t>(stuck)] = stuckValue;
        Log("fault: test page byte " + std::to_string(stuck) + " kept its value");
    }
    if (write.page != kPageControl) return;
    // The end is exclusive: a write at 4 with length 2 covers 4 and 5 but not 6.
    const auto covers = [&](int address) { return write.address <= address && address < write.address + write.length; };
    // Either half of the word counts as a command. The word is read back from the page, so a
    // one-byte write is joined with the byte already there.
    if (covers(kCalCommandAddress) || covers(kCalCommandAddress + 1)) {
        calibration_.OnCommand(
            static_cast<std::uint16_t>((page[kCalCommandAddress] << 8) | page[kCalCommandAddress + 1]), pages_,
            [this](const std::string& line) { Log(line); });
    }
    if (covers(kLedAddress)) Log(page[kLedAddress] ? "LED on" : "LED off");
    auto& result = pages_[kPageStoreResult];
    // The covers test is needed because the byte stays 0 while a store runs: without it, a write
    // elsewhere on the page, say to the LED, would start the store again.
    if (covers(kCalStoreAddress) && page[kCalStoreAddress] == 0) {
        result[0] = 0;  // a result left from an earlier store must not report this one
        calStoreDue_ = now + options_.storeDelay;
        Log("calibration store started");
    }
    if (covers(kConfigStoreAddress) && page[kConfigStoreAddress] == 0) {
        result[1] = 0;
        // Writing 0 again during a store moves the due time on, so the delay counts from the
        // latest request.
        configStoreDue_ = now + options_.storeDelay;
        Log("configuration store started");
    }
}

// The error code takes the place of the page number in byte 1.
void Receiver::Nak(std::uint8_t sequence, int code, int address, std::uint8_t length) {
    Log("NAK " + std::to_string(code) + " " + ErrorText(code));
    Reply(kTypeNak, sequence, static_cast<std::uint8_t>(code), address, length);
}

void Receiver::Reply(std::uint8_t type, std::uint8_t sequence, std::uint8_t byte1, int address, std::uint8_t length,
                     const std::vector<std::uint8_t>* data) {
    auto& faults = options_.faults;
    const std::uint32_t id = options_.baseId + kReplyIdOffset;
    // Tested first, so a dropped reply uses up none of the other faults' counts.
    if (Take(faults.dropReplyCount)) {
        Log("fault: reply dropped");
        return;
    }
    if (Take(faults.extraFrameCount)) {
        Log("fault: extra frame before the reply");
        // An acknowledgement left over from the previous command.
        Send(MakeHeader(id, kTypeAck, static_cast<std::uint8_t>((sequence + 15) & 0x0F), byte1, address, 0));
    }
    std::optional<PacedReply> paced;
    if (faults.busyReplies > 0 && Take(faults.busyCount)) {
        Log("fault: " + std::to_string(faults.busyReplies) + " busy replies");
        paced = PacedReply{};  // clang refuses emplace() here (nested type with member initialisers)
        paced->busy = MakeHeader(id, kTypeBusy, sequence, byte1, address, 0);
        // With three busy replies one goes out now and two are left. At a pace of 20 ms they
        // follow at 20 and 40 ms after the command, and the reply at 60.
        paced->busyLeft = faults.busyReplies - 1;
        paced->due = lastCommandFrame_ + kBusyPace;
        Send(paced->busy);  // the first at once, the rest paced
    }
    std::vector<Frame> frames;
    const bool ack = type == kTypeAck;
    // The type is tested before Take, so a NAK does not use up the count; the faults above apply
    // to NAKs as well.
    if (ack && Take(faults.wrongSequenceCount)) {
        Log("fault: wrong sequence number");
        // Changed before the header is built, so its CRC is right and only the number is wrong; 15
        // turns into 0.
        sequence = static_cast<std::uint8_t>((sequence + 1) & 0x0F);
    }
    if (ack && Take(faults.wrongLengthCount)) {
        Log("fault: wrong length byte");
        ++length;
    }
    Frame header = MakeHeader(id, type, sequence, byte1, address, length);
    // Taken before the next fault spoils the header, so the data block still matches the true
    // header CRC.
    const std::uint16_t headerCrc = HeaderCrc(header);
    if (ack && Take(faults.badHeaderCrcCount)) {
        Log("fault: bad header CRC");
        header.data[7] ^= 0x01;
    }
    frames.push_back(header);
    if (data) {
        std::vector<std::uint8_t> block = *data;
        std::uint16_t crc = tq5::Crc16(data->data(), data->size(), headerCrc);
        if (Take(faults.badDataCrcCount)) {
            Log("fault: bad data CRC");
            crc ^= 0x01;
        }
        block.push_back(static_cast<std::uint8_t>(crc >> 8));
        block.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        // The CRC is part of the stream and may be split: 7 data bytes make 9 in all, a frame of 8
        // and one of 1 with the CRC's low byte.
        for (std::size_t offset = 0; offset < block.size(); offset += 8) {
            Frame frame;
            frame.id = id;
            frame.length = static_cast<std::uint8_t>(std::min<std::size_t>(8, block.size() - offset));
            std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(offset), frame.length, frame.data.begin());
            frames.push_back(frame);
        }
    }
    if (paced) {
        // The reply is held fully built, so later changes to pages or faults do not alter it.
        // While paced_ is set, no idle frames go out.
        paced->frames = std::move(frames);
        paced_ = std::move(paced);
        return;
    }
    for (const Frame& frame : frames) Send(frame);
}

}  // namespace sim
