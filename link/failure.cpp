/*
 * Turns a caught exception into a Failure value and renders that value as headline, box text, log
 * lines, single line or exit status. FailureOf sorts by exception type and fills in the texts; the
 * text methods only choose and join those that are not empty. The rest maps how a send ended to an
 * Outcome, and an Outcome to its stored text and back.
 */
#include "link/failure.h"

#include <algorithm>

#include "link/canvxd.h"
#include "link/configexchange.h"
#include "link/outputfile.h"
#include "link/tq5cancomms.h"

namespace tq5 {

std::string Failure::Headline(const std::string& operationText) const {
    return warning.empty() ? operationText : warning;
}

std::string Failure::Details() const {
    if (conditions.empty()) return error;
    return error.empty() ? conditions : error + "\n" + conditions;
}

std::string Failure::BoxText(const std::string& first) const {
    return conditions.empty() ? first : first + "\n\n" + conditions;
}

std::vector<std::string> Failure::LogLines() const {
    std::vector<std::string> lines;
    for (const std::string* text : {&error, &conditions})
        if (!text->empty()) lines.push_back(*text);
    return lines;
}

std::string Failure::OneLine(const std::string& shownText) const {
    std::string line = error;
    // The separator is added only after an error: "A" and "B" give "A; B", while "B" alone stays
    // "B".
    if (!conditions.empty()) line += (line.empty() ? "" : "; ") + conditions;
    if (line.empty()) line = Headline(shownText);
    // Done last, so that line breaks in the fallback text are replaced too.
    std::replace(line.begin(), line.end(), '\n', ' ');
    return line;
}

int Failure::ExitStatus() const {
    switch (kind) {
    case FailureKind::Cancelled: return exitstatus::kInterrupted;
    case FailureKind::Interface: return exitstatus::kInterface;
    case FailureKind::Protocol: return exitstatus::kProtocol;
    case FailureKind::Output:
    case FailureKind::Other: break;
    }
    // Output and Other share status 1 with usage errors.
    return exitstatus::kUsage;
}

Failure FailureOf(const std::exception_ptr& error, const std::string& conditions) {
    Failure failure;
    try {
        std::rethrow_exception(error);
    } catch (const ETQ5Cancelled&) {
        failure.kind = FailureKind::Cancelled;
    } catch (const CANException& e) {
        failure.kind = FailureKind::Interface;
        failure.code = e.Code;
        // Null when the code has no warning; a std::string must not be assigned a null pointer.
        if (const char* warning = CanWarningText(e.Code)) failure.warning = warning;
        failure.error = e.Message();
        failure.conditions = conditions;
    } catch (const ETQ5Comms& e) {
        // A reply that made no sense may be one that lost a frame: the
        // controller's overrun says so.
        failure.kind = FailureKind::Protocol;
        failure.code = e.Code;  // NOLINT(bugprone-signed-char-misuse): a signed code, below zero the link's own
        failure.fromReceiver = e.FromReceiver;
        failure.error = e.Message();
        failure.conditions = conditions;
    } catch (const OutputFileError&) {
        // Error and conditions stay empty here, as for unknown exceptions, so OneLine falls back
        // to the caller's text.
        failure.kind = FailureKind::Output;
    } catch (...) {
    }
    return failure;
}

namespace {

// Both directions search this one table, so the text of a listed outcome reads back as the same
// outcome.
constexpr struct {
    Outcome outcome;
    const char* text;
} kOutcomes[] = {
    {Outcome::Read, "read"},
    {Outcome::Stored, "stored"},
    {Outcome::NotConfirmed, "not confirmed"},
    {Outcome::Failed, "failed"},
};

}  // namespace

const char* OutcomeText(Outcome outcome) {
    for (const auto& known : kOutcomes)
        if (known.outcome == outcome) return known.text;
    return "failed";
}

std::optional<Outcome> OutcomeFromText(std::string_view text) {
    for (const auto& known : kOutcomes)
        if (text == known.text) return known.outcome;
    // The match is exact: "Stored" with a capital gives no outcome.
    return std::nullopt;
}

Outcome SendOutcome(TQ5::SendConfigOutcome outcome) {
    switch (outcome) {
    case TQ5::SendConfigOutcome::Stored: return Outcome::Stored;
    case TQ5::SendConfigOutcome::StoreNotReported: return Outcome::NotConfirmed;
    case TQ5::SendConfigOutcome::ReadBackDiffers:
    case TQ5::SendConfigOutcome::NotStored: break;
    }
    // A read-back that differs counts as Failed, not as NotConfirmed.
    return Outcome::Failed;
}

Outcome SendFailureOutcome(bool storeAsked) { return storeAsked ? Outcome::NotConfirmed : Outcome::Failed; }

}  // namespace tq5
