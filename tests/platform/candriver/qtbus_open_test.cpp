// Judging and opening a QtSerialBus bus: texts the CAN Bus dialog checks,
// plugins and interfaces that cannot be used, and the program's end.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/candriver/driver.h"
#include "platform/candriver/qtbus.h"
#include "platform/win32/devices.h"
#include "tests/platform/candriver/qtbus_fixture.h"
#include "tests/platform/candriver/records.h"

namespace candriver {
namespace {

using namespace qtbustest;

// The CAN Bus dialog checks a text as the user types it, while the I/O
// thread may be loading a plugin with the QCanBus mutex held: the check must
// neither wait for that nor make a driver, and must say what making one says.
TEST(ValidateBus, JudgesATextAsADriverMadeFromItWithoutStartingOrWaitingForAnything) {
    struct Case {
        const char* bus;
        bool accepted;
    };
    const Case cases[] = {
        {"sim", true},
        {"sim:base=0x4E4,bus-bitrate=0", true},
        {"virtualcan:can0", true},
        {"virtualcan:tcp://127.0.0.1:35468/can1", true},
        {"socketcan:can0", true},
        {"socketcan", false},
        {":can0", false},
        {"nosuchplugin:can0", false},
        {"virtualcn:can0", false},
        {"virtualcan:tcp://127.0.0.1/can0", false},
        {"virtualcan:tcp://127.0.0.1:PORT/can0", false},
        {"sim:bus-nonsense=1", false},
        {"sim:base=zz", false},
        {"sim:bus-bitrate=9999", false},
    };
    // What the dialog said before: the choice checked, then a driver made of it.
    std::vector<std::string> before;
    for (const Case& c : cases) {
        try {
            CheckBusChoice({c.bus, BusSource::BusDialog});
            CreateDriver(SettingsFor(c.bus));
            before.emplace_back();
        } catch (const std::invalid_argument& e) {
            before.emplace_back(e.what());
        }
    }

    const int ioThreads = testing::RunningIoThreads();
    auto started = std::make_shared<std::atomic<int>>(0);
    testing::SetIoThreadStartHook([started] { ++*started; });
    std::unique_lock loading(CanBusMutex());
    auto judged = std::async(std::launch::async, [&] {
        std::vector<std::string> said;
        for (const Case& c : cases) {
            try {
                ValidateBus({c.bus, BusSource::BusDialog});
                said.emplace_back();
            } catch (const std::invalid_argument& e) {
                said.emplace_back(e.what());
            }
        }
        return said;
    });
    const bool returned = judged.wait_for(30s) == std::future_status::ready;
    loading.unlock();
    testing::SetIoThreadStartHook(nullptr);
    ASSERT_TRUE(returned) << "ValidateBus waited for the QCanBus mutex";
    const std::vector<std::string> said = judged.get();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].bus);
        EXPECT_EQ(said[i].empty(), cases[i].accepted) << said[i];
        EXPECT_EQ(said[i], before[i]);
    }
    EXPECT_EQ(started->load(), 0) << "a bus was made";
    EXPECT_EQ(testing::RunningIoThreads(), ioThreads);
}

// The window's program ends so: its application object goes first, then the
// driver, whose thread's loop then delivers no more events.
TEST(ProgramEnd, UninstallAfterTheApplicationObjectHasGoneEndsTheBusQuietly) {
    for (const std::string& bus : {VirtualBus(FreePort()), std::string("socketcan:tq5absent0")}) {
        SCOPED_TRACE(bus);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromStdString("--end-after-application=" + bus)});
        ASSERT_TRUE(child.waitForFinished(120000));
        EXPECT_EQ(child.exitCode(), 0) << "an I/O thread is left";
        EXPECT_EQ(child.readAllStandardError().toStdString(), "");
    }
}

TEST(QtBusOpen, UnknownPluginFailsTheOpenWithFileNotFound) {
    DriverSettings settings;
    settings.bus = "nosuchplugin:can0";
    InstallDriver(settings);
    test::Handle handle;
    EXPECT_FALSE(handle.IsOpen());
    EXPECT_EQ(handle.OpenError(), 2u);
    UninstallDriver();
    win32::testing::Reset();
}

// The passthrucan plugin leaves a thread of its own running when its open
// fails; destroying that device would end the program. Refused with the
// reason instead, the bus shut down, and the next install works.
TEST(QtBusOpen, APluginWhoseFailedOpenLeavesAThreadIsRefusedWithItsReason) {
    const std::vector<std::string> installed = InstalledPlugins();
    if (std::find(installed.begin(), installed.end(), "passthrucan") == installed.end())
        GTEST_SKIP() << "the passthrucan plugin is not installed";
    for (int round = 0; round < 2; ++round) {
        DriverSettings settings;
        settings.bus = "passthrucan:tq5-no-such-library";
        InstallDriver(settings);
        test::Handle handle;
        ASSERT_TRUE(handle.IsOpen());
        EXPECT_EQ(handle.Initialise(), kErrCableNotConnected);
        const std::string problem = InterfaceProblem();
        EXPECT_NE(problem.find("passthrucan:tq5-no-such-library"), std::string::npos) << problem;
        EXPECT_NE(problem.find("tq5-no-such-library"), std::string::npos) << problem;
        UninstallDriver();
        win32::testing::Reset();
    }
}

// A SocketCAN interface keeps the bitrate ip link gave it: one asked for is
// named for the user's problem text, with what sets it; other plugins take it.
TEST(QtBusOpen, ABitrateSocketcanDoesNotTakeIsNamedForTheUser) {
    const auto sink = std::make_shared<FailureSink>();
    QtBus asked("socketcan", "tq5absent0", 500000, sink, 100ms, {});
    const std::string said = asked.Unapplied();
    EXPECT_NE(said.find("500000"), std::string::npos) << said;
    EXPECT_NE(said.find("'ip link set tq5absent0 type can bitrate N'"), std::string::npos) << said;
    EXPECT_EQ(QtBus("socketcan", "tq5absent0", 0, sink, 100ms, {}).Unapplied(), "");
    EXPECT_EQ(QtBus("peakcan", "usb0", 500000, sink, 100ms, {}).Unapplied(), "");
}

TEST(QtBusOpen, AbsentSocketcanInterfaceFailsInitialiseNamingTheBusAndTheReason) {
    DriverSettings settings;
    settings.bus = "socketcan:tq5absent0";
    InstallDriver(settings);
    test::Handle absent;
    ASSERT_TRUE(absent.IsOpen());
    EXPECT_EQ(absent.Initialise(), kErrCableNotConnected);
    const std::string problem = InterfaceProblem();
    EXPECT_NE(problem.find("socketcan:tq5absent0"), std::string::npos) << problem;
    EXPECT_NE(problem.find("No such device"), std::string::npos) << problem;
    EXPECT_NE(problem.find("ip link"), std::string::npos) << problem;
    UninstallDriver();
    win32::testing::Reset();
    EXPECT_EQ(InterfaceProblem(), "") << "nothing installed, nothing to say";
}

}  // namespace
}  // namespace candriver
