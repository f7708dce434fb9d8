#include "appcore/secret_text.h"

#include <openssl/crypto.h>

SecretQString::~SecretQString() {
  clear();
}

void SecretQString::set(const QString& text) {
  clear();
  units_.reserve(static_cast<size_t>(text.size()));
  for (QChar c : text) units_.push_back(c.unicode());
}

QString SecretQString::get() const {
  return QString(reinterpret_cast<const QChar*>(units_.data()), static_cast<int>(units_.size()));
}

void SecretQString::clear() {
  if (!units_.empty()) OPENSSL_cleanse(units_.data(), units_.size() * sizeof(char16_t));
  // Release the (wiped) buffer so that no capacity keeps a stale copy after a shrink.
  std::vector<char16_t>().swap(units_);
}

void SecretQString::wipe(QString& text) {
  if (text.isEmpty()) {
    text.clear();
    return;
  }
  QChar* data = text.data();  // detaches: only this copy is overwritten
  OPENSSL_cleanse(data, static_cast<size_t>(text.size()) * sizeof(QChar));
  text.clear();
}
