// How the main window reports a failed Get Config, Send Config or Device
// Info: its box, its status and the reason behind them.
#include "tests/app/mainform_fixture.h"

#include <memory>
#include <string>

#include "platform/vcl/clipbrd.h"

namespace apptest {
namespace {

// --- Failures of the three exchanges ----------------------------------------

enum class Exchange { GetConfig, SendConfig, DeviceInfo };
enum class Fault { PowerLoss, Silent, Nak, InUse };

struct FailureCase {
    const char* name;
    Exchange exchange;
    Fault fault;
    const char* box;  // nullptr: no box
    UINT flags;
    const char* status;
};

class ExchangeFailureTest : public MainFormTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ExchangeFailureTest, BoxAndStatusNameTheFailure) {
    const auto& param = GetParam();
    // The connection's four frames (firmware, device information's size and
    // text, configuration) go through; the exchange's first frame is the fifth.
    std::shared_ptr<SwitchableDriver> driver;
    if (param.fault == Fault::InUse) {
        driver = InstallSwitchable("sim:store-delay=20");
        CreateForm();
    } else {
        InstallSim(param.fault == Fault::PowerLoss ? "store-delay=20,bus-power-loss-after=5" : "store-delay=20");
    }
    ConnectDirectly();
    // The attempt as the connection cycle makes it at a known base, on the exchange thread.
    form->ConnectToReceiver();
    Settle();
    ASSERT_NE(form->ReceiverLabel->Caption().find("fw 105"), std::string::npos) << form->ReceiverLabel->Caption();
    ASSERT_EQ(Status(), "Configuration read OK");
    // Another program has taken the interface over.
    if (param.fault == Fault::InUse) *driver->callError = 5;
    if (param.fault == Fault::Silent) WithModel([](sim::Receiver& r) { r.MutableFaults().noAnswer = true; });
    if (param.fault == Fault::Nak)
        WithModel([](sim::Receiver& r) {
            r.MutableFaults().nakCode = 10;
            r.MutableFaults().nakCount = -1;
        });
    form->StatusBar->SetSimpleText("before");

    switch (param.exchange) {
    case Exchange::GetConfig:
        form->ReadConfigClick(form->GetConfigBtn);
        Settle();
        break;
    case Exchange::SendConfig:
        form->WriteConfigClick(form->SetConfigBtn);
        Settle();
        EXPECT_TRUE(form->SetConfigBtn->Enabled());
        break;
    case Exchange::DeviceInfo:
        form->DeviceInfoBtnClick(form->DeviceInfoBtn);
        Settle();
        break;
    }
    if (param.box) {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, param.box);
        EXPECT_EQ(boxes[0].caption, kCaption);
        EXPECT_EQ(boxes[0].flags, param.flags);
    } else {
        EXPECT_TRUE(boxes.empty());
    }
    EXPECT_EQ(Status(), param.status);
    // Whatever the box says, the log keeps the error's own text.
    std::string log;
    for (const auto& line : Log()) log += line + "\n";
    const char* own = param.fault == Fault::Nak ? "Comms Error : " : "CAN Error: ";
    EXPECT_NE(log.find(own), std::string::npos) << log;
    // The status keeps its fixed text; why, in the error's own words, is in
    // the hint, and Copy takes both.
    const std::string reason = form->StatusReason();
    EXPECT_EQ(reason.rfind(own, 0), 0u) << reason;
    EXPECT_NE(form->StatusBar->Hint().find("Reason: " + reason), std::string::npos) << form->StatusBar->Hint();
    Clipboard()->SetAsText("before");
    form->CopyStatusItem->Click();
    EXPECT_EQ(Clipboard()->AsText(), param.status + ("\n" + reason));
}

constexpr UINT kWarn = MB_OK | MB_ICONWARNING;
constexpr UINT kInfo = MB_OK | MB_ICONINFORMATION;
const char* const kNoPower = "The CAN interface has no power";
const char* const kCable = "Check that the CAN cable is properly connected.";
const char* const kNotRead = "Configuration could not be read";
const char* const kNotSent = "Configuration could not be sent, please try again";
const char* const kNoInfo = "The device information could not be read";

INSTANTIATE_TEST_SUITE_P(
    Table, ExchangeFailureTest,
    ::testing::Values(
        FailureCase{"GetConfigNoPower", Exchange::GetConfig, Fault::PowerLoss, kNoPower, kWarn, kNotRead},
        FailureCase{"SendConfigNoPower", Exchange::SendConfig, Fault::PowerLoss, kNoPower, kWarn, kNotSent},
        FailureCase{"DeviceInfoNoPower", Exchange::DeviceInfo, Fault::PowerLoss, kNoPower, kWarn, kNoInfo},
        FailureCase{"GetConfigTimeout", Exchange::GetConfig, Fault::Silent, kCable, kWarn, kNotRead},
        FailureCase{"SendConfigTimeout", Exchange::SendConfig, Fault::Silent, kCable, kWarn, kNotSent},
        FailureCase{"DeviceInfoTimeout", Exchange::DeviceInfo, Fault::Silent, kCable, kWarn, kNoInfo},
        FailureCase{"GetConfigNak", Exchange::GetConfig, Fault::Nak, "Configuration could not be read.", kInfo,
                    kNotRead},
        FailureCase{"SendConfigNak", Exchange::SendConfig, Fault::Nak,
                    "Configuration could not be sent, please try again.", kInfo, kNotSent},
        FailureCase{"DeviceInfoNak", Exchange::DeviceInfo, Fault::Nak, nullptr, 0, kNoInfo},
        FailureCase{"GetConfigInUse", Exchange::GetConfig, Fault::InUse, "Configuration could not be read.", kInfo,
                    kNotRead},
        FailureCase{"SendConfigInUse", Exchange::SendConfig, Fault::InUse,
                    "Configuration could not be sent, please try again.", kInfo, kNotSent},
        FailureCase{"DeviceInfoInUse", Exchange::DeviceInfo, Fault::InUse, nullptr, 0, kNoInfo}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace apptest
