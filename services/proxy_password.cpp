/*
 * Load and Save address one store entry by kService plus the INI path, so both need the same path
 * text. Load asks the store first, then unscrambles the text its caller passes from the settings,
 * and reports through source which one answered. It writes nothing: a caller that sees
 * Source::OldFile does the move into the store.
 */
#include "services/proxy_password.h"

#include "appcore/utils.h"
#include "appcore/zv_logging.h"
#include "platform/credential_store.h"

namespace ProxyPassword {

// Part of the lookup key of entries already stored: with another text they would no longer be
// found.
const char* const kService = "Proxy/ProxyPassword";

QString Load(const QString& iniPath, const QString& oldScrambled, Source* source) {
  *source = Source::None;
  if (CredentialStore* store = platform_credential_store()) {
    SecretText secret;
    std::string error;
    switch (store->get(kService, iniPath.toStdString(), &secret, &error)) {
      case CredentialResult::Found:
        *source = Source::Store;
        // A found entry ends the search even when its text is empty; the old value is then
        // ignored.
        return QString::fromUtf8(secret.data(), int(secret.size()));
      case CredentialResult::NotFound:
        break;
      case CredentialResult::Failed:
        TSLOG_ERROR("Unable to read the proxy password from %s: %s", store->describe().c_str(), error.c_str());
        break;
    }
  }
  QString old = oldScrambled;
  const QString password = utils::Unscramble(old);
  if (!password.isEmpty()) *source = Source::OldFile;
  return password;
}

bool Save(const QString& iniPath, const QString& password, QString* error) {
  CredentialStore* store = platform_credential_store();
  if (!store) {
    if (password.isEmpty()) return true;  // nothing to keep, and nothing can have been kept
    *error = QStringLiteral("no protected credential store");
    return false;
  }
  std::string why;
  bool done = false;
  if (password.isEmpty()) {
    done = store->remove(kService, iniPath.toStdString(), &why);
  } else {
    QByteArray bytes = password.toUtf8();
    const SecretText secret(bytes.constData(), size_t(bytes.size()));
    // The plain UTF-8 copy is overwritten before the store call, whatever that call returns.
    OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    done = store->set(kService, iniPath.toStdString(), secret, &why);
  }
  if (!done) *error = QString::fromStdString(store->describe() + ": " + why);
  return done;
}

}  // namespace ProxyPassword
