// The application proxy's password in the protected credential store
// (platform/credential_store.h, the process-wide store), one entry per settings file: the
// INI file keeps no password. Older files kept it scrambled in "ProxyPassword"; such a value is
// still read, and moved into the store once read.
#pragma once

#include <QString>

namespace ProxyPassword {

// The store's service name of the entry; its account is the INI file's path.
extern const char* const kService;

enum class Source { Store, OldFile, None };

// The password for the INI file: the store's entry, else the unscrambled old value (trimmed
// first). A store that cannot be read is logged and the old value used.
QString Load(const QString& iniPath, const QString& oldScrambled, Source* source);

// Keeps the password (an empty one removes the entry). False with the reason when there is no
// store or it refused.
bool Save(const QString& iniPath, const QString& password, QString* error);

}  // namespace ProxyPassword
