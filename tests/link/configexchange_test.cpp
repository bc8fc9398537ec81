// Send Config's steps as a user sees them: the status text and how far the
// progress bar stands when each step begins.
#include "link/configexchange.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Step = TQ5::SendConfigStep;

struct StatusCase {
    Step step;
    int poll;
    const char* text;
    int stepsDone;
};

TEST(SendConfigStepStatus, TextAndProgressOfEachStep) {
    const StatusCase cases[] = {
        {Step::Writing, 0, "Configuring... writing", 0},
        {Step::Checking, 0, "Configuring... checking", 1},
        {Step::Storing, 1, "Configuring... storing in EE (1 of 10)", 2},
        {Step::Storing, 2, "Configuring... storing in EE (2 of 10)", 3},
        {Step::Storing, 9, "Configuring... storing in EE (9 of 10)", 10},
        {Step::Storing, 10, "Configuring... storing in EE (10 of 10)", 11},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.text);
        const TQ5::SendConfigStatus status = TQ5::SendConfigStepStatus(c.step, c.poll);
        EXPECT_EQ(status.text, c.text);
        EXPECT_EQ(status.stepsDone, c.stepsDone);
    }
}

// The steps in the order SendConfig announces them move the bar on by one
// each and never past its end.
TEST(SendConfigStepStatus, EveryStepMovesTheBarOnByOne) {
    std::vector<std::pair<Step, int>> steps = {{Step::Writing, 0}, {Step::Checking, 0}};
    for (int poll = 1; poll <= TQ5::STORE_POLLS; ++poll) steps.emplace_back(Step::Storing, poll);
    int expected = 0;
    for (const auto& [step, poll] : steps) {
        SCOPED_TRACE(poll);
        const int done = TQ5::SendConfigStepStatus(step, poll).stepsDone;
        EXPECT_EQ(done, expected++);
        EXPECT_LE(done, TQ5::kSendConfigSteps);
    }
}

}  // namespace
