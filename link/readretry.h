// Reads that survive a lost frame. A read changes nothing on the receiver,
// so one whose reply lost a frame on the bus (it timed out, or its sequence,
// length or CRC came out wrong) is simply asked again. Writes are never
// repeated here: a lone write frame sent twice could land twice.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "link/tq5cancomms.h"

namespace tq5 {

// The first read and up to two more.
constexpr int kReadAttempts = 3;

// Whether the failure looks like a frame lost on the bus rather than an
// answer the receiver meant (a NAK) or an interface that is gone.
bool LostFrame(const std::exception_ptr& failure);

// A reply's frames follow each other closely; once its identifier stays
// quiet this long, nothing of it is still on its way.
constexpr std::chrono::milliseconds kReplyQuiet{20};

// Takes what is left of a reply that lost a frame until the reply identifier
// stays quiet for kReplyQuiet, at most a chunk's reply: its frames still on
// their way would otherwise be taken as the next exchange's reply.
void DrainReply(TQ5CanComms& link);

// Told before each repeat: its number (2, 3) and why the one before failed.
using ReadRepeated = std::function<void(int attempt, const std::string& why)>;

// ReadBuffer after the response identifier is purged, repeated while a
// frame was lost (after DrainReply); the last failure passes through.
std::int32_t ReadRetrying(TQ5CanComms& link, void* buffer, std::uint16_t length, std::uint8_t page,
                          std::uint16_t address, const ReadRepeated& repeated = {});

}  // namespace tq5
