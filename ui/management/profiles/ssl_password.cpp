/*
 * Reads, writes and deletes certificate passwords in the platform's credential store, each entry
 * addressed by kSslPasswordService plus the SSL settings name. The store pointer is fetched anew
 * in each call and may be null, which each function handles in its own way.
 */
#include "ui/management/profiles/ssl_password.h"

#include "appcore/zv_logging.h"
#include "platform/credential_store.h"
#include "ui/management/profiles/connection_profile_mgr.h"

#include <openssl/crypto.h>

namespace SslPassword {

// A read failure is logged and then treated like a missing entry: the caller gets oldClear and
// cannot tell the two apart.
QString Load(const QString& sslName, const QString& oldClear) {
  if (CredentialStore* store = platform_credential_store()) {
    SecretText secret;
    std::string error;
    switch (store->get(ConnectionProfileMgr::kSslPasswordService, sslName.toStdString(), &secret, &error)) {
      case CredentialResult::Found:
        return QString::fromUtf8(secret.data(), int(secret.size()));
      case CredentialResult::NotFound:
        break;
      case CredentialResult::Failed:
        TSLOG_ERROR("Unable to read the certificate password of %s from %s: %s", sslName.toUtf8().constData(),
                    store->describe().c_str(), error.c_str());
        break;
    }
  }
  return oldClear;
}

bool Save(const QString& sslName, const QString& password, QString& error) {
  CredentialStore* store = platform_credential_store();
  if (!store) {
    // Without a store there is nothing to forget, so clearing a password counts as success.
    if (password.isEmpty()) return true;
    error = QStringLiteral("no protected credential store");
    return false;
  }
  std::string why;
  bool done = false;
  if (password.isEmpty()) {
    done = store->remove(ConnectionProfileMgr::kSslPasswordService, sslName.toStdString(), &why);
  } else {
    QByteArray bytes = password.toUtf8();
    const SecretText secret(bytes.constData(), size_t(bytes.size()));
    // Wipes the UTF-8 bytes as soon as the secret is built from them. OPENSSL_cleanse is used
    // because a compiler may drop a plain memset on a buffer that is not read again.
    OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    done = store->set(ConnectionProfileMgr::kSslPasswordService, sslName.toStdString(), secret, &why);
  }
  if (!done) error = QString::fromStdString(store->describe() + ": " + why);
  return done;
}

void Remove(const QString& sslName) {
  if (CredentialStore* store = platform_credential_store()) {
    std::string why;
    // A failure is only logged; the caller is not told.
    if (!store->remove(ConnectionProfileMgr::kSslPasswordService, sslName.toStdString(), &why)) {
      TSLOG_WARN("Unable to remove the certificate password of %s: %s", sslName.toUtf8().constData(), why.c_str());
    }
  }
}

}  // namespace SslPassword
