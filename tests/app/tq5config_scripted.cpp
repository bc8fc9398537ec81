// tq5config with the end-to-end tests' --send-config= script; never shipped.
#include "app/startup.h"
#include "tests/app/automation.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    // The script's option is no option of tq5config, which would refuse it.
    std::vector<char*> program;
    std::vector<std::string> script;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::string(argv[i]).starts_with("--send-config="))
            script.emplace_back(argv[i]);
        else
            program.push_back(argv[i]);
    }
    return RunApplication(static_cast<int>(program.size()), program.data(),
                          [script](const std::vector<std::string>&) { StartAutomation(script); });
}
