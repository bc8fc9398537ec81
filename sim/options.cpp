// Receiver options as one text, so that "--can=sim:..." and tq5sim's command
// line can describe a receiver in a single argument.
#include <limits>
#include <stdexcept>
#include <string_view>

#include "sim/optiontext.h"
#include "sim/receiver.h"

namespace sim {

namespace {

constexpr std::uint32_t kMaxBaseId = 0x7FC;  // base + 3 must still be an 11-bit identifier
// Upper limits: a mistyped number must not turn into a model that never ends.
constexpr std::uint64_t kMaxCount = 100000;      // how often a fault shows
constexpr std::uint64_t kMaxBusyReplies = 1000;  // 20 s of busy replies, twice the tool's patience
constexpr std::uint64_t kMaxStoreDelayMs = 60000;
constexpr std::size_t kMaxInfoLength = 254;  // a size query reports at most 255 bytes, the zero included

// Being noreturn, it can end a branch of a parser without a return after it. It takes a full
// message, so each caller names the option or fault at issue.
[[noreturn]] void Fail(const std::string& message) { throw std::invalid_argument(message); }

// "forever" or a positive count; a fault without one is shown once.
int ParseCount(std::string_view text, std::string_view item) {
    // Take in receiver.cpp leaves a negative count as it is, so the fault shows without end.
    if (text == "forever") return -1;
    // The range starts at 1 because 0 would mean that the fault never shows. The upper limit fits
    // an int, so the cast loses nothing.
    return static_cast<int>(ParseOptionNumber(text, 1, kMaxCount, item));
}

// Returns at least one part, even for an empty text, so callers may use parts[0] unchecked. Empty
// fields are kept: "a::b" gives "a", "" and "b". The parts are views into the caller's text.
std::vector<std::string_view> SplitColons(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto colon = text.find(':');
        // Without a colon the position is npos, and substr then takes all that is left.
        parts.push_back(text.substr(0, colon));
        if (colon == std::string_view::npos) return parts;
        text.remove_prefix(colon + 1);
    }
}

// Sets the fields of one fault and leaves the others alone, so several fault items in one text add
// up. The same fault given twice keeps the later values.
void ParseFault(std::string_view value, std::string_view item, Faults& faults) {
    const auto parts = SplitColons(value);
    const std::string_view name = parts[0];
    // The index is where the optional count stands, and it must be the last field. For "nak:10:3"
    // countAt(2) finds three parts and reads "3"; for "nak:10" it gives 1; a fourth part is
    // refused.
    const auto countAt = [&](std::size_t index) {
        if (parts.size() > index + 1) Fail("too many fields in receiver option '" + std::string(item) + "'");
        return parts.size() > index ? ParseCount(parts[index], item) : 1;
    };
    // For faults that are plain switches: a count would have no effect on them, so it is refused
    // rather than dropped.
    const auto noFields = [&] {
        if (parts.size() > 1) Fail("receiver fault '" + std::string(name) + "' takes no count");
    };
    if (name == "nak" || name == "busy") {
        // These two need their number before the optional count, so a bare name is an error here
        // and not a fault shown once.
        if (parts.size() < 2)
            Fail("receiver option '" + std::string(item) + "' needs a " +
                 (name == "nak" ? "code, e.g. fault=nak:10" : "number of busy replies, e.g. fault=busy:3"));
        if (name == "nak") {
            // Code 0 is kept out because the receiver reads a nakCode of 0 as no fault. The upper
            // limit is what the single code byte of a NAK can hold.
            faults.nakCode = static_cast<int>(ParseOptionNumber(parts[1], 1, 255, item));
            faults.nakCount = countAt(2);
        } else {
            // Two separate numbers: "busy:3:2" puts three busy replies before a reply and does so
            // for two replies.
            faults.busyReplies = static_cast<int>(ParseOptionNumber(parts[1], 1, kMaxBusyReplies, item));
            faults.busyCount = countAt(2);
        }
    } else if (name == "wrong-seq") {
        // Here the count directly follows the name: "wrong-seq:4" shows the fault four times,
        // "wrong-seq" once.
        faults.wrongSequenceCount = countAt(1);
    } else if (name == "wrong-len") {
        faults.wrongLengthCount = countAt(1);
    } else if (name == "bad-header-crc") {
        faults.badHeaderCrcCount = countAt(1);
    } else if (name == "bad-data-crc") {
        faults.badDataCrcCount = countAt(1);
    } else if (name == "drop") {
        faults.dropReplyCount = countAt(1);
    } else if (name == "extra") {
        faults.extraFrameCount = countAt(1);
    } else if (name == "silent") {
        noFields();
        faults.noAnswer = true;
    } else if (name == "store-never") {
        noFields();
        faults.storeNeverSet = true;
    } else if (name == "store-fails") {
        noFields();
        faults.storeFails = true;
    } else if (name == "readback-differs") {
        noFields();
        faults.readBackDiffers = true;
    } else if (name == "stuck-byte") {
        // The communication test's write/read-back cycle then finds differences.
        if (parts.size() != 2)
            Fail("receiver option '" + std::string(item) + "' needs one test page address, e.g. fault=stuck-byte:5");
        // An index into the test page, counted from 0. StoreWrite compares it with the range of
        // each write to that page.
        faults.stuckTestByte = static_cast<int>(ParseOptionNumber(parts[1], 0, 25, item));
    } else {
        Fail("unknown receiver fault '" + std::string(name) + "'");
    }
}

// Calibration keys: "cal-script=0:5/1:5/2:30/.../8", "cal-error=STAGE[:COUNT]", ...
bool ParseCalibrationOption(const OptionItem& option, CalibrationOptions& cal) {
    // Returns false only for keys without the "cal-" prefix, which the caller then tries itself. A
    // misspelt "cal-" key ends in an exception here and is not handed back.
    const std::string_view key = option.key;
    const std::string_view item = option.text;
    if (!key.starts_with("cal-")) return false;
    const bool flag = key == "cal-readback-differs";
    // One comparison catches both mistakes: the flag given with a value (true and true), and
    // another key given without one (false and false).
    if (flag == option.hasValue)
        Fail("receiver option '" + std::string(key) + (flag ? "' takes no value" : "' needs a value"));
    // Stages have the range that CalibrationStep states, and errors name the whole item, not just
    // the bad field.
    const auto stage = [&](std::string_view text) { return static_cast<int>(ParseOptionNumber(text, 0, 255, item)); };
    // At least one poll, so no stage in the options can have a length of zero.
    const auto polls = [&](std::string_view text) {
        return static_cast<int>(ParseOptionNumber(text, 1, 1000000, item));
    };
    if (key == "cal-script") {
        // A second cal-script replaces the first instead of adding its steps to it.
        cal.script.clear();
        std::string_view rest = option.value;
        // Takes one step per turn up to the next slash. "0:5/8" gives stage 0 with 5 polls, then
        // stage 8 with the default, and ends because no slash is left.
        for (;;) {
            const auto slash = rest.find('/');
            const auto parts = SplitColons(rest.substr(0, slash));
            if (parts.size() > 2) Fail("receiver option '" + std::string(item) + "': a step is STAGE or STAGE:POLLS");
            // A step without polls takes cal.polls as it stands now, so cal-polls has an effect on
            // such steps only if it comes before cal-script in the text.
            cal.script.push_back({stage(parts[0]), parts.size() > 1 ? polls(parts[1]) : cal.polls});
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
    } else if (key == "cal-polls") {
        cal.polls = polls(option.value);
    } else if (key == "cal-prompt-polls") {
        cal.promptPolls = polls(option.value);
    } else if (key == "cal-error") {
        const auto parts = SplitColons(option.value);
        if (parts.size() > 2) Fail("receiver option '" + std::string(item) + "' takes STAGE or STAGE:COUNT");
        // Keyed by stage: items for different stages add up, while a second item for the same
        // stage replaces its count. "cal-error=3" raises the flag once, "cal-error=3:forever"
        // every time.
        cal.errors[stage(parts[0])] = parts.size() > 1 ? ParseCount(parts[1], item) : 1;
    } else if (key == "cal-abort") {
        cal.abortStage = stage(option.value);
    } else if (key == "cal-results") {
        // Only the two exact words pass, so a misspelt "fail" cannot quietly turn into passing
        // results.
        if (option.value != "pass" && option.value != "fail")
            Fail("receiver option '" + std::string(item) + "' takes pass or fail");
        cal.failingResults = option.value == "fail";
    } else if (flag) {
        cal.readBackDiffers = true;
    } else {
        Fail("unknown receiver option '" + std::string(key) + "'");
    }
    // Tells the caller that the item is dealt with; otherwise it would go on to the keys below and
    // be reported as unknown.
    return true;
}

}  // namespace

// Starts from the defaults and applies the items from left to right, so a later item overrides an
// earlier one with the same key. The first bad item throws and no options are returned. The items
// are views into text, which outlives the loop.
ReceiverOptions ParseReceiverOptions(const std::string& text) {
    ReceiverOptions options;
    for (const OptionItem& option : SplitOptionText(text)) {
        const std::string_view item = option.text;
        const std::string_view key = option.key;
        const std::string_view value = option.value;
        const bool hasValue = option.hasValue;
        // The CAN driver reads its own keys from the same text.
        if (key.starts_with("bus-")) continue;
        // Goes first because it throws for unknown "cal-" keys and checks for itself whether a
        // value is there.
        if (ParseCalibrationOption(option, options.calibration)) continue;

        // Asks for an equals sign, not for content: "info=" passes with an empty text, while
        // "info" alone is refused.
        const auto needValue = [&] {
            if (!hasValue) Fail("receiver option '" + std::string(key) + "' needs a value");
        };
        // Keeps a switch from being written as "no-idle=0", which would otherwise turn it on.
        const auto noValue = [&] {
            if (hasValue) Fail("receiver option '" + std::string(key) + "' takes no value");
        };
        if (key == "base") {
            needValue();
            options.baseId = static_cast<std::uint32_t>(ParseOptionNumber(value, 0, kMaxBaseId, item));
        } else if (key == "firmware") {
            needValue();
            options.firmwareVersion = static_cast<std::uint16_t>(ParseOptionNumber(value, 0, 0xFFFF, item));
        } else if (key == "info") {
            needValue();
            if (value.size() > kMaxInfoLength)
                Fail("receiver option 'info' is " + std::to_string(value.size()) + " characters long; at most " +
                     std::to_string(kMaxInfoLength) + " fit in the page");
            // Copied, since value is a view into text and the options live on after the call.
            options.deviceInfo = std::string(value);
        } else if (key == "info-nozero") {
            noValue();
            options.deviceInfoZeroTerminated = false;
        } else if (key == "store-delay") {
            needValue();
            // With 0 a store is due at the time of the write itself, but it completes only on the
            // receiver's next Advance or command frame.
            options.storeDelay = std::chrono::milliseconds(ParseOptionNumber(value, 0, kMaxStoreDelayMs, item));
        } else if (key == "no-idle") {
            noValue();
            options.idleStatus = false;
        } else if (key == "fault") {
            needValue();
            // The fault's own fields are split at colons, so the commas between items never clash
            // with them.
            ParseFault(value, item, options.faults);
        } else {
            Fail("unknown receiver option '" + std::string(key) + "'");
        }
    }
    return options;
}

// The keys, ranges and example values are typed out here, not taken from the parsers or the
// constants above, so a changed limit or a new key must be changed here too.
std::string ReceiverOptionsHelp() {
    return "base=ID                 base identifier, 0 to 0x7FC (usually 0xE4, 0x1E4, 0x4E4 or 0x5E4; default 0x4E4)\n"
           "firmware=N              firmware version on page 2 (default 105; the tool takes 100 to 109)\n"
           "info=TEXT               device information text on page 13 (no commas, at most 254 characters)\n"
           "info-nozero             no zero byte after the device information text\n"
           "store-delay=MS          time a store takes before its store byte reads non-zero (default 1200, at most "
           "60000)\n"
           "no-idle                 no idle status frames\n"
           "fault=nak:CODE[:COUNT]  NAK commands with this error code (1 to 255)\n"
           "fault=busy:N[:COUNT]    N busy replies (1 to 1000, one per 20 ms) before a reply\n"
           "fault=wrong-seq[:COUNT] reply with a sequence number off by one\n"
           "fault=wrong-len[:COUNT] acknowledgement or response header with a wrong length byte\n"
           "fault=bad-header-crc[:COUNT]  acknowledgement or response header with a wrong CRC\n"
           "fault=bad-data-crc[:COUNT]    data block of a read with a wrong CRC\n"
           "fault=drop[:COUNT]      swallow a reply\n"
           "fault=extra[:COUNT]     an unasked acknowledgement before a reply\n"
           "fault=silent            no answer and no idle frames at all\n"
           "fault=store-never       a store byte written 0 stays 0\n"
           "fault=store-fails       a store finishes, but its result says the block was not stored\n"
           "fault=readback-differs  configuration pages read back with their last byte changed\n"
           "cal-polls=N             polls (reads of page 6) per calibration stage (default 5)\n"
           "cal-prompt-polls=N      ... for stages 2, 4 and 6, the beacon signal prompts (default 30)\n"
           "cal-script=S[:N]/...    the stages in order, each for N polls, e.g. cal-script=0/1/2:40/3/7/9/8\n"
           "                        (default 0 to 8; the last stage lasts until the tool stops the sequence)\n"
           "cal-error=S[:COUNT]     error flag in stage S until the continue code (repeatable)\n"
           "cal-abort=S             the receiver ends the sequence itself on reaching stage S\n"
           "cal-results=pass|fail   results within or outside the tool's limits (default pass)\n"
           "cal-readback-differs    page 8 (calibration data) reads back with its last byte changed\n"
           "fault=stuck-byte:N      byte N (0 to 25) of the test page (page 7) keeps its value on writes\n"
           "bus-...                 left to the CAN driver\n"
           "COUNT is how many times the fault shows (1 to 100000, default 1) or 'forever'; numbers are decimal or\n"
           "0x-hex.\n";
}

}  // namespace sim
