// Which bus the driver serves, and its settings.
#include <QtCore/QSettings>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "platform/candriver/driver.h"

namespace candriver {

namespace {

constexpr const char* kCanOption = "--can=";
constexpr const char* kDefaultBus = "socketcan:can0";
constexpr const char* kReceiveTimeoutKey = "can/receiveTimeoutMs";

[[noreturn]] void BadBus(const std::string& bus) {
    throw std::invalid_argument("CAN bus '" + bus +
                                "' is not valid: use sim, sim:OPTIONS or PLUGIN:INTERFACE "
                                "(for example socketcan:can0 or virtualcan:tcp://127.0.0.1:35468/can0)");
}

QSettings OpenSettings() { return QSettings(QSettings::IniFormat, QSettings::UserScope, "tq5", "tq5config"); }

}  // namespace

BusSpec ParseBus(const std::string& bus) {
    BusSpec parsed;
    if (bus == "sim" || bus.starts_with("sim:")) {
        parsed.simulated = true;
        if (bus.size() > 4) parsed.options = bus.substr(4);
        return parsed;
    }
    const auto colon = bus.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == bus.size()) BadBus(bus);
    parsed.plugin = bus.substr(0, colon);
    parsed.interface = bus.substr(colon + 1);
    for (const char c : parsed.plugin)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') BadBus(bus);
    return parsed;
}

BusChoice ChooseBus(const std::vector<std::string>& arguments) {
    BusChoice choice;
    for (const auto& argument : arguments)
        if (argument.starts_with(kCanOption)) choice = {argument.substr(std::string(kCanOption).size()), "command line"};
    if (choice.source.empty()) {
        if (const char* env = std::getenv("TQ5_CAN"); env && *env) {
            choice = {env, "TQ5_CAN"};
        } else if (const auto stored = OpenSettings().value("can/bus").toString().toStdString(); !stored.empty()) {
            choice = {stored, "settings"};
        } else {
            choice = {kDefaultBus, "default"};
        }
    }
    try {
        ParseBus(choice.bus);
    } catch (const std::invalid_argument& e) {
        const std::string from = choice.source == "command line" ? "the command line"
                                 : choice.source == "settings"   ? "the settings file"
                                                                 : choice.source;
        throw std::invalid_argument(std::string(e.what()) + "; it came from " + from);
    }
    return choice;
}

DriverSettings LoadDriverSettings(const std::vector<std::string>& arguments) {
    DriverSettings settings;
    settings.bus = ChooseBus(arguments).bus;
    const QSettings stored = OpenSettings();
    bool ok = false;
    if (const QVariant value = stored.value(kReceiveTimeoutKey); value.isValid()) {
        // The protocol's own waits (50 ms before an acknowledgement, 10 ms
        // after each frame) must fit in one receive, or every write fails.
        const int timeout = value.toInt(&ok);
        if (!ok || timeout < kSmallestReceiveTimeoutMs)
            throw std::invalid_argument(std::string("The setting ") + kReceiveTimeoutKey + " is '" +
                                        value.toString().toStdString() + "' in " +
                                        stored.fileName().toStdString() + "; the smallest value is " +
                                        std::to_string(kSmallestReceiveTimeoutMs) + " (milliseconds)");
        settings.receiveTimeout = std::chrono::milliseconds(timeout);
    }
    const int bitrate = stored.value("can/bitrate").toInt(&ok);
    if (ok && bitrate > 0) settings.bitrate = bitrate;
    return settings;
}

}  // namespace candriver
