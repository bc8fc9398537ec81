// Where a history is kept, as a user names it: a path to an SQLite file, or
// postgresql://user[:password]@host[:port]/db for a PostgreSQL server. Read
// without touching the file or the server.
#pragma once

#include <string>

namespace tq5 {

enum class HistoryKind { Sqlite, Postgres };

struct HistoryPlace {
    HistoryKind kind = HistoryKind::Sqlite;
    std::string shown;  // for messages: the file's absolute path, the address without its password
    std::string key;    // the same for every way of writing one location
    std::string path;   // SQLite
    std::string host, user, password, database;  // PostgreSQL
    int port = 5432;
    std::string error;  // why the location is no location; empty when it is one
};

HistoryPlace ReadHistoryLocation(const std::string& location);

// $XDG_DATA_HOME/tq5/history.sqlite; ~/.local/share/tq5/history.sqlite when unset.
std::string DefaultHistoryLocation();

// The settings file's key that moves the history for every program.
constexpr const char* kHistorySettingKey = "history/database";

// Where a program keeps its history: nowhere with --no-history, else
// --history=PATH, else the setting, else the default. Empty: none.
std::string ChooseHistoryLocation(bool noHistory, const std::string& option, const std::string& setting);
// Where records wait that their location could not take: history-pending.sqlite beside the default.
std::string DefaultPendingLocation();

}  // namespace tq5
