// tq5config with the end-to-end tests' --send-config= script; never shipped.
#include "app/startup.h"
#include "tests/app/automation.h"

int main(int argc, char** argv) {
    return RunApplication(argc, argv, [](const std::vector<std::string>& arguments) { StartAutomation(arguments); });
}
