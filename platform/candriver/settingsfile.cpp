#include "platform/candriver/settingsfile.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStringList>

#include <sys/stat.h>

namespace candriver {

namespace {

QSettings UsersFile() { return QSettings(QSettings::IniFormat, QSettings::UserScope, "tq5", "tq5config"); }

// What stands at the settings file's path when it is something QSettings
// would wait on or read without end (a FIFO, a device); nullptr for a file,
// a folder (which reads as empty at once) or nothing.
const char* Unreadable(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) return nullptr;
    if (S_ISFIFO(status.st_mode)) return "a FIFO (named pipe)";
    if (S_ISCHR(status.st_mode)) return "a character device";
    if (S_ISBLK(status.st_mode)) return "a block device";
    if (S_ISSOCK(status.st_mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

QSettings OpenSettingsFile() {
    const std::string path = SettingsFilePath();
    if (!Unreadable(path)) return UsersFile();
    // Nothing can be made under a FIFO or a device: the settings read as none
    // and a write fails, while the file itself is never opened.
    return QSettings(QFile::decodeName(path.c_str()) + QStringLiteral("/tq5config.ini"), QSettings::IniFormat);
}

std::string SettingsFilePath() {
    // Named without opening it: QSettings reads its file as it is made. A
    // name of the same folder that no file has gives the folder.
    const QString beside = QSettings(QSettings::IniFormat, QSettings::UserScope, "tq5", "tq5config-folder").fileName();
    return (QFileInfo(beside).path() + QStringLiteral("/tq5config.ini")).toStdString();
}

std::string SettingsFileProblem() {
    const std::string path = SettingsFilePath();
    const char* what = Unreadable(path);
    if (!what) return {};
    return "The settings file " + path + " is " + what +
           ", not a file of settings; nothing was read from it. Move it away, and the defaults are used.";
}

std::string SettingText(const QVariant& value) {
    if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(',').toStdString();
    return value.toString().toStdString();
}

}  // namespace candriver
