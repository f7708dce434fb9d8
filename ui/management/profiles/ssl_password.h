// Certificate passwords of the SSL settings, kept in the protected credential store under the
// SSL settings name, never in the INI file. A clear "Password" that older files carry is still
// read when the store holds nothing for that name.
#pragma once

#include <QString>

namespace SslPassword {

// The stored password, else oldClear.
QString Load(const QString& sslName, const QString& oldClear);
// Keeps (or, for an empty password, forgets) the password. False with the reason in error.
bool Save(const QString& sslName, const QString& password, QString& error);
void Remove(const QString& sslName);

}  // namespace SslPassword
