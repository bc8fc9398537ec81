// main() for window tests: the application object around the test run,
// offscreen as the test environment sets it.
#include <gtest/gtest.h>

#include "platform/vcl/forms.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    vcl::Application->Initialize();
    const int result = RUN_ALL_TESTS();
    vcl::Application->Finalize();
    return result;
}
