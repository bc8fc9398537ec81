// The CAN buses this machine offers now, as --can= texts: every installed
// QtSerialBus plugin with the interfaces it sees, and the built-in simulated
// receiver. tq5ctl's "buses" prints it; the window's bus dialog lists it.
#pragma once

#include <string>
#include <vector>

#include "platform/candriver/driver.h"

namespace candriver {

struct BusListEntry {
    std::string plugin;
    std::string bus;    // "PLUGIN:INTERFACE" or "sim"; empty for a plugin that sees no interface
    std::string about;  // the plugin's description of it, or why it sees none
    bool pattern = false;  // a form to fill in (a port of one's own), not an interface seen now
};

struct BusList {
    std::vector<BusListEntry> entries;
    bool adapterFound = false;  // an interface that stands for real hardware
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

}  // namespace candriver
