// The receiver model's command handling, fed frames and time from the input.
// Whatever arrives, the model answers only on its reply identifier, with at
// most 8 data bytes, a bounded number of frames, and deadlines that move on.
//
// Input: 8 bytes of receiver options and faults, then records, each
// [time step][kind][payload]:
//   kind & 3 == 0  a command header on base + 2 from 6 input bytes, CRC added
//   kind & 3 == 1  a raw frame on base + 2 of (kind >> 2) % 9 input bytes
//   kind & 3 == 2  a raw frame on another identifier
//   kind & 3 == 3  the data block of the last write header, CRC added, as frames
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "protocol/crc16.h"
#include "sim/receiver.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kBases[] = {0xE4, 0x1E4, 0x4E4, 0x5E4};
constexpr std::size_t kMaxFramesPerInput = 200000;
constexpr int kMaxAdvancesPerStep = 1000;

using fuzz::Input;

int Count(int nibble) { return nibble == 0xF ? -1 : nibble; }

sim::ReceiverOptions Options(Input& in) {
    sim::ReceiverOptions options;
    const std::uint8_t flags = in.Byte();
    options.faults.noAnswer = flags & 1;
    options.faults.storeNeverSet = flags & 2;
    options.faults.readBackDiffers = flags & 4;
    options.idleStatus = flags & 8;
    options.deviceInfoZeroTerminated = flags & 16;
    options.baseId = kBases[(flags >> 5) & 3];
    options.faults.nakCode = in.Byte();
    const std::uint8_t counts1 = in.Byte();
    options.faults.nakCount = Count(counts1 & 0x0F);
    options.faults.busyReplies = counts1 >> 4 & 7;
    const std::uint8_t counts2 = in.Byte();
    options.faults.busyCount = Count(counts2 & 0x0F);
    options.faults.wrongSequenceCount = Count(counts2 >> 4);
    const std::uint8_t counts3 = in.Byte();
    options.faults.wrongLengthCount = Count(counts3 & 0x0F);
    options.faults.badHeaderCrcCount = Count(counts3 >> 4);
    const std::uint8_t counts4 = in.Byte();
    options.faults.badDataCrcCount = Count(counts4 & 0x0F);
    options.faults.dropReplyCount = Count(counts4 >> 4);
    const std::uint8_t counts5 = in.Byte();
    options.faults.extraFrameCount = Count(counts5 & 0x0F);
    options.storeDelay = std::chrono::milliseconds((counts5 >> 4) * 100);
    options.firmwareVersion = static_cast<std::uint16_t>(100 + in.Byte() % 16);
    return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const sim::ReceiverOptions options = Options(in);
    const std::uint32_t commandId = options.baseId + 2;
    const std::uint32_t replyId = options.baseId + 3;

    sim::Receiver receiver(options);
    std::size_t sent = 0;
    receiver.SetSender([&](const sim::Frame& frame) {
        if (frame.id != replyId || frame.length > 8) std::abort();
        if (++sent > kMaxFramesPerInput) std::abort();  // a flood: the host would never catch up
    });
    receiver.SetLogger([](const std::string& line) {
        if (line.empty()) std::abort();
    });

    sim::TimePoint now = sim::TimePoint{} + std::chrono::hours(1);
    Bytes lastWriteHeader;
    auto advance = [&] {
        for (int i = 0; receiver.NextDeadline() <= now; ++i) {
            if (i == kMaxAdvancesPerStep) std::abort();  // a deadline that never moves on
            receiver.Advance(now);
        }
    };
    auto deliver = [&](std::uint32_t id, const Bytes& bytes) {
        sim::Frame frame;
        frame.id = id;
        frame.length = static_cast<std::uint8_t>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), frame.data.begin());
        receiver.OnFrame(frame, now);
    };

    advance();
    while (!in.Empty()) {
        now += std::chrono::milliseconds(in.Byte() * 5);
        advance();
        const std::uint8_t kind = in.Byte();
        switch (kind & 3) {
        case 0: {
            Bytes header;
            for (int i = 0; i < 6; ++i) header.push_back(in.Byte());
            const std::uint16_t crc = tq5::Crc16(header.data(), 6);
            header.push_back(static_cast<std::uint8_t>(crc >> 8));
            header.push_back(static_cast<std::uint8_t>(crc));
            if ((header[0] & 0x0F) == 1) lastWriteHeader = header;
            deliver(commandId, header);
            break;
        }
        case 1:
        case 2: {
            Bytes bytes;
            for (int i = 0, n = (kind >> 2) % 9; i < n; ++i) bytes.push_back(in.Byte());
            deliver((kind & 3) == 1 ? commandId : static_cast<std::uint32_t>(in.Byte()) << 3 | (kind >> 5), bytes);
            break;
        }
        case 3: {
            if (lastWriteHeader.empty()) break;
            const std::size_t n = lastWriteHeader[5];
            Bytes block;
            for (std::size_t i = 0; i < n; ++i) block.push_back(in.Byte());
            const std::uint16_t crc = tq5::Crc16(block.data(), n, tq5::Crc16(lastWriteHeader.data(), 6));
            block.push_back(static_cast<std::uint8_t>(crc >> 8));
            block.push_back(static_cast<std::uint8_t>(crc));
            for (std::size_t i = 0; i < block.size(); i += 8)
                deliver(commandId, Bytes(block.begin() + i, block.begin() + std::min(block.size(), i + 8)));
            break;
        }
        }
    }
    // Stores and the idle status run on after the last command.
    now += std::chrono::seconds(5);
    advance();
    return 0;
}
