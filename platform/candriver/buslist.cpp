#include "platform/candriver/buslist.h"

#include <QtNetwork/QTcpSocket>
#include <QtSerialBus/QCanBus>

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "platform/candriver/qtbus.h"

namespace candriver {

namespace {

// The port a virtualcan interface without tcp://... uses.
constexpr quint16 kVirtualCanDefaultPort = 35468;
constexpr int kServerLookMs = 500;

bool VirtualCanServerRunning() {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), kVirtualCanDefaultPort);
    return socket.waitForConnected(kServerLookMs);
}

std::string Column(const std::string& plugin, const std::string& text, const std::string& about) {
    char line[512];
    std::snprintf(line, sizeof line, "  %-11s %-30s %s\n", plugin.c_str(), text.c_str(), about.c_str());
    return line;
}

}  // namespace

BusList ListBuses() {
    BusList list;
    for (const std::string& plugin : InstalledPlugins()) {
        QString error;
        QList<QCanBusDeviceInfo> devices;
        {
            std::lock_guard lock(CanBusMutex());
            devices = QCanBus::instance()->availableDevices(QString::fromStdString(plugin), &error);
        }
        if (devices.isEmpty()) {
            list.entries.push_back({plugin, "", "no interface found" + (error.isEmpty() ? "" : ": " + error.toStdString())});
            continue;
        }
        for (const auto& device : devices) {
            std::string about = device.description().toStdString();
            if (plugin == "virtualcan") {
                about += VirtualCanServerRunning() ? " (server on 127.0.0.1:35468 running)"
                                                   : " (no server on 127.0.0.1:35468 yet: the first program hosts it)";
            } else if (plugin == "tinycan") {
                // Its plugin names its channels whether or not an adapter is attached.
                about += "(listed whether or not an adapter is attached)";
            } else {
                list.adapterFound = true;
            }
            list.entries.push_back({plugin, plugin + ":" + device.name().toStdString(), about});
        }
        if (plugin == "virtualcan")
            list.entries.push_back(
                {plugin, "virtualcan:tcp://127.0.0.1:PORT/can0", "a virtual bus on a port of its own", true});
    }
    list.entries.push_back({"sim", "sim", "the built-in simulated receiver, inside the program"});
    return list;
}

std::string BusChoiceSourceText(const BusChoice& choice) {
    if (choice.source == "command line") return "--can on the command line";
    if (choice.source == "TQ5_CAN") return "the environment variable TQ5_CAN";
    if (choice.source == "settings") return "can/bus in " + SettingsFilePath();
    return "the default (no --can, no TQ5_CAN, no can/bus in " + SettingsFilePath() + ")";
}

std::string BusListText(const BusList& list, const std::vector<std::string>& arguments) {
    std::string text = "CAN plugins and the interfaces they see now, as --can= texts:\n";
    for (const BusListEntry& entry : list.entries) {
        if (entry.bus.empty()) {
            char line[512];
            std::snprintf(line, sizeof line, "  %-11s %s\n", entry.plugin.c_str(), entry.about.c_str());
            text += line;
        } else {
            text += Column(entry.pattern ? "" : entry.plugin, "--can=" + entry.bus, entry.about);
        }
    }
    if (!list.adapterFound)
        text += "No CAN adapter found: plug one in; a SocketCAN interface must also be up (see ip link).\n";

    const BusChoice choice = FindBusChoice(arguments);
    text += "\nThe bus now: --can=" + choice.bus + ", from " + BusChoiceSourceText(choice) + "\n";
    try {
        CheckBusChoice(choice);
    } catch (const std::invalid_argument& e) {
        text += std::string("It cannot be used: ") + e.what() + "\n";
    }
    return text;
}

}  // namespace candriver
