/*
 * Gathers the buses a user can pick and renders them as text. ListBuses looks for running
 * virtualcan servers, asks each installed plugin for its devices and adds the simulated receiver
 * last; BusListText prints such a list and ends with the bus the arguments choose. That last part
 * relies on FindBusChoice and CheckBusChoice, so the listing and the driver agree on which bus is
 * meant and whether it is accepted. Qt's plugin calls are made under CanBusMutex, which other
 * threads creating devices take as well.
 */
#include "platform/candriver/buslist.h"

#include "platform/candriver/interfacestate.h"
#include "platform/candriver/settingsfile.h"

#include <QtSerialBus/QCanBus>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "platform/candriver/qtbus.h"
#include "platform/candriver/virtualcanservers.h"

namespace candriver {

namespace {

// The port a virtualcan interface without tcp://... uses.
constexpr std::uint16_t kVirtualCanDefaultPort = 35468;

// format must hold exactly three %s conversions, as each call passes three strings. A line longer
// than 1023 characters is cut there, since snprintf keeps to the buffer.
std::string Line(const char* format, const std::string& a, const std::string& b, const std::string& c) {
    char line[1024];
    std::snprintf(line, sizeof line, format, a.c_str(), b.c_str(), c.c_str());
    return line;
}

}  // namespace

BusList ListBuses() {
    BusList list;
    // Looked up once, before the loop, as the result serves both the default-port remark and the
    // extra virtualcan entries.
    const std::vector<std::uint16_t> servers = FindVirtualCanServers();
    const bool defaultServer = std::find(servers.begin(), servers.end(), kVirtualCanDefaultPort) != servers.end();
    for (const std::string& name : InstalledPlugins()) {
        BusPlugin plugin{name, "", {}};
        QString error;
        QList<QCanBusDeviceInfo> devices;
        {
            // The lock covers only the call into Qt; the descriptions are put together after it is
            // released, so device creation elsewhere waits no longer than needed.
            std::lock_guard lock(CanBusMutex());
            devices = QCanBus::instance()->availableDevices(QString::fromStdString(name), &error);
        }
        for (const auto& device : devices) {
            std::string about = device.description().toStdString();
            if (name == "virtualcan") {
                about += defaultServer ? " (server on 127.0.0.1:35468 running)"
                                       : " (no server on 127.0.0.1:35468 yet: the first program hosts it)";
            } else if (name == "socketcan") {
                // A real controller says how it is: error-passive or bus-off shows here first.
                if (const auto state = ReadCanControllerState(device.name().toStdString())) {
                    // The state goes behind the plugin's description, with a space only when there
                    // is one. Without a readable state the description stays as it is.
                    if (!about.empty()) about += ' ';
                    about += '(';
                    about += CanControllerStateText(*state);
                    about += ')';
                }
                list.adapterFound = true;
            } else if (name == "tinycan") {
                // Its plugin names its channels whether or not an adapter is attached.
                about += "(listed whether or not an adapter is attached)";
            } else {
                // Any plugin not named above counts as hardware once it lists a device. virtualcan
                // and tinycan do not set the flag, because they list interfaces with no adapter
                // present.
                list.adapterFound = true;
            }
            plugin.interfaces.push_back({name + ":" + device.name().toStdString(), about});
        }
        plugin.error = error.toStdString();
        if (name == "virtualcan") {
            // A server on a port of its own (tq5sim's, a test's) is a bus as it stands.
            for (const std::uint16_t port : servers) {
                // The plugin's own devices already stand for the default port, so listing its
                // server here would show the same bus twice.
                if (port == kVirtualCanDefaultPort) continue;
                const std::string address = "127.0.0.1:" + std::to_string(port);
                plugin.interfaces.push_back(
                    {"virtualcan:tcp://" + address + "/can0", "a virtual bus whose server runs on " + address});
            }
            // The literal ":PORT/" is what BusInterface::Pattern() looks for; change the two
            // together, or this hint would be taken for a real interface.
            plugin.interfaces.push_back(
                {"virtualcan:tcp://127.0.0.1:PORT/can0", "a virtual bus on a port of its own (type a port for PORT)"});
        }
        list.plugins.push_back(plugin);
    }
    list.plugins.push_back({"sim", "", {{"sim", "the built-in simulated receiver, inside the program"}}});
    return list;
}

std::string BusChoiceSourceText(const BusChoice& choice) {
    switch (choice.source) {
    case BusSource::CommandLine: return "--can on the command line";
    case BusSource::Environment: return "the environment variable TQ5_CAN";
    case BusSource::Settings: return "can/bus in " + SettingsFilePath();
    case BusSource::BusDialog: return "the CAN Bus dialog";
    case BusSource::Default: break;
    }
    return "the default (no --can, no TQ5_CAN, no can/bus in " + SettingsFilePath() + ")";
}

// Turns the exception into text for callers that show the problem and carry on. Other exception
// types pass through.
std::string BusChoiceProblem(const BusChoice& choice) {
    try {
        CheckBusChoice(choice);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return {};
}

std::string BusListText(const BusList& list, const std::vector<std::string>& arguments) {
    std::string text = "CAN plugins and the interfaces they see now, as --can= texts:\n";
    for (const BusPlugin& plugin : list.plugins) {
        // Patterns do not count as interfaces seen. A virtualcan plugin with nothing but its PORT
        // hint still gets the "no interface found" line, and the hint follows with its name column
        // left blank.
        const bool listed = std::any_of(plugin.interfaces.begin(), plugin.interfaces.end(),
                                        [](const BusInterface& i) { return !i.Pattern(); });
        if (!listed)
            text +=
                Line("  %-11s no interface found%s%s\n", plugin.name, plugin.error.empty() ? "" : ": ", plugin.error);
        for (const BusInterface& i : plugin.interfaces)
            text += Line("  %-11s %-30s %s\n", i.Pattern() ? "" : plugin.name, "--can=" + i.can, i.description);
    }
    if (!list.adapterFound)
        text += "No CAN adapter found: plug one in; a SocketCAN interface must also be up (see ip link).\n";

    // Only the arguments are passed in; the environment and the settings file are consulted now,
    // so the answer may differ between two calls.
    const BusChoice choice = FindBusChoice(arguments);
    text += "\nThe bus now: --can=" + choice.bus + ", from " + BusChoiceSourceText(choice) + "\n";
    // A choice that fails the check is still printed above, with the reason added here, so the
    // user can see what was chosen and why it is refused.
    if (const std::string problem = BusChoiceProblem(choice); !problem.empty())
        text += "It cannot be used: " + problem + "\n";
    return text;
}

}  // namespace candriver
