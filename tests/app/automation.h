// The end-to-end tests' script for the tool, built only into the test program
// tq5config_scripted (the shipped tq5config has no such option):
// --send-config=SETTING makes the tool, once connected, choose SETTING in its
// controls as a user would, press Send Config and quit, saying on stdout what
// it showed:
//
//   $ tq5config_scripted --can=virtualcan:tcp://127.0.0.1:35468/can0 --send-config=14:31
//   box: Configuration sent OK.
//   status: Configuration sent OK
//
// SETTING is "can", "MODE:any" or "MODE:ID" with MODE 0 to 15 or "any".
#pragma once

#include <optional>
#include <string>
#include <vector>

struct TSendConfigScript {
    bool useCan = false;
    int modeItem = -1;  // ModeCombo item: 0 to 15, 16 for any mode
    std::string id;     // empty: Any ID
};

// The script of a "--send-config=" argument; nullopt without one. A malformed
// setting throws std::invalid_argument.
std::optional<TSendConfigScript> ParseSendConfigOption(const std::vector<std::string>& arguments);

// With the option among the arguments: answers every message box with OK
// (printing it) and runs the script once the connection cycle has read the
// configuration; gives up after 60 s without a receiver. Call after the
// windows exist. Returns whether the option was given; a bad setting throws
// std::invalid_argument, whose box is answered like the others.
bool StartAutomation(const std::vector<std::string>& arguments);
