// Model of a TQ5 receiver as seen from the CAN bus. It takes frames and time
// from outside and hands its frames to a sender callback, so a test can drive
// it frame by frame without threads or sleeps. Not thread-safe: the host
// serialises every call.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/calibration.h"
#include "sim/receiverfacts.h"
#include "protocol/frame.h"

namespace sim {

using tq5::Frame;
using tq5::IsStandardDataFrame;

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// Faults the receiver can be told to show. Counts say how many times the fault
// is shown before it clears itself; -1 means for good.
struct Faults {
    int nakCode = 0;  // NAK every command with this code (0: off)
    int nakCount = 0;
    int busyReplies = 0;           // busy replies before each real acknowledgement / response,
                                   //   one per kBusyPace
    int busyCount = 0;             //   ... for this many replies (-1: always)
    int wrongSequenceCount = 0;    // reply with a sequence number off by one
    int wrongLengthCount = 0;      // acknowledgement or response header with a wrong length byte
    int badHeaderCrcCount = 0;     // response header with a wrong CRC
    int badDataCrcCount = 0;       // data block of a read with a wrong CRC
    int dropReplyCount = 0;        // swallow a reply (the tool times out)
    int extraFrameCount = 0;       // send an unasked frame on base + 3 before a reply
    bool noAnswer = false;         // stay silent on the bus (idle frames too)
    bool storeNeverSet = false;    // a store byte written 0 stays 0
    bool storeFails = false;       // a store finishes, but its result says not stored
    bool readBackDiffers = false;  // configuration pages read back with one byte changed
    int stuckTestByte = -1;        // this byte of the test page (page 7) keeps its value on writes (-1: off)
};

struct ReceiverOptions {
    std::uint32_t baseId = 0x4E4;
    std::uint16_t firmwareVersion = 105;
    std::string deviceInfo = "TQ5 Beacon Receiver (simulated)";
    bool deviceInfoZeroTerminated = true;  // a zero byte after the text on page 13
    std::chrono::milliseconds storeDelay{1200};
    bool idleStatus = true;  // busy status frames every 100 ms after 1 s of silence
    Faults faults;
    CalibrationOptions calibration;
};

// "base=0x1E4,firmware=110,fault=nak:10,..." (see options.cpp for every key).
// Throws std::invalid_argument with a message naming the bad item.
ReceiverOptions ParseReceiverOptions(const std::string& text);
// The keys ParseReceiverOptions takes, one per line, for --help texts.
std::string ReceiverOptionsHelp();

class Receiver {
public:
    using Sender = std::function<void(const Frame&)>;
    using Logger = std::function<void(const std::string&)>;

    explicit Receiver(ReceiverOptions options = {});

    void SetSender(Sender sender);
    void SetLogger(Logger logger);  // one line per exchange, for tq5sim

    // A frame seen on the bus at time now (frames of other identifiers or kinds are ignored).
    void OnFrame(const Frame& frame, TimePoint now);
    // Time has reached now: paced busy replies and the reply behind them,
    // idle status frames, delayed store results.
    void Advance(TimePoint now);
    // When Advance must next be called; TimePoint::max() when nothing is due,
    // TimePoint{} (at once) while no time has been given yet.
    TimePoint NextDeadline() const;

    std::uint32_t BaseId() const;
    Faults& MutableFaults();
    const ReceiverOptions& Options() const;

    // Page contents, for tests and tools.
    std::vector<std::uint8_t> Page(int page) const;
    void SetPage(int page, std::vector<std::uint8_t> bytes);

    // The sealed configuration block both configuration pages start with.
    static std::vector<std::uint8_t> DefaultConfigBlock();
    // Short text for a receiver error code, as the log lines show it.
    static std::string ErrorText(int code);

private:
    // A reply held back behind busy replies that go out one at a time.
    struct PacedReply {
        int busyLeft = 0;
        Frame busy;
        std::vector<Frame> frames;  // the reply itself, sent after the last busy one
        TimePoint due{};
    };

    struct PendingWrite {
        std::uint8_t sequence = 0;
        int page = 0;
        int address = 0;
        int length = 0;
        std::uint16_t headerCrc = 0;
        std::vector<std::uint8_t> block;  // data bytes, then their CRC
    };

    void Log(const std::string& line) const;
    void Send(const Frame& frame) const;
    void SendPaced(TimePoint now);
    void NoteTime(TimePoint now);
    void CompleteStores(TimePoint now);
    bool IdleActive() const;

    void OnCommandHeader(const Frame& frame, TimePoint now);
    void OnRead(std::uint8_t sequence, int page, int address, int length);
    void OnWrite(std::uint8_t sequence, int page, int address, int length, std::uint16_t headerCrc);
    void OnWriteData(const Frame& frame, TimePoint now);
    void StoreWrite(const PendingWrite& write, TimePoint now);

    void Reply(std::uint8_t type, std::uint8_t sequence, std::uint8_t byte1, int address, std::uint8_t length,
               const std::vector<std::uint8_t>* data = nullptr);
    void Ack(std::uint8_t sequence, int page, int address) {
        Reply(2, sequence, static_cast<std::uint8_t>(page), address, 0);
    }
    void Nak(std::uint8_t sequence, int code, int address = 0, std::uint8_t length = 0);

    ReceiverOptions options_;
    Sender sender_;
    Logger logger_;
    std::map<int, std::vector<std::uint8_t>> pages_;
    std::optional<PendingWrite> pendingWrite_;
    Calibration calibration_;
    std::optional<PacedReply> paced_;

    bool timeKnown_ = false;
    TimePoint lastCommandFrame_{};  // last frame on base + 2, the time of the one being handled
    TimePoint nextIdle_{};
    std::optional<TimePoint> configStoreDue_;
    std::optional<TimePoint> calStoreDue_;
};

}  // namespace sim
