// One failure, every way it is shown: the box, the log, the one line of the
// history and the status bar, tq5ctl's exit status; and how a send's end is
// recorded.
#include "link/failure.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "link/canvxd.h"
#include "link/configexchange.h"
#include "link/outputfile.h"
#include "link/tq5cancomms.h"

namespace {

// Passed to FailureOf as the interface's conditions. Whether it shows up in the outputs depends on
// the kind of failure.
const std::string kSaid = "The CAN interface socketcan:can0 cannot be used: Network is down.";
// The text a caller would show first; it gives way to a warning in the box and to the error's own
// text in the one line.
const std::string kFirst = "Configuration could not be read.";

// The flag is set by hand after construction. It is what separates a refusal sent by the receiver
// from a link error noticed on this side: both are of kind Protocol with exit status 3, but only
// this one gives fromReceiver true.
ETQ5Comms Nak(int code) {
    ETQ5Comms nak(code, "ReadBuffer() - checking response header [NAK]");
    nak.FromReceiver = true;
    return nak;
}

TEST(Failure, EachKindIsShownTheSameWayEverywhere) {
    // The expected texts come from the exceptions themselves, so the table checks how the parts
    // are put together and not the wording of each message.
    const std::string timeout = CANException(CAN_ERR_TIMEOUT).Message();
    const std::string badPage = Nak(2).Message();
    const std::string crc = ETQ5Comms(-1 /* any link code */, "ReadBuffer() - received data").Message();
    const struct {
        const char* what;
        std::exception_ptr error;
        tq5::FailureKind kind;
        bool fromReceiver;
        // Headline, an empty line, then the conditions. For cancelled, output and other failures
        // the headline stands alone, although kSaid was passed for them too.
        std::string box;
        // The error first, then the conditions, as separate entries. Empty for the three kinds
        // that have nothing to do with the link.
        std::vector<std::string> log;
        std::string line;
        // 2 for the interface, 3 for the protocol, 1 for output and anything else. 130 is the
        // shell's usual status for a program ended by Ctrl+C, 128 + 2.
        int status;
    } cases[] = {
        {"a time-out: the cable's warning first",
         std::make_exception_ptr(CANException(CAN_ERR_TIMEOUT)),
         tq5::FailureKind::Interface,
         false,
         "Check that the CAN cable is properly connected.\n\n" + kSaid,
         {timeout, kSaid},
         timeout + "; " + kSaid,
         2},
        {"a NAK: the receiver's own word",
         std::make_exception_ptr(Nak(2)),
         tq5::FailureKind::Protocol,
         true,
         kFirst + "\n\n" + kSaid,
         {badPage, kSaid},
         badPage + "; " + kSaid,
         3},
        {"a reply that made no sense",
         std::make_exception_ptr(ETQ5Comms(-1, "ReadBuffer() - received data")),
         tq5::FailureKind::Protocol,
         false,
         kFirst + "\n\n" + kSaid,
         {crc, kSaid},
         crc + "; " + kSaid,
         3},
        {"cancelled",
         std::make_exception_ptr(ETQ5Cancelled()),
         tq5::FailureKind::Cancelled,
         false,
         kFirst,
         {},
         kFirst,
         130},
        {"a file that cannot be written",
         std::make_exception_ptr(tq5::OutputFileError("out.json", "read-only")),
         tq5::FailureKind::Output,
         false,
         kFirst,
         {},
         kFirst,
         1},
        {"anything else",
         std::make_exception_ptr(std::runtime_error("x")),
         tq5::FailureKind::Other,
         false,
         kFirst,
         {},
         kFirst,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tq5::Failure failure = tq5::FailureOf(c.error, kSaid);
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.fromReceiver, c.fromReceiver);
        // Headline returns the warning if there is one, else the text given. The time-out
        // therefore replaces kFirst with the cable hint, while the NAK keeps kFirst.
        EXPECT_EQ(failure.BoxText(failure.Headline(kFirst)), c.box);
        EXPECT_EQ(failure.LogLines(), c.log);
        EXPECT_EQ(failure.OneLine(kFirst), c.line);
        EXPECT_EQ(failure.ExitStatus(), c.status);
    }
}

TEST(Failure, CodesAreKeptAndTheConditionsAreThoseAtTheTime) {
    // An empty conditions text must leave no trace: neither a trailing newline in Details nor a
    // trailing "; " in OneLine.
    const tq5::Failure nak = tq5::FailureOf(std::make_exception_ptr(Nak(10)), "");
    EXPECT_EQ(nak.code, 10);
    EXPECT_EQ(nak.Details(), nak.error) << "no conditions, no second line";
    EXPECT_EQ(nak.OneLine(), nak.error);
    const tq5::Failure cable =
        tq5::FailureOf(std::make_exception_ptr(CANException(CAN_ERR_CABLE_NOT_CONNECTED)), kSaid);
    EXPECT_EQ(cable.code, CAN_ERR_CABLE_NOT_CONNECTED);
    // Details separates the two parts with a newline, where OneLine uses "; ".
    EXPECT_EQ(cable.Details(), cable.error + "\n" + kSaid);
}

// The one line of the history and the status bar's hint: the error's own
// text and the interface's conditions, else what the user was shown first.
TEST(Failure, OneLineOfTheErrorAndTheConditions) {
    // Fills the fields directly instead of going through FailureOf, so that each combination of
    // empty and set parts can be tried. All three parameters are strings, so a swapped order would
    // still compile.
    const auto failure = [](std::string warning, std::string error, std::string conditions) {
        tq5::Failure f;
        f.warning = std::move(warning);
        f.error = std::move(error);
        f.conditions = std::move(conditions);
        return f;
    };
    // The order of preference, by example: error and conditions are joined with "; " when both are
    // set, and one alone stands without a separator. Only when both are empty does the warning
    // count, and after it the shown text. A newline inside the error becomes a space, as in "NAK
    // step 2", to keep the result on one line.
    const struct {
        tq5::Failure failure;
        const char* shown;
        const char* line;
    } cases[] = {
        {failure("", "CAN Error: no reply", ""), "Configuration could not be read.", "CAN Error: no reply"},
        {failure("", "Comms Error : NAK\nstep 2", "no acknowledgement"), "",
         "Comms Error : NAK step 2; no acknowledgement"},
        {failure("", "", "cable unplugged"), "x", "cable unplugged"},
        {failure("The CAN interface has no power", "", ""), "Configuration could not be read.",
         "The CAN interface has no power"},
        {failure("", "", ""), "Configuration could not be read.", "Configuration could not be read."},
    };
    for (const auto& c : cases) EXPECT_EQ(c.failure.OneLine(c.shown), c.line);
}

// What a user can mend at the bench comes first, for the interface's codes that have it.
TEST(Failure, TheWarningOfEachInterfaceCode) {
    // The code for an unconnected cable has no warning of its own, but like the others it must
    // still carry an error text and the conditions.
    const struct {
        DWORD code;
        const char* warning;
    } cases[] = {
        {CAN_ERR_CABLE_NOT_CONNECTED, ""},
        {CAN_ERR_TIMEOUT, "Check that the CAN cable is properly connected."},
        {CAN_ERR_NO_POWER, "The CAN interface has no power"},
    };
    for (const auto& c : cases) {
        const tq5::Failure f = tq5::FailureOf(std::make_exception_ptr(CANException(c.code)), kSaid);
        EXPECT_EQ(f.warning, c.warning) << c.code;
        EXPECT_FALSE(f.error.empty()) << c.code;
        EXPECT_EQ(f.conditions, kSaid) << c.code;
    }
}

TEST(Outcome, TheHistorysTextsAndHowASendEnded) {
    // Each text must lead back to its own outcome, so two outcomes sharing a text would fail here.
    for (const tq5::Outcome outcome :
         {tq5::Outcome::Read, tq5::Outcome::Stored, tq5::Outcome::NotConfirmed, tq5::Outcome::Failed})
        EXPECT_EQ(tq5::OutcomeFromText(tq5::OutcomeText(outcome)), outcome);
    // Wrapped in std::string so that the characters are compared, whatever string type OutcomeText
    // returns.
    EXPECT_EQ(std::string(tq5::OutcomeText(tq5::Outcome::NotConfirmed)), "not confirmed");
    // An unknown text gives nullopt and not some default outcome; a capital letter is enough to
    // make it unknown.
    EXPECT_EQ(tq5::OutcomeFromText("Stored"), std::nullopt);

    // A send whose store was not reported is kept apart from a failed one, since the receiver may
    // hold the configuration. A read-back that differs counts as failed, just like one that was
    // not stored.
    const struct {
        TQ5::SendConfigOutcome ended;
        tq5::Outcome recorded;
    } ends[] = {
        {TQ5::SendConfigOutcome::Stored, tq5::Outcome::Stored},
        {TQ5::SendConfigOutcome::StoreNotReported, tq5::Outcome::NotConfirmed},
        {TQ5::SendConfigOutcome::ReadBackDiffers, tq5::Outcome::Failed},
        {TQ5::SendConfigOutcome::NotStored, tq5::Outcome::Failed},
    };
    for (const auto& e : ends) EXPECT_EQ(tq5::SendOutcome(e.ended), e.recorded);
    // Here no SendConfigOutcome is passed; the flag alone decides between not confirmed and
    // failed.
    EXPECT_EQ(tq5::SendFailureOutcome(true), tq5::Outcome::NotConfirmed);
    EXPECT_EQ(tq5::SendFailureOutcome(false), tq5::Outcome::Failed);
}

}  // namespace
