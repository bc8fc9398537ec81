// The CAN interface driver behind the device name "Lnk470": the three control
// codes with their records, served over one bus back end.
#pragma once

#include <QtCore/QVariant>

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/candriver/conditions.h"
#include "protocol/drivercodes.h"

namespace sim {
class Receiver;
}
namespace win32 {
class DeviceDriver;
}

namespace candriver {

constexpr const char* kDeviceName = tq5::kDriverName;

using tq5::kErrBadData;
using tq5::kErrBusOff;
using tq5::kErrCableNotConnected;
using tq5::kErrDefaultParams;
using tq5::kErrErrorPassive;
using tq5::kErrMessageLength;
using tq5::kErrNoPower;
using tq5::kErrNotOwner;
using tq5::kErrReinitialised;
using tq5::kErrTimeout;
using tq5::kErrUnrecognisedFunction;
using tq5::kInitParamsSize;
using tq5::kIoctlInitialise;
using tq5::kIoctlReceive;
using tq5::kIoctlTransmit;
using tq5::kNoFrameId;
using tq5::kReceiveInSize;
using tq5::kReplySize;
using tq5::kRxMsgSize;
using tq5::kTxMsgSize;

constexpr std::size_t kMaxHeldPerId = 64;
// A receive time-out below this leaves no room for the protocol's own waits.
constexpr int kSmallestReceiveTimeoutMs = 100;
constexpr int kLargestReceiveTimeoutMs = 10000;

// Bits of a standard data frame with worst-case stuffing; the simulated bus
// takes this long per frame at its bit rate (bus-bitrate, default below).
constexpr int FrameBits(int dataBytes) { return 47 + 8 * dataBytes + (34 + 8 * dataBytes - 1) / 4; }
constexpr int kNominalBitrate = 500000;

struct DriverSettings {
    // "sim", "sim:OPTIONS" (see sim::ParseReceiverOptions) or "PLUGIN:INTERFACE".
    std::string bus = "socketcan:can0";
    std::chrono::milliseconds receiveTimeout{250};
    // How long one connection attempt of a QtSerialBus bus may take; the first
    // Initialise waits for the first attempt, later ones never wait.
    std::chrono::milliseconds connectTimeout{1500};
    int bitrate = 0;        // 0: leave the plugin's own setting (--bitrate=N, can/bitrate)
    std::string trace;      // --trace=FILE ('-': standard error): the frame trace, candump log format
    bool traceAll = false;  // --trace-all: the bus device takes every frame, so the trace shows them all
};

// Where the bus choice came from, for messages and --help.
enum class BusSource { CommandLine, Environment, Settings, Default, BusDialog };
// "command line", "TQ5_CAN", "settings", "default" or "CAN Bus dialog", as
// tq5ctl buses --json shows it.
const char* BusSourceName(BusSource source);

struct BusChoice {
    std::string bus;
    BusSource source = BusSource::Default;
};

// "sim", "sim:OPTIONS" or "PLUGIN:INTERFACE", taken apart. Anything else
// throws std::invalid_argument naming the accepted forms.
struct BusSpec {
    bool simulated = false;
    std::string options;  // sim: the text after "sim:"
    std::string plugin;   // QtSerialBus: plugin and interface names
    std::string interface;
};
// A virtualcan address (tcp://HOST:PORT/canN) must name a port from 1 to
// 65535 in digits, so that a template or a typo never lands on the default port.
BusSpec ParseBus(const std::string& bus);

// First found wins: an argument "--can=BUS", the environment variable TQ5_CAN,
// the settings file (key "can/bus"), the default "socketcan:can0".
BusChoice ChooseBus(const std::vector<std::string>& arguments);
// The settings file's receive time-out and bitrate, with the bus chosen above
// and the trace file of an argument "--trace=FILE". A receive time-out that is
// not a number of at least kSmallestReceiveTimeoutMs throws
// std::invalid_argument naming the setting.
DriverSettings LoadDriverSettings(const std::vector<std::string>& arguments);

// The settings file's values as QSettings reads them (invalid for a key that
// is absent) and the file's path for messages.
struct StoredDriverSettings {
    QVariant bus;               // can/bus
    QVariant receiveTimeoutMs;  // can/receiveTimeoutMs
    QVariant bitrate;           // can/bitrate
    std::string file;
};
// What LoadDriverSettings makes of the settings file's values, here given
// instead of read, so their handling can be checked without a file. Reads no
// settings file; the environment variable TQ5_CAN still counts.
DriverSettings DriverSettingsFrom(const std::vector<std::string>& arguments, const StoredDriverSettings& stored);

// The bus choice without the checks of ChooseBus.
BusChoice FindBusChoice(const std::vector<std::string>& arguments);
// From now on TQ5_CAN chooses no bus: the window took another in its CAN Bus
// dialog after the one it named could not be used.
void SetEnvironmentBusAside();
bool EnvironmentBusSetAside();
// Throws std::invalid_argument, naming the choice's source, for a malformed
// bus text or a plugin that is not installed.
void CheckBusChoice(const BusChoice& choice);
// CheckBusChoice, and for a simulated bus its options, as InstallDriver
// would judge them, without making a driver: starts no thread, opens
// nothing, and never waits for a bus (the CAN Bus dialog checks a text as the
// user types it). Throws std::invalid_argument with the message of either.
void ValidateBus(const BusChoice& choice);
// The QtSerialBus plugins installed, sorted; read once per process, as Qt
// reads them.
std::vector<std::string> InstalledPlugins();
// Keeps bus as can/bus in the settings file, for the runs that name none.
void SaveBusSetting(const std::string& bus);

// Registers "Lnk470" with the platform layer over the given bus, and starts
// the trace when settings.trace names a file. For the "sim" bus, the
// receiver model is created here and reachable through WithSimulatedReceiver()
// for tests and the window's demo. A QtSerialBus bus starts its I/O thread.
// Throws std::invalid_argument for a malformed bus text, bad sim options or a
// trace file that cannot be written, std::system_error when the process has
// no descriptor left for the I/O thread.
// A driver installed before is replaced: a thread of its own shuts its bus
// down and joins its thread, so the caller never waits for the old bus (its
// handles still open get interface errors).
void InstallDriver(const DriverSettings& settings);
// Unregisters the driver, shuts its bus down and joins its thread and those
// still ending the drivers it replaced; the caller waits for them.
void UninstallDriver();

// Runs fn with the in-process receiver locked, while a "sim" bus is
// installed (the model lives from InstallDriver to UninstallDriver, so tests
// can set its faults before the link opens); returns false otherwise.
// What keeps the installed driver's interface from working now, for a user:
// the bus, the system's own reason and what to do, e.g. "The CAN interface
// socketcan:vcan9 cannot be used: No such device. ..." While the bus works:
// what its controller said in the last seconds that explains a failure (no
// acknowledgement, error-passive, bus-off, a receive overrun, a full
// transmit queue), each with its usual causes; empty when it said nothing,
// before the bus was first opened, or when no driver is installed.
std::string InterfaceProblem();
// The conditions behind that text, the likeliest cause first.
std::vector<Condition> InterfaceConditions();

bool WithSimulatedReceiver(const std::function<void(sim::Receiver&)>& fn);

// A driver of its own, not registered anywhere: lets a test put two of them
// on one bus. Throws like InstallDriver. Its bus ends with the last
// reference to it, on that thread.
std::shared_ptr<win32::DeviceDriver> CreateDriver(const DriverSettings& settings);

// The QtSerialBus back end needs a QCoreApplication (its I/O thread runs an
// event loop); without one, Initialise fails with kErrCableNotConnected.

}  // namespace candriver
