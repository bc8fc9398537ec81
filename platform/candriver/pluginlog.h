// Qt's CAN plugins report through Qt's log (a library they could not load, a
// parameter they could not apply), which would reach the user as noise on
// every start. The programs keep those lines instead and show what matters
// of them once, inside their own message.
#pragma once

#include <string>
#include <vector>

namespace candriver {

// From now on, log lines of the qt.canbus categories are kept, not printed.
// Other lines go where they went before. Safe to call more than once.
void KeepPluginMessages();

// The plugin lines kept since the last call, oldest first (the last few only).
std::vector<std::string> TakePluginMessages();

}  // namespace candriver
