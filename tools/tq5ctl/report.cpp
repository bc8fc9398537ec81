#include "tools/tq5ctl/report.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "link/failure.h"
#include "platform/candriver/driver.h"
#include "tools/tq5ctl/blocktext.h"
#include "tools/tq5ctl/failure.h"
#include "tools/tq5ctl/help.h"

namespace tq5ctl {

const char* const kNotFoundText = "Cannot find Beacon Receiver.\nCheck that the CAN cable is properly connected.";
const char* const kSendFailedText = "Configuration could not be sent, please try again.";
const char* const kReadFailedText = "Configuration could not be read.";

void Complain(const std::exception_ptr& error, bool headline, const char* failureText) {
    const tq5::Failure failure = tq5::FailureOf(error, candriver::InterfaceProblem());
    if (headline) {
        if (const std::string first = failure.Headline(failureText ? failureText : ""); !first.empty())
            std::fprintf(stderr, "%s\n", first.c_str());
    }
    if (const std::string details = failure.Details(); !details.empty()) std::fprintf(stderr, "%s\n", details.c_str());
}

std::string FailureReason(const std::exception_ptr& error) {
    const tq5::Failure failure = tq5::FailureOf(error, candriver::InterfaceProblem());
    return OneLine(failure.OneLine("unknown error"));
}

std::string HistoryReason(const std::exception_ptr& error) {
    const tq5::Failure failure = tq5::FailureOf(error);
    return ShortReason(failure.error.empty() ? WhatOf(error) : failure.error);
}

void Failed(tq5::HistoryRecord& record, const std::string& reason) {
    record.outcome = "failed";
    record.reason = ShortReason(reason);
}

std::string WhatOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

int NotFound() {
    std::fprintf(stderr, "%s\n", kNotFoundText);
    // What the controller said may be why nobody answered (no acknowledgement, bus-off, ...).
    if (const std::string said = candriver::InterfaceProblem(); !said.empty())
        std::fprintf(stderr, "%s\n", said.c_str());
    return tq5::exitstatus::kNotFound;
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "tq5ctl: %s\n%s", message.c_str(), kUsage);
    return tq5::exitstatus::kUsage;
}

tq5::ControllerSays ControllerNow() {
    using candriver::Condition;
    const std::vector<Condition> said = candriver::InterfaceConditions();
    const auto has = [&](Condition condition) { return std::find(said.begin(), said.end(), condition) != said.end(); };
    return {.noAcknowledgement = has(Condition::NoAcknowledgement),
            .queueFull = has(Condition::QueueFull),
            .unsent = has(Condition::Unsent),
            .errorPassiveOrWarning = has(Condition::ErrorPassive) || has(Condition::ErrorWarning)};
}

}  // namespace tq5ctl
