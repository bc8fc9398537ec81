// The service password: a setting that holds "salt:hex SHA-256(salt + the
// password in lower case)", never the password itself. Without the setting
// the shipped password applies.
#pragma once

#include <string>

// Whether candidate is the service password, case ignored.
bool ServicePasswordMatches(const std::string& candidate);

// The setting's value for a password (for whoever changes it); salt is any text
// without ':'.
std::string ServicePasswordHash(const std::string& password, const std::string& salt);
