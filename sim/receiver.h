// Model of a TQ5 receiver as seen from the CAN bus. It takes frames and time
// from outside and hands its frames to a sender callback, so a test can drive
// it frame by frame without threads or sleeps. Not thread-safe: the host
// serialises every call.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sim {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

struct Frame {
    std::uint32_t id = 0;
    std::uint8_t length = 0;
    std::array<std::uint8_t, 8> data{};
};

// Faults the receiver can be told to show. Counts say how many times the fault
// is shown before it clears itself; -1 means for good.
struct Faults {
    int nakCode = 0;              // NAK every command with this code (0: off)
    int nakCount = 0;
    int busyReplies = 0;          // busy replies before each real acknowledgement / response
    int busyCount = 0;            //   ... for this many replies (-1: always)
    int wrongSequenceCount = 0;   // reply with a sequence number off by one
    int wrongLengthCount = 0;     // acknowledgement or response header with a wrong length byte
    int badHeaderCrcCount = 0;    // response header with a wrong CRC
    int badDataCrcCount = 0;      // data block of a read with a wrong CRC
    int dropReplyCount = 0;       // swallow a reply (the tool times out)
    int extraFrameCount = 0;      // send an unasked frame on base + 3 before a reply
    bool noAnswer = false;        // stay silent on the bus (idle frames too)
    bool storeNeverSet = false;   // a store byte written 0 stays 0
    bool readBackDiffers = false; // configuration pages read back with one byte changed
};

struct ReceiverOptions {
    std::uint32_t baseId = 0x4E4;
    std::uint16_t firmwareVersion = 105;
    std::string deviceInfo = "TQ5 Beacon Receiver (simulated)";
    bool deviceInfoZeroTerminated = true;  // a zero byte after the text on page 13
    std::chrono::milliseconds storeDelay{1200};
    bool idleStatus = true;  // busy status frames every 100 ms after 1 s of silence
    Faults faults;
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

    // A frame seen on the bus at time now (frames of other identifiers are ignored).
    void OnFrame(const Frame& frame, TimePoint now);
    // Time has reached now: idle status frames, delayed store results.
    void Advance(TimePoint now);
    // When Advance must next be called; TimePoint::max() when nothing is due.
    TimePoint NextDeadline() const;

    std::uint32_t BaseId() const;
    Faults& MutableFaults();
    const ReceiverOptions& Options() const;

    // Page contents, for tests and tools.
    std::vector<std::uint8_t> Page(int page) const;
    void SetPage(int page, std::vector<std::uint8_t> bytes);
};

}  // namespace sim
