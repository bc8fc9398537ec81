// What tq5ctl's in-process rule tests share: blocks from a file's text, a
// recorded send, and a local time zone of the test's choosing.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "history/history.h"
#include "link/configfile.h"
#include "protocol/tq5protocol.h"
#include "tools/tq5ctl/blocktext.h"

namespace tq5ctl::rulestest {

// A file's block as send writes it and diff compares it: sealed, host order.
inline TQ5::CONFIG Sealed(const std::string& text) {
    TQ5::CONFIG config = TQ5::ParseConfigFile(text, "test");
    TQ5::SealConfig(config);
    TQ5::ConfigToHostOrder(config);
    return config;
}

// The local time zone for one test, and the one before it afterwards.
class LocalZone {
public:
    explicit LocalZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;  // NOLINT(concurrency-mt-unsafe): one thread
        ::setenv("TZ", zone, 1);                              // NOLINT(concurrency-mt-unsafe)
        ::tzset();
    }
    ~LocalZone() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
        else
            ::unsetenv("TZ");  // NOLINT(concurrency-mt-unsafe)
        ::tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    std::optional<std::string> old_;
};

const char* const kDefault = R"({"output": "can", "mode": "any", "id": "any", "pairs": []})";
const char* const kSwitched = R"({"output": "switched", "mode": "any", "id": "any", "pairs": []})";

inline tq5::HistoryRecord SendRecord() {
    tq5::HistoryRecord r;
    r.id = 2;
    r.timeUtc = "2026-12-16T21:40:05Z";
    r.host = "bench";
    r.user = "ann";
    r.program = "tq5ctl";
    r.bus = "sim";
    r.base = 0x4E4;
    r.firmware = 105;
    r.deviceInfo = "unit 7";
    r.operation = "send";
    r.outcome = "stored";
    r.exitStatus = 0;
    r.block = BlockBytes(Sealed(R"({"output": "switched", "mode": 3, "id": 7, "pairs": []})"));
    r.before = BlockBytes(Sealed(kDefault));
    return r;
}

}  // namespace tq5ctl::rulestest
