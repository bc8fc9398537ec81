// Where the program's own files (the help pages) are: beside the program in a
// build tree, or in the installed data folder of a package.
#pragma once

#include <string>

// programFolder ends with '/'. Returns programFolder when it holds the folder
// named `marker`, else the installed data folder (programFolder + "../share/tq5config/")
// when that holds it, else programFolder (so a missing file is reported where
// a user would look first). The result ends with '/'.
std::string ProgramDataFolder(const std::string& programFolder, const std::string& marker);

// The folder of the help pages beside the program, by which ProgramDataFolder
// finds the program's own files.
constexpr const char* kHelpFolder = "TQ5Config.help";
