// tq5ctl's failures in-process: one exit status for each kind, and the
// failures a command handles itself.
#include <gtest/gtest.h>

#include <exception>
#include <utility>

#include "link/canvxd.h"
#include "link/configfile.h"
#include "link/outputfile.h"
#include "link/tq5cancomms.h"
#include "protocol/tq5protocol.h"
#include "tools/tq5ctl/command.h"
#include "tools/tq5ctl/failure.h"

namespace {

using namespace tq5ctl;

// One exit status for each kind of failure, whichever command met it.
TEST(Tq5ctlRules, ExitStatusOfEachFailure) {
    const std::pair<std::exception_ptr, int> cases[] = {
        {std::make_exception_ptr(ETQ5Cancelled()), 130},
        {std::make_exception_ptr(CANException(CAN_ERR_TIMEOUT)), 2},
        {std::make_exception_ptr(ETQ5Comms(TQ5::nak_CRC_ERROR)), 3},
        {std::make_exception_ptr(ETQ5Comms::Unheard("ReadBuffer()")), 3},
        {std::make_exception_ptr(tq5::OutputFileError("a.json", "it is a folder")), 1},
        {std::make_exception_ptr(UsageError("no command")), 1},
        {std::make_exception_ptr(TQ5::ConfigFileError("a.json", "id", "32 is not a whole number")), 1},
    };
    for (const auto& [failure, status] : cases) EXPECT_EQ(ExitStatus(failure), status);
}

// A command handles the link's failures; an interruption and anything else go on up to main.
TEST(Tq5ctlRules, LinkFailureTakesOnlyTheLinksFailures) {
    EXPECT_EQ(LinkFailure([] {}), nullptr);
    EXPECT_EQ(KindOf(LinkFailure([] { throw CANException(CAN_ERR_TIMEOUT); })), tq5::FailureKind::Interface);
    EXPECT_EQ(KindOf(LinkFailure([] { throw ETQ5Comms(TQ5::nak_BAD_PAGE); })), tq5::FailureKind::Protocol);
    EXPECT_THROW(LinkFailure([] { throw ETQ5Cancelled(); }), ETQ5Cancelled);
    EXPECT_THROW(LinkFailure([] { throw tq5::OutputFileError("a.json", "read-only"); }), tq5::OutputFileError);
}

}  // namespace
