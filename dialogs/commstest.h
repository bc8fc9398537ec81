// TCommTestDlg: the communication test. Each timer tick writes a random run of
// bytes at a random place of the receiver's test page and reads the whole
// page before and after, to see that exactly those bytes changed. It counts
// the cycles that found a difference and stops at the first link error.
#pragma once

#include <cstdint>
#include <functional>

#include "components/stdbutton.h"
#include "link/tq5cancomms.h"
#include "platform/vcl/vcl.h"

namespace commstest {

// The receiver's test page.
constexpr std::uint8_t kTestPage = 7;
constexpr int kTestPageSize = 26;

// The run-time library's pseudo-random generator: values 0 to 32767.
class TRandom {
public:
    explicit TRandom(std::uint32_t seed) : next_(seed) {}
    int Next();

private:
    std::uint32_t next_;
};

// Where a cycle writes: offset 0 to 25 and a count that keeps
// offset + count within the page.
struct TTestRun {
    int offset = 0;
    int count = 0;
};
TTestRun DrawTestRun(const std::function<int()>& nextRandom);

}  // namespace commstest

class TCommTestDlg : public TForm {
public:
    explicit TCommTestDlg(TComponent* owner);

    // The link to test; borrowed, never deleted here.
    void SetComms(TQ5CanComms* comms) { FComms = comms; }
    TQ5CanComms* Comms() const { return FComms; }

    // Controls, in design order.
    TStdButton* StartBtn = nullptr;
    TStdButton* StopBtn = nullptr;
    TLabel* Label1 = nullptr;
    TTimer* Timer1 = nullptr;

    // Cycles since the last Start that found a difference.
    std::int32_t ErrorCount = 0;

    // The generator the cycles draw from, seeded with the tick count; tests
    // may replace it.
    std::function<int()> NextRandom;

    void StartBtnClick(TObject* Sender);
    void StopBtnClick(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void Timer1Timer(TObject* Sender);

private:
    void RunCycle();
    void StopWithBox(const std::string& text);

    TQ5CanComms* FComms = nullptr;
    // A message box inside a cycle runs a modal loop that still delivers
    // ticks; cycles must never overlap.
    bool FCycleRunning = false;
};

extern TCommTestDlg* CommTestDlg;
