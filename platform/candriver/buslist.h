// The CAN buses this machine offers now, as --can= texts: every installed
// QtSerialBus plugin with the interfaces it sees, and the built-in simulated
// receiver. tq5ctl's "buses" prints it; the window's bus dialog lists it.
#pragma once

#include <string>
#include <vector>

#include "platform/candriver/driver.h"

namespace candriver {

struct BusInterface {
    std::string can;          // "PLUGIN:INTERFACE" or "sim", as --can= takes it
    std::string description;  // the plugin's own words, and what we know besides
    // A form to fill in (a port of one's own), not an interface seen now: a
    // hint to type after, never a bus to take as it stands.
    static constexpr const char* kPortField = "PORT";
    bool Pattern() const { return can.find(":PORT/") != std::string::npos; }
};

struct BusPlugin {
    std::string name;
    std::string error;  // why it sees no interface, when it says
    std::vector<BusInterface> interfaces;
};

struct BusList {
    std::vector<BusPlugin> plugins;  // the installed ones, then "sim"
    bool adapterFound = false;       // an interface that stands for real hardware
};

// Asks every plugin; may take a moment (a plugin may probe its hardware, the
// virtualcan server is looked for on its port). Any thread.
BusList ListBuses();

// The listing as tq5ctl prints it, ending with the bus the arguments choose
// (--can, TQ5_CAN, settings file or default) and whether it can be used.
std::string BusListText(const BusList& list, const std::vector<std::string>& arguments);

// How a user names the source of a bus choice: "--can on the command line",
// "the environment variable TQ5_CAN", "can/bus in FILE", "the default (...)".
std::string BusChoiceSourceText(const BusChoice& choice);
// Why the choice cannot be used (CheckBusChoice's message), or "".
std::string BusChoiceProblem(const BusChoice& choice);

}  // namespace candriver
