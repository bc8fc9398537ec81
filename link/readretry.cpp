#include "link/readretry.h"

#include "protocol/tq5protocol.h"

namespace tq5 {

bool LostFrame(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const CANException& e) {
        // A time-out while the controller is error-passive keeps that code:
        // still a reply that did not come.
        return e.Code == CAN_ERR_TIMEOUT || e.Code == tq5::kErrErrorPassive;
    } catch (const ETQ5Comms& e) {
        if (e.FromReceiver) return false;
        return e.Code == TQ5::nak_BAD_SEQUENCE_NUMBER || e.Code == TQ5::nak_CRC_ERROR ||
               e.Code == TQ5::nak_BAD_LENGTH || e.Code == ETQ5Comms::kUnheardCode;
    } catch (...) {
        return false;
    }
}

void DrainReply(TQ5CanComms& link) {
    // A chunk's reply: its header and the data frames of 128 bytes and a CRC.
    constexpr int kMostLeft = 1 + (TQ5::MAX_CHUNK + 2 + 7) / 8;
    for (int taken = 0; taken < kMostLeft && link.ListenAny({static_cast<DWORD>(link.Base())}, kReplyQuiet); ++taken) {
    }
}

std::int32_t ReadRetrying(TQ5CanComms& link, void* buffer, std::uint16_t length, std::uint8_t page,
                          std::uint16_t address, const ReadRepeated& repeated) {
    for (int attempt = 1;; ++attempt) {
        try {
            if (attempt > 1) DrainReply(link);
            link.PurgeResponse();
            return link.ReadBuffer(buffer, length, page, address);
        } catch (const vcl::Exception& e) {
            if (attempt == kReadAttempts || !LostFrame(std::current_exception())) throw;
            if (repeated) repeated(attempt + 1, e.Message());
        }
    }
}

}  // namespace tq5
