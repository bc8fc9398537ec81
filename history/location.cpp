#include "history/location.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <cstdlib>
#include <filesystem>

namespace tq5 {

namespace {

namespace fs = std::filesystem;

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// A server's name as a key: names are not case-sensitive, and this machine
// has one loopback by whichever name.
std::string ServerKey(const QString& host) {
    const QString name = host.toLower();
    if (name == QLatin1String("localhost") || name == QLatin1String("::1") || name.startsWith(QLatin1String("127.")))
        return "localhost";
    return name.toStdString();
}

}  // namespace

HistoryPlace ReadHistoryLocation(const std::string& location) {
    HistoryPlace target;
    const std::size_t scheme = location.find("://");
    if (scheme == std::string::npos) {
        target.kind = HistoryKind::Sqlite;
        std::error_code error;
        const fs::path absolute = fs::absolute(location, error);
        target.path = (error ? fs::path(location) : absolute).lexically_normal().string();
        target.shown = target.path;
        const fs::path real = fs::weakly_canonical(target.path, error);
        target.key = error ? target.path : real.string();
        if (location.empty()) target.error = "no file is named";
        return target;
    }
    target.kind = HistoryKind::Postgres;
    const QUrl url(QString::fromStdString(location), QUrl::StrictMode);
    target.shown = url.isValid() ? url.adjusted(QUrl::RemovePassword).toString().toStdString() : location;
    const QString name = url.scheme();
    if (name != QLatin1String("postgresql") && name != QLatin1String("postgres")) {
        target.shown = location;
        target.error = "only a file or a postgresql:// address can hold it";
        return target;
    }
    target.host = url.host().toStdString();
    target.port = url.port(5432);
    target.user = url.userName().toStdString();
    target.password = url.password().toStdString();
    target.database = url.path().mid(1).toStdString();
    target.key = "postgresql://" + target.user + "@" + ServerKey(url.host()) + ":" + std::to_string(target.port) + "/" +
                 target.database;
    if (!url.isValid())
        target.error = "the address is not valid: " + url.errorString().toStdString();
    else if (target.host.empty())
        target.error = "the address names no server";
    else if (target.database.empty() || target.database.find('/') != std::string::npos)
        target.error = "the address names no database (postgresql://user@host:port/database)";
    else if (url.hasQuery() || url.hasFragment())
        target.error = "the address has more than user, server, port and database";
    return target;
}

std::string DefaultHistoryLocation() {
    std::string data = Environment("XDG_DATA_HOME");
    if (data.empty() || data[0] != '/') data = Environment("HOME") + "/.local/share";
    return data + "/tq5/history.sqlite";
}

std::string ChooseHistoryLocation(bool noHistory, const std::string& option, const std::string& setting) {
    if (noHistory) return {};
    if (!option.empty()) return option;
    if (!setting.empty()) return setting;
    return DefaultHistoryLocation();
}

std::string DefaultPendingLocation() {
    const std::string history = DefaultHistoryLocation();
    return history.substr(0, history.rfind('/') + 1) + "history-pending.sqlite";
}

}  // namespace tq5
