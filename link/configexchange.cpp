/*
 * Runs the configuration and device information exchanges over a link the caller owns. SendConfig
 * writes the sealed block, reads it back through ReadConfigBlock and calls StoreInEe only when
 * both copies agree, so a damaged transfer is not stored. Reads go through ReadRetrying, while
 * writes are sent once. Blocks are converted to host order before they are compared or returned.
 */
#include "link/configexchange.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "link/readretry.h"
#include "platform/win32/windows.h"
#include "protocol/format.h"
#include "protocol/tq5protocol.h"

namespace TQ5 {

void ReadConfigBlock(TQ5CanComms& link, CONFIG& config) {
    // The raw bytes land in config first and are converted in place, so its fields mean nothing
    // until the next line has run.
    tq5::ReadRetrying(link, &config, sizeof config, page::EE_CONFIG, 0);
    ConfigToHostOrder(config);
}

GetConfigResult GetConfig(TQ5CanComms& link) {
    GetConfigResult result{};
    ReadConfigBlock(link, result.asRead);
    // Copied before validation, which may replace config with the defaults; asRead still shows
    // what the receiver holds.
    result.config = result.asRead;
    result.valid = ValidateConfig(result.config);
    return result;
}

SendConfigStatus SendConfigStepStatus(SendConfigStep step, int poll) {
    switch (step) {
    case SendConfigStep::Writing: return {"Configuring... writing", 0};
    case SendConfigStep::Checking: return {"Configuring... checking", 1};
    case SendConfigStep::Storing:
        // Writing and checking are done by now, so poll 1 begins with 2 steps done. The last poll
        // begins with 1 + STORE_POLLS, one short of kSendConfigSteps.
        return {tq5::Format("Configuring... storing in EE (%d of %d)", poll, STORE_POLLS), 1 + poll};
    }
    return {"Configuring...", 0};
}

SendConfigResult SendConfig(TQ5CanComms& link, const CONFIG& config, const SendConfigProgress& progress) {
    const auto step = [&](SendConfigStep next, int poll) {
        if (progress) progress(next, poll);
    };
    // Starts as ReadBackDiffers, so the early return after the comparison needs no assignment. The
    // store result stays zeroed until StoreInEe fills it.
    SendConfigResult result{SendConfigOutcome::ReadBackDiffers, config, {}};
    // A reference, so sealing and converting the block also change the copy the caller gets back.
    CONFIG& block = result.sent;
    SealConfig(block);
    step(SendConfigStep::Writing, 0);
    link.PurgeResponse();
    link.SendBuffer(&block, sizeof block, page::EE_CONFIG, 0);
    // Only after sending, since the receiver needs the sealed byte order. ReadConfigBlock converts
    // its copy too, which lets the two be compared byte for byte.
    ConfigToHostOrder(block);
    CONFIG readBack{};
    step(SendConfigStep::Checking, 0);
    ReadConfigBlock(link, readBack);
    if (std::memcmp(&readBack, &block, sizeof block) != 0) return result;

    // Poll 1 is announced here because it also covers the store command. The callback below skips
    // it, or the user would be told twice.
    step(SendConfigStep::Storing, 1);
    const auto storing = [&](int poll) {
        if (poll > 1) step(SendConfigStep::Storing, poll);
    };
    if (!StoreInEe(link, page::CONFIG_STORE_ADDRESS, result.store, storing)) {
        result.outcome = SendConfigOutcome::StoreNotReported;
        return result;
    }
    result.outcome = result.store.config_stored != 0 ? SendConfigOutcome::Stored : SendConfigOutcome::NotStored;
    return result;
}

bool StoreInEe(TQ5CanComms& link, std::uint16_t storeAddress, STORE_RESULT& result,
               const std::function<void(int poll)>& beforePoll) {
    // Writing 0 is the command and also clears the byte, so a later non-zero value belongs to this
    // store.
    const std::uint8_t store = 0;
    link.SendBuffer(&store, 1, page::CONTROL, storeAddress);
    for (int poll = 0; poll < STORE_POLLS; ++poll) {
        if (beforePoll) beforePoll(poll + 1);
        // The wait comes before each read, so the pauses add up to at most STORE_POLLS times
        // STORE_POLL_MS.
        link.Pause(STORE_POLL_MS);
        // Reads, so a reply that lost a frame is asked again, as the read-back is.
        std::uint8_t stored = 0;
        tq5::ReadRetrying(link, &stored, 1, page::CONTROL, storeAddress);
        if (stored != 0) {
            // Read only once the byte has changed; when every poll sees 0, result is left
            // untouched.
            tq5::ReadRetrying(link, &result, sizeof result, page::STORE_RESULT, 0);
            return true;
        }
    }
    return false;
}

std::string SendConfigOutcomeText(SendConfigOutcome outcome) {
    switch (outcome) {
    case SendConfigOutcome::Stored: return "";
    case SendConfigOutcome::ReadBackDiffers:
        return "the block read back differs from the one written; nothing was stored";
    case SendConfigOutcome::StoreNotReported: return "the receiver did not report the block stored";
    case SendConfigOutcome::NotStored: return "the receiver reports that the block was not stored";
    }
    return "";
}

std::string ReadDeviceInfo(TQ5CanComms& link) {
    // A null buffer with length 0 asks for the page's size; the second read fetches that many
    // bytes.
    const std::int32_t size = tq5::ReadRetrying(link, nullptr, 0, page::DEVICE_INFO, 0);
    // A read of length 0 would be a size query again.
    if (size <= 0) return "";
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
    tq5::ReadRetrying(link, buffer.data(), static_cast<std::uint16_t>(buffer.size()), page::DEVICE_INFO, 0);
    // The text ends at its first zero byte, or with the buffer when it has none.
    const auto end = std::find(buffer.begin(), buffer.end(), std::uint8_t{0});
    // Its bytes are Latin-1 (0xB0 is the degree sign); texts here are UTF-8.
    std::string text;
    for (auto byte = buffer.begin(); byte != end; ++byte) {
        if (*byte < 0x80) {
            text += static_cast<char>(*byte);
        } else {
            // A byte from 0x80 up becomes two: the top two bits go in the first, the low six in
            // the second. 0xB0 gives 0xC2 0xB0, and 0xE9 gives 0xC3 0xA9.
            text += static_cast<char>(0xC0 | (*byte >> 6));
            text += static_cast<char>(0x80 | (*byte & 0x3F));
        }
    }
    return text;
}

}  // namespace TQ5
