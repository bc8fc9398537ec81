/*
 * Probes the disk for the marker folder, beside the program before the installed location.
 */
#include "app/datafolder.h"

#include <filesystem>
#include <system_error>

#ifndef TQ5_DATA_FROM_BIN
#define TQ5_DATA_FROM_BIN "../share/tq5config"
#endif

std::string ProgramDataFolder(const std::string& programFolder, const std::string& marker) {
    std::error_code error;
    // With an error_code passed, an unreadable path counts as absent instead of throwing.
    if (std::filesystem::is_directory(programFolder + marker, error)) return programFolder;
    const std::string installed = programFolder + TQ5_DATA_FROM_BIN "/";
    // For example, /usr/bin/../share/tq5config/ becomes /usr/share/tq5config/, keeping the final
    // slash.
    if (std::filesystem::is_directory(installed + marker, error))
        return std::filesystem::path(installed).lexically_normal().string();
    return programFolder;
}
