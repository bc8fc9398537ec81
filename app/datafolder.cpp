#include "app/datafolder.h"

#include <filesystem>
#include <system_error>

#include <unistd.h>

#ifndef TQ5_DATA_FROM_BIN
#define TQ5_DATA_FROM_BIN "../share/tq5config"
#endif

std::string ProgramDataFolder(const std::string& programFolder, const std::string& marker) {
    std::error_code error;
    if (std::filesystem::is_directory(programFolder + marker, error)) return programFolder;
    const std::string installed = programFolder + TQ5_DATA_FROM_BIN "/";
    if (std::filesystem::is_directory(installed + marker, error))
        return std::filesystem::path(installed).lexically_normal().string();
    return programFolder;
}

namespace {

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

std::string CalibrationResultsFolder(const std::string& setting, const std::string& programFolder,
                                     const std::string& documentsFolder, const std::string& homeFolder) {
    if (!setting.empty()) return WithSlash(setting);
    const bool installed = ProgramDataFolder(programFolder, "TQ5Config.help") != programFolder;
    if (!installed && ::access(programFolder.c_str(), W_OK) == 0) return programFolder;
    std::error_code error;
    if (!documentsFolder.empty() && std::filesystem::is_directory(documentsFolder, error))
        return WithSlash(documentsFolder);
    return WithSlash(homeFolder);
}
