// The QtSerialBus tests' main: a QCoreApplication for the driver's I/O
// thread, or, given one of the options below, what a child process runs.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtSerialBus/QCanBus>
#include <QtSerialBus/QCanBusDevice>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "platform/candriver/driver.h"
#include "platform/candriver/qtbus.h"
#include "tests/platform/candriver/qtbus_fixture.h"
#include "tests/platform/candriver/records.h"

namespace candriver {
namespace {

using namespace qtbustest;

// Hosts a virtualcan server on the port until killed or stdin closes.
int HostBus(const std::string& port) {
    int argc = 1;
    char name[] = "host";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    Node node(VirtualBus(std::stoi(port)));
    if (!node.IsOpen() || node.Initialise() != 0) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

// Hosts the plugin's own server, started by the first device of a program
// that is not a driver, until killed.
int HostPluginBus(const std::string& port) {
    int argc = 1;
    char name[] = "host";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::unique_ptr<QCanBusDevice> device(
        QCanBus::instance()->createDevice("virtualcan", QString::fromStdString("tcp://127.0.0.1:" + port + "/can0")));
    if (!device) return 1;
    QObject::connect(device.get(), &QCanBusDevice::stateChanged, [](QCanBusDevice::CanBusDeviceState state) {
        if (state != QCanBusDevice::ConnectedState) return;
        std::printf("ready\n");
        std::fflush(stdout);
    });
    if (!device->connectDevice()) return 1;
    return app.exec();
}

// The bus installed, opened, replaced and opened again; the application
// object destroyed; then the driver uninstalled. 0 when no I/O thread is left.
int EndAfterApplication(const std::string& bus) {
    {
        int argc = 1;
        char name[] = "program";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        for (int install = 0; install < 2; ++install) {
            InstallDriver(SettingsFor(bus));
            test::Handle handle;
            handle.Initialise();
        }
    }
    UninstallDriver();
    return testing::RunningIoThreads() == 0 ? 0 : 1;
}

}  // namespace
}  // namespace candriver

int main(int argc, char** argv) {
    const std::string endOption = "--end-after-application=";
    if (argc == 2 && std::string(argv[1]).starts_with(endOption))
        return candriver::EndAfterApplication(std::string(argv[1]).substr(endOption.size()));
    const std::string hostOption = "--host-bus=";
    const std::string pluginHostOption = "--host-plugin-bus=";
    if (argc == 2 && std::string(argv[1]).starts_with(hostOption))
        return candriver::HostBus(std::string(argv[1]).substr(hostOption.size()));
    if (argc == 2 && std::string(argv[1]).starts_with(pluginHostOption))
        return candriver::HostPluginBus(std::string(argv[1]).substr(pluginHostOption.size()));
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
