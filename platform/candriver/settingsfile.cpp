#include "platform/candriver/settingsfile.h"

namespace candriver {

QSettings OpenSettingsFile() { return QSettings(QSettings::IniFormat, QSettings::UserScope, "tq5", "tq5config"); }

std::string SettingsFilePath() { return OpenSettingsFile().fileName().toStdString(); }

}  // namespace candriver
