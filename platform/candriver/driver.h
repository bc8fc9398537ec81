// The CAN interface driver behind the device name "Lnk470": the three control
// codes with their records, served over one bus back end.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim { class Receiver; }

namespace candriver {

constexpr const char* kDeviceName = "Lnk470";

// Control codes: device type 0x22, METHOD_BUFFERED, FILE_ANY_ACCESS.
constexpr std::uint32_t kIoctlInitialise = 0x222000;
constexpr std::uint32_t kIoctlReceive = 0x22200C;
constexpr std::uint32_t kIoctlTransmit = 0x222010;

// Driver codes (Windows codes such as 2 pass through as they are).
constexpr std::uint32_t kErrCableNotConnected = 0xE0000001;
constexpr std::uint32_t kErrNoPower = 0xE0000002;
constexpr std::uint32_t kErrBadData = 0xE0000006;
constexpr std::uint32_t kErrMessageLength = 0xE0000008;
constexpr std::uint32_t kErrTimeout = 0xE0000009;
constexpr std::uint32_t kErrReinitialised = 0xE000000A;
constexpr std::uint32_t kErrBusOff = 0xE000000B;
constexpr std::uint32_t kErrErrorPassive = 0xE000000C;
constexpr std::uint32_t kErrNotOwner = 0xE000000E;

struct DriverSettings {
    // "sim", "sim:OPTIONS" (see sim::ParseReceiverOptions) or "PLUGIN:INTERFACE".
    std::string bus = "socketcan:can0";
    std::chrono::milliseconds receiveTimeout{250};
    std::chrono::milliseconds connectTimeout{3000};
    int bitrate = 0;  // 0: leave the plugin's own setting
};

// Where the bus choice came from, for messages and --help.
struct BusChoice {
    std::string bus;
    std::string source;  // "command line", "TQ5_CAN", "settings", "default"
};

// First found wins: an argument "--can=BUS", the environment variable TQ5_CAN,
// the settings file (key "can/bus"), the default "socketcan:can0".
BusChoice ChooseBus(const std::vector<std::string>& arguments);
// The settings file's receive time-out and bitrate, with the bus chosen above.
DriverSettings LoadDriverSettings(const std::vector<std::string>& arguments);

// Registers "Lnk470" with the platform layer over the given bus. Replaces any
// earlier registration. For the "sim" bus, the receiver model is created here
// and reachable through SimulatedReceiver() for tests and the window's demo.
void InstallDriver(const DriverSettings& settings);
void UninstallDriver();

// Runs fn with the in-process receiver locked, while a "sim" bus is
// installed (the model lives from InstallDriver to UninstallDriver, so tests
// can set its faults before the link opens); returns false otherwise.
bool WithSimulatedReceiver(const std::function<void(sim::Receiver&)>& fn);

}  // namespace candriver
