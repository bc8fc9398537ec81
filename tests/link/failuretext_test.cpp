// What a user is told for each kind of failure: the warning a user can act on,
// the error's own text, and what the driver knows of the interface (why it
// cannot be used, or what its controller said) with any failure on the bus.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "link/canvxd.h"
#include "link/failuretext.h"
#include "link/tq5cancomms.h"

namespace {

const std::string kProblem = "The CAN interface socketcan:can0 cannot be used: Network is down.";

struct FailureCase {
    const char* name;
    std::exception_ptr error;
    std::string warning;
    bool hasError;    // the error's own text is kept
    bool hasProblem;  // the interface's problem is attached
};

class Describe : public testing::TestWithParam<FailureCase> {};

TEST_P(Describe, KeepsTheErrorsOwnTextAndTheInterfacesProblemForBusFailures) {
    const FailureCase& c = GetParam();
    const TFailureText text = DescribeFailure(c.error, kProblem);
    EXPECT_EQ(text.warning, c.warning);
    EXPECT_EQ(!text.error.empty(), c.hasError) << text.error;
    EXPECT_EQ(text.problem, c.hasProblem ? kProblem : "");
    const std::string box = text.BoxText("Configuration could not be read.");
    EXPECT_EQ(box,
              c.hasProblem ? "Configuration could not be read.\n\n" + kProblem : "Configuration could not be read.");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, Describe,
    testing::Values(FailureCase{"cable", std::make_exception_ptr(CANException(CAN_ERR_CABLE_NOT_CONNECTED)), "", true,
                                true},
                    FailureCase{"timeout", std::make_exception_ptr(CANException(CAN_ERR_TIMEOUT)),
                                "Check that the CAN cable is properly connected.", true, true},
                    FailureCase{"no_power", std::make_exception_ptr(CANException(CAN_ERR_NO_POWER)),
                                "The CAN interface has no power", true, true},
                    FailureCase{"nak", std::make_exception_ptr(ETQ5Comms(10)), "", true, true},
                    FailureCase{"other", std::make_exception_ptr(std::runtime_error("x")), "", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
