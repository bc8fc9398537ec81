#include "app/servicepassword.h"

#include <QCryptographicHash>
#include <QString>

#include "app/settingskeys.h"
#include "platform/candriver/settingsfile.h"

namespace {

// The shipped password, hashed the same way as the setting.
const char* const kShippedHash = "08d0839b9d9ff811:680282981c948b72ce79c49cf2b0754a117cdc90d141d67a35fb1fe638cb2986";

QByteArray HexDigest(const QByteArray& salt, const std::string& password) {
    const QByteArray lower =
        QString::fromUtf8(password.data(), static_cast<qsizetype>(password.size())).toLower().toUtf8();
    return QCryptographicHash::hash(salt + lower, QCryptographicHash::Sha256).toHex();
}

}  // namespace

bool ServicePasswordMatches(const std::string& candidate) {
    const QSettings settings = candriver::OpenSettingsFile();
    const QByteArray stored =
        settings.value(settingskey::kServicePasswordHash, QString::fromLatin1(kShippedHash)).toString().toLatin1();
    const qsizetype colon = stored.indexOf(':');
    if (colon < 0) return false;  // a damaged setting unlocks nothing
    const QByteArray salt = stored.left(colon);
    const QByteArray digest = stored.mid(colon + 1).toLower();
    return HexDigest(salt, candidate) == digest;
}

std::string ServicePasswordHash(const std::string& password, const std::string& salt) {
    const QByteArray saltBytes = QByteArray::fromStdString(salt);
    return salt + ":" + HexDigest(saltBytes, password).toStdString();
}
