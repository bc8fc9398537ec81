// Start-up of the tool: the application object, the CAN driver over the chosen
// bus, the four windows and the message loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Creates the main window and the three dialogs, in that order, each owned by
// the application and reachable through its global pointer.
void CreateApplicationForms();

// Runs once the windows exist, before the message loop, with the arguments
// (without the program name).
using TStartHook = std::function<void(const std::vector<std::string>& arguments)>;

// The program: --help prints the options and --version the program's version,
// each returning 0 without a window; a command line the parser refuses (an
// unknown option, a missing value) returns 1 after saying why on standard
// error with the usage; a --can that cannot be used (malformed, no such
// plugin), a bad --bitrate or a trace file that cannot be written returns 1
// after saying it on standard error and in a box; a bus from TQ5_CAN or the
// settings file that cannot be used opens the window with the CAN Bus
// dialog, which says why; otherwise runs
// until the main window closes and returns 0. With --station=GOLDEN the
// station window runs instead, until it closes; a golden file that cannot be
// used returns 1, said likewise. The command line is parsed once, here; the
// window is handed its /p, /b and --full-layout.
int RunApplication(int argc, char** argv, const TStartHook& afterFormsCreated = {});
