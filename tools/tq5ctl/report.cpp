/*
 * Turns a caught exception or a refused command line into words for standard error, a short reason
 * for the history and an exit status. Complain, FailureReason and HistoryReason share
 * tq5::FailureOf; the first two add what the CAN driver says at that moment, the last leaves it
 * out. Refuse sorts an exception into Usage or Refused and takes the status from ExitStatus. The
 * exception pointers must not be null, since rethrowing a null one is undefined. Nothing here
 * writes to standard output, which stays free for results.
 */
#include "tools/tq5ctl/report.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "link/failure.h"
#include "platform/candriver/driver.h"
#include "platform/cmdline/cmdline.h"
#include "protocol/format.h"
#include "tools/tq5ctl/blocktext.h"
#include "tools/tq5ctl/command.h"
#include "tools/tq5ctl/failure.h"
#include "tools/tq5ctl/help.h"

namespace tq5ctl {

const char* const kNotFoundText = "Cannot find Beacon Receiver.\nCheck that the CAN cable is properly connected.";
const char* const kSendFailedText = "Configuration could not be sent, please try again.";
const char* const kReadFailedText = "Configuration could not be read.";

void Complain(const std::exception_ptr& error, bool headline, const char* failureText) {
    const tq5::Failure failure = tq5::FailureOf(error, candriver::InterfaceProblem());
    if (headline) {
        // A null failureText becomes an empty one, and an empty headline prints no line at all,
        // not a blank one.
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
    // WhatOf steps in when the failure carries no error text, so that the record still gets a
    // reason.
    return ShortReason(failure.error.empty() ? WhatOf(error) : failure.error);
}

void Failed(tq5::HistoryRecord& record, const std::string& reason) {
    record.outcome = "failed";
    record.reason = ShortReason(reason);
}

// Rethrowing is the one way to look inside an exception_ptr. What does not derive from
// std::exception has no text to offer and becomes "unknown error".
std::string WhatOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

int NotFound(const std::vector<std::uint32_t>& bases, const std::string& bus, std::chrono::milliseconds listened) {
    std::string where;
    // Joins the bases as a sentence would: one stands alone, two give "A and B", three give "A, B
    // and C".
    for (std::size_t i = 0; i < bases.size(); ++i)
        where += (i == 0 ? "" : i + 1 == bases.size() ? " and " : ", ") + Hex(bases[i]);
    // %g drops trailing zeros: 1500 ms is told as "1.5 s", 2000 ms as "2 s".
    std::fprintf(stderr, "%s\nListened at %s on %s for %s.\n", kNotFoundText, where.c_str(), bus.c_str(),
                 tq5::Format("%g s", static_cast<double>(listened.count()) / 1000.0).c_str());
    // What the controller said may be why nobody answered (no acknowledgement, bus-off, ...).
    if (const std::string said = candriver::InterfaceProblem(); !said.empty())
        std::fprintf(stderr, "%s\n", said.c_str());
    return tq5::exitstatus::kNotFound;
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "tq5ctl: %s\n%s", message.c_str(), kUsage);
    return tq5::exitstatus::kUsage;
}

int Refused(const std::string& message, const char* pointer) {
    // The message goes through %s, so a % in a value the user typed is printed as it stands.
    std::fprintf(stderr, "tq5ctl: %s\n", message.c_str());
    // One pointer at most: the bus's messages end with their own.
    if (pointer && message.find("'tq5ctl ") == std::string::npos) std::fprintf(stderr, "%s\n", pointer);
    return tq5::exitstatus::kUsage;
}

// The first handler that matches wins, so the two errors of form stand before std::exception;
// behind it they could lose the usage text. The statuses that Usage and Refused return are dropped
// here in favour of ExitStatus.
int Refuse(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const FormError& e) {
        Usage(e.what());
    } catch (const cmdline::UsageError& e) {
        Usage(e.what());
    } catch (const std::exception& e) {
        Refused(e.what());
    } catch (...) {
        Refused("unknown error");
    }
    return ExitStatus(error);
}

tq5::ControllerSays ControllerNow() {
    using candriver::Condition;
    // The conditions are fetched once, so the four answers below describe the same moment.
    const std::vector<Condition> said = candriver::InterfaceConditions();
    const auto has = [&](Condition condition) { return std::find(said.begin(), said.end(), condition) != said.end(); };
    return {.noAcknowledgement = has(Condition::NoAcknowledgement),
            .queueFull = has(Condition::QueueFull),
            .unsent = has(Condition::Unsent),
            .errorPassiveOrWarning = has(Condition::ErrorPassive) || has(Condition::ErrorWarning)};
}

}  // namespace tq5ctl
