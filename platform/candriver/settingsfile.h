// The settings file every part of the tool reads: where it lives, and the
// keys of the CAN bus kept in it. QtCore only, so the driver, the window and the tools share it.
#pragma once

#include <QtCore/QSettings>
#include <QtCore/QVariant>

#include <string>

namespace candriver {

// The user's tq5config.ini (IniFormat, user scope, organisation "tq5").
// Never waits: where a FIFO or a device stands at its path, no settings.
QSettings OpenSettingsFile();
// Why the settings file cannot be read, for a message; empty when it can.
std::string SettingsFileProblem();
// Its full path, for messages and --help.
std::string SettingsFilePath();

// A value's text as the user wrote it: QSettings splits a value written
// without quotes at its commas ("sim:base=0xE4, no-idle"), and such a list
// would read as empty. Its parts are joined again.
std::string SettingText(const QVariant& value);

namespace settingskey {
constexpr const char* kBus = "can/bus";
constexpr const char* kBitrate = "can/bitrate";
constexpr const char* kReceiveTimeoutMs = "can/receiveTimeoutMs";
}  // namespace settingskey

}  // namespace candriver
