// What a user is shown for a failure caught around an exchange, the same way
// for the window, the calibration run and tq5ctl.
#pragma once

#include <exception>
#include <string>

struct TFailureText {
    // CanWarningText of a CAN failure a user can mend at the bench; else empty.
    std::string warning;
    // The CANException's or ETQ5Comms' own text; empty for any other failure.
    std::string error;
    // What the driver knows of the interface, when the caller passed it: why
    // it cannot be used (no cable, no device), or what its controller said
    // that explains the failure (no acknowledgement, bus-off, ...); else empty.
    std::string problem;

    // The text shown first: the warning, else the operation's own failure text.
    std::string Headline(const std::string& operationText) const { return warning.empty() ? operationText : warning; }
    // The error's own text and the interface's problem, one per line.
    std::string Details() const;
    // A box's text: first, then the interface's problem after a blank line,
    // so that a box never leaves a user guessing why the interface failed.
    std::string BoxText(const std::string& first) const { return problem.empty() ? first : first + "\n\n" + problem; }
};

// error must hold an exception. A protocol error's text is always kept.
TFailureText DescribeFailure(std::exception_ptr error, const std::string& interfaceProblem = std::string());
