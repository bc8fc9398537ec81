// Where the program's own files (the help pages) are: beside the program in a
// build tree, or in the installed data folder of a package.
#pragma once

#include <string>

// programFolder ends with '/'. Returns programFolder when it holds the folder
// named `marker`, else the installed data folder (programFolder + "../share/tq5config/")
// when that holds it, else programFolder (so a missing file is reported where
// a user would look first). The result ends with '/'.
std::string ProgramDataFolder(const std::string& programFolder, const std::string& marker);

// The folder of the calibration results file, ending with '/': the setting
// calibration/resultsFolder when given; else the program's folder when the
// program runs from where it was built and may write there; else (installed,
// or a folder the user may not write) the documents folder, or home when the
// user has none.
std::string CalibrationResultsFolder(const std::string& setting, const std::string& programFolder,
                                     const std::string& documentsFolder, const std::string& homeFolder);
