// The window's exchanges on the exchange thread, against a scripted interface
// that holds a receive until the test lets it go: the window keeps turning
// while one runs, a request meanwhile waits its turn, Close waits for the
// exchange to give up; and Send Config's status names each step.
#include <condition_variable>
#include <mutex>

#include "tests/app/mainform_fixture.h"
#include "tests/link/fakedevice.h"

namespace apptest {
namespace {

const char* const kCable = "Check that the CAN cable is properly connected.";

// Receives wait here until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    bool held = false;  // a receive waits here now, or did

    void Pass() {
        std::unique_lock lock(mutex);
        held = true;
        opened.wait(lock, [this] { return open; });
    }
    bool Held() {
        std::lock_guard lock(mutex);
        return held;
    }
    void Open() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

class ExchangeThreadTest : public MainFormTest {
protected:
    void SetUp() override {
        MainFormTest::SetUp();
        fake = std::make_shared<linktest::FakeDriver>();
        // Nothing answers: every receive fails with the time-out, once the gate is open.
        fake->script->responder = [gate = gate](linktest::Script&, DWORD) {
            gate->Pass();
            return linktest::ErrorReply(CAN_ERR_TIMEOUT);
        };
        win32::RegisterDevice(candriver::kDeviceName, fake);
        CreateForm();
        ConnectDirectly();
    }
    void TearDown() override {
        gate->Open();  // a receive still held would keep the window from closing
        MainFormTest::TearDown();
    }

    // Runs the event loop for a while, counting the ticks of a timer of its own.
    int TicksWhile(std::chrono::milliseconds span) {
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(10);
        const auto end = std::chrono::steady_clock::now() + span;
        RunUntil([&] { return std::chrono::steady_clock::now() >= end; });
        return ticks;
    }

    std::vector<int> HeaderPages() {
        std::lock_guard lock(fake->script->mutex);
        std::vector<int> pages;
        for (const CAN_TX_MSG& frame : fake->script->transmitted)
            if (frame.Id != 0xFFFFFFFF) pages.push_back(frame.Data[1]);
        return pages;
    }

    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<linktest::FakeDriver> fake;
};

TEST_F(ExchangeThreadTest, TheWindowTurnsWhileAnExchangeRunsAndItsButtonsWait) {
    form->GetConfigBtn->Click();
    EXPECT_GT(TicksWhile(std::chrono::milliseconds(300)), 10);
    EXPECT_TRUE(form->ExchangeRunning());
    EXPECT_FALSE(form->GetConfigBtn->Enabled());
    EXPECT_FALSE(form->SetConfigBtn->Enabled());
    EXPECT_FALSE(form->DeviceInfoBtn->Enabled());
    EXPECT_FALSE(form->StartCalBtn->Enabled());
    EXPECT_TRUE(form->CloseBtn->Enabled());
    EXPECT_TRUE(boxes.empty());

    gate->Open();
    Settle();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kCable);
    EXPECT_EQ(Status(), "Configuration could not be read");
    EXPECT_TRUE(form->GetConfigBtn->Enabled());
    EXPECT_TRUE(form->SetConfigBtn->Enabled());
    EXPECT_TRUE(form->DeviceInfoBtn->Enabled());
    EXPECT_TRUE(form->StartCalBtn->Enabled());
}

// A request while an exchange runs waits for it: the two never share the bus.
TEST_F(ExchangeThreadTest, ARequestDuringAnExchangeRunsAfterIt) {
    form->GetConfigBtn->Click();
    TicksWhile(std::chrono::milliseconds(100));
    form->DeviceInfoBtnClick(form->DeviceInfoBtn);
    EXPECT_FALSE(form->Exchanges->Run([] {}, [](std::exception_ptr) {})) << "the thread takes one at a time";

    gate->Open();
    Settle();
    // Get Config's read of page 10 (timing out, so asked three times), and
    // only then Device Info's size query of page 13.
    EXPECT_EQ(HeaderPages(), (std::vector<int>{10, 10, 10, 13, 13, 13}));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, kCable);
    EXPECT_EQ(boxes[1].text, kCable);
    EXPECT_EQ(Status(), "The device information could not be read");
}

// Close asks the exchange to give up and waits for it; what the exchange
// would have reported is not shown, the change prompt follows.
TEST_F(ExchangeThreadTest, CloseDuringAnExchangeWaitsForItToGiveUp) {
    form->Show();
    form->GetConfigBtn->Click();
    ASSERT_TRUE(RunUntil([this] { return gate->Held(); })) << "the exchange is inside its first receive";
    answers = {IDNO};
    form->CloseBtn->Click();
    TicksWhile(std::chrono::milliseconds(200));
    EXPECT_TRUE(form->Visible()) << "the receive still runs";
    EXPECT_TRUE(boxes.empty());

    gate->Open();
    ASSERT_TRUE(RunUntil([this] { return !form->Visible(); }));
    EXPECT_FALSE(form->Exchanges->Busy());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "You have changed the configuration, do you want to send it to the Beacon Receiver?");
    EXPECT_TRUE(HeaderPages().empty()) << "given up before its first command";
}

// The window that records the status texts Send Config posts on its way.
class RecordingForm : public TFormMain {
public:
    using TFormMain::TFormMain;
    void Dispatch(TMessage& message) override {
        if (message.Msg == WM_EXCHANGE_STATUS) steps.push_back(MessageText(message));
        TFormMain::Dispatch(message);
    }
    std::vector<std::string> steps;
};

TEST_F(MainFormTest, SendConfigNamesTheStepItWaitsFor) {
    // A receiver that takes 1.4 s to store: the first two polls find it busy.
    candriver::DriverSettings settings;
    settings.bus = "sim:store-delay=1400";
    settings.receiveTimeout = kReceiveTimeout;
    candriver::InstallDriver(settings);
    auto* recording = new RecordingForm(Application);
    form = recording;
    FormMain = form;
    ConnectDirectly();
    form->UseCanRadio->SetChecked(true);

    form->SetConfigBtn->Click();
    EXPECT_EQ(Status(), "Configuring...");
    Settle();

    const std::vector<std::string> first = {"Configuring... writing", "Configuring... checking",
                                            "Configuring... storing in EE (1 of 10)",
                                            "Configuring... storing in EE (2 of 10)"};
    ASSERT_GE(recording->steps.size(), first.size());
    EXPECT_EQ(std::vector<std::string>(recording->steps.begin(), recording->steps.begin() + 4), first);
    for (std::size_t i = first.size(); i < recording->steps.size(); ++i)
        EXPECT_EQ(recording->steps[i], Format("Configuring... storing in EE (%zu of 10)", i - 1));
    EXPECT_EQ(Status(), "Configuration sent OK");
    EXPECT_FALSE(form->ProgressBar->Visible());
}

}  // namespace
}  // namespace apptest
