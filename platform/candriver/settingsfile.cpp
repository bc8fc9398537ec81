/*
 * Opens the user's one INI file and turns its values into text; the path is read from the same
 * QSettings, so the two cannot disagree.
 */
#include "platform/candriver/settingsfile.h"

#include <QtCore/QStringList>

namespace candriver {

QSettings OpenSettingsFile() { return QSettings(QSettings::IniFormat, QSettings::UserScope, "tq5", "tq5config"); }

std::string SettingsFilePath() { return OpenSettingsFile().fileName().toStdString(); }

std::string SettingText(const QVariant& value) {
    if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(',').toStdString();
    return value.toString().toStdString();
}

}  // namespace candriver
