// window_bench: the window's exchanges from click to status text, on the
// built-in receiver (or --can=BUS), against the protocol's floor: the first
// "Configuration read OK" from the program's start, then Get Config, Device
// Info and Send Config, each a few times.
//
//   $ window_bench 5
//   start to "Configuration read OK"   118.3 ms
//   Get Config     5 x  median   12.4 ms  floor   10 ms
//   Device Info    5 x  median   24.8 ms  floor   20 ms
//   Send Config    5 x  median 1272.9 ms  floor 1230 ms (store 300 ms)
#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/mainform.h"
#include "app/startup.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

const Clock::time_point kStart = Clock::now();

struct Step {
    const char* name;
    std::function<void()> click;
    std::string done;  // the status text that ends it
    double floorMs;
    std::vector<double> took;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // The protocol's waits: 10 ms after each frame sent, 50 ms more before each
    // write acknowledgement, 500 ms before each store poll (the store takes 300).
    std::vector<char*> args{argv[0], const_cast<char*>("--can=sim:store-delay=300"), const_cast<char*>("--no-history")};
    for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());

    double firstRead = -1;
    std::vector<Step> steps;
    const auto hook = [&](const std::vector<std::string>&) {
        // Every box is answered at once: the bench times the exchanges.
        Application->SetMessageBoxResponder([](const std::string&, const std::string&, UINT) { return IDOK; });
        steps = {
            {"Get Config", [] { FormMain->GetConfigBtn->Click(); }, "Configuration read OK", 10, {}},
            {"Device Info", [] { FormMain->DeviceInfoBtn->Click(); }, "TQ5 Beacon Receiver (simulated)", 20, {}},
            // Write 9 frames (60 ms each with the acknowledgement's wait), read back, store byte, one poll, result.
            {"Send Config",
             [] { FormMain->SetConfigBtn->Click(); },
             "Configuration sent OK",
             540 + 10 + 120 + 500 + 10 + 10,
             {}},
        };
        auto* poll = new QTimer(QCoreApplication::instance());
        auto step = std::make_shared<std::size_t>(0);
        auto round = std::make_shared<int>(0);
        auto clicked = std::make_shared<Clock::time_point>();
        QObject::connect(poll, &QTimer::timeout, [=, &firstRead, &steps] {
            if (!FormMain) return;
            const std::string status = FormMain->StatusBar->SimpleText();
            if (firstRead < 0) {
                if (status != "Configuration read OK") return;
                firstRead = Millis(Clock::now() - kStart).count();
            } else if (*clicked != Clock::time_point{}) {
                Step& current = steps[*step];
                if (status != current.done) return;
                current.took.push_back(Millis(Clock::now() - *clicked).count());
                *clicked = {};
                if (++*step == steps.size()) {
                    *step = 0;
                    if (++*round == rounds) {
                        poll->stop();
                        FormMain->Close();
                        return;
                    }
                }
            }
            FormMain->StatusBar->SetSimpleText("");
            *clicked = Clock::now();
            steps[*step].click();
        });
        poll->start(0);
    };
    const int status = RunApplication(count, args.data(), hook);
    std::printf("start to \"Configuration read OK\" %8.1f ms\n", firstRead);
    for (const Step& s : steps)
        std::printf("%-12s %2zu x  median %7.1f ms  floor %5.0f ms\n", s.name, s.took.size(), Median(s.took),
                    s.floorMs);
    return status;
}
