// How tq5ctl tells a failure: to the user on standard error, the window's
// failure text first where the window has one, then the link's; and to the
// history, in one line.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "history/history.h"
#include "link/sendretry.h"

namespace tq5ctl {

// The window's texts.
extern const char* const kNotFoundText;
extern const char* const kSendFailedText;
extern const char* const kReadFailedText;

// The bench warning of a CAN failure, else the command's own failure text
// (none: nothing), when headline is set; then the error's own text and, for
// a failure of the interface itself, what the driver knows of it: the bus,
// the system's reason and what to do.
void Complain(const std::exception_ptr& error, bool headline, const char* failureText = nullptr);

// A failure in one line: the error's own text and what the driver knows of the interface.
std::string FailureReason(const std::exception_ptr& error);
// What the history keeps of it: the error's own text, short; the whole
// advice stays on standard error.
std::string HistoryReason(const std::exception_ptr& error);
// The outcome failed, with the reason short.
void Failed(tq5::HistoryRecord& record, const std::string& reason);

// A failure's own text ("tq5ctl: " goes before it).
std::string WhatOf(const std::exception_ptr& error);

// No receiver answers: the window's text, where and how long the search
// listened, and what the controller said; the exit status.
int NotFound(const std::vector<std::uint32_t>& bases, const std::string& bus, std::chrono::milliseconds listened);

// A command line of the wrong form: why, then the usage; the exit status.
int Usage(const std::string& message);
// A value the command cannot take: why, and where to read more unless the
// message already says; the exit status. The usage would hide the message.
int Refused(const std::string& message, const char* pointer = "'tq5ctl --help' explains the forms.");
// A refused command line of either kind (FormError and the parser's own
// errors are of the wrong form); the exit status.
int Refuse(const std::exception_ptr& error);

// What the controller says now that a repeated send cannot cure.
tq5::ControllerSays ControllerNow();

}  // namespace tq5ctl
