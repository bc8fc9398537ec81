// TCommTestDlg: the communication test. Each timer tick writes a random run of
// bytes at a random place of the receiver's test page and reads the whole
// page before and after, to see that exactly those bytes changed. It counts
// the cycles, and those that found a difference, and stops at the first link
// error. The cycles run on the window's exchange thread, through its queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "components/stdbutton.h"
#include "link/exchangequeue.h"
#include "link/tq5cancomms.h"
#include "platform/vcl/vcl.h"
#include "protocol/tq5protocol.h"

namespace commstest {

constexpr std::uint8_t kTestPage = TQ5::page::TEST;
constexpr int kTestPageSize = TQ5::page::TEST_SIZE;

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
    // Where the cycles run (the main window's queue); borrowed as well.
    void SetExchangeQueue(TExchangeQueue* queue) { FExchanges = queue; }

    // Controls, in design order.
    TStdButton* StartBtn = nullptr;
    TStdButton* StopBtn = nullptr;
    TLabel* Label1 = nullptr;
    TTimer* Timer1 = nullptr;

    // Cycles since the last Start, and those that found a difference.
    std::int32_t CycleCount = 0;
    std::int32_t ErrorCount = 0;

    // The generator the cycles draw from, seeded with the tick count; tests
    // may replace it. Called on the exchange thread, one cycle at a time.
    std::function<int()> NextRandom;

    // A cycle has been handed to the exchange queue and has not ended yet.
    bool CycleRunning() const { return FCycleRunning; }

    void StartBtnClick(TObject* Sender);
    void StopBtnClick(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void Timer1Timer(TObject* Sender);

private:
    struct TCycle;
    void CycleEnded(const TCycle& cycle, std::exception_ptr error);
    void CycleGivenUp(const TCycle& cycle);
    void ShowCounts();
    void StopWithBox(const std::string& text);

    TQ5CanComms* FComms = nullptr;
    TExchangeQueue* FExchanges = nullptr;
    // Cycles never overlap: a tick while one runs (or while the box of one
    // that failed is up) does nothing.
    bool FCycleRunning = false;
    // Stop or Start since the running cycle began: its result is not counted.
    int FRun = 0;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

extern TCommTestDlg* CommTestDlg;
