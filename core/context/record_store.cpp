// Host record store helpers.
#include "core/context/record_store.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "base/crypto/protected_text.h"
#include "base/crypto/storage_keys.h"
#include "base/pellar/core_log.h"

core_secret_t::~core_secret_t() { wipe(); }

void core_secret_t::wipe() {
  if (!value.empty()) OPENSSL_cleanse(&value[0], value.size());
  value.clear();
}

std::string core_record_name(const char* p1, const char* p2, const char* p3, const char* p4, const char* p5) {
  // The parts are concatenated with nothing between them, and a NULL ends the list: a part that
  // is missing (a user not known yet) would let the later parts fall away or move up, and the
  // record of one user, or of one family, would take another's name. Such a name is refused:
  // every reader and writer skips a record without a name.
  const char* const parts[] = {p1, p2, p3, p4, p5};
  int last = -1;
  for (int i = 0; i < 5; ++i) {
    if (parts[i] && *parts[i]) last = i;
  }
  for (int i = 0; i < last; ++i) {
    if (!parts[i] || !*parts[i]) {
      core_log(CORE_LOG_DEBUG, "Record name refused: part %d of %d is missing", i + 1, last + 1);
      return std::string();
    }
  }
  char* name = nullptr;
  int len = 0;
  Generate_Storage_Key(&name, &len, p1, p2, p3, p4, p5, static_cast<const char*>(nullptr));
  std::string out = name ? name : "";
  std::free(name);
  return out;
}

bool core_record_fetch(const core_store_ref_t& ref, const std::string& name, int storage_class, core_secret_t* out) {
  out->wipe();
  if (!ref.fetch || name.empty()) return false;
  core_ctx_assert_unlocked();
  char* text = nullptr;
  const int rc = ref.fetch(ref.app_ctx, name.c_str(), &text, storage_class);
  (void)rc;  // an empty text is "not found" whatever the answer
  if (!text) return false;
  const size_t n = std::strlen(text);
  if (n > 0) out->value.assign(text, n);
  OPENSSL_cleanse(text, n);
  std::free(text);
  return !out->value.empty();
}

int core_record_store(const core_store_ref_t& ref, const std::string& name, const char* value, int storage_class) {
  if (!ref.store || name.empty() || !value) return -1;
  core_ctx_assert_unlocked();
  return ref.store(ref.app_ctx, name.c_str(), value, storage_class);
}

void core_record_clear(const core_store_ref_t& ref, const std::string& name) {
  if (!ref.clear || name.empty()) return;
  core_ctx_assert_unlocked();
  ref.clear(ref.app_ctx, name.c_str());
}

int core_record_fetch_protected(const core_store_ref_t& ref, const std::string& name, int storage_class,
                                core_secret_t* plain) {
  plain->wipe();
  core_secret_t stored;
  if (!core_record_fetch(ref, name, storage_class, &stored)) return CORE_RECORD_NOT_FOUND;
  char* text = nullptr;
  const int rc = intern_decrypt_secret_data(stored.c_str(), &text, nullptr);
  if (rc != 0) return rc;
  plain->value = text;
  core_free_secret(&text);
  return 0;
}

int core_record_store_protected(const core_store_ref_t& ref, const std::string& name, const char* plain,
                                int storage_class) {
  if (!ref.store || name.empty()) return -1;
  char* protected_text = nullptr;
  const int rc = intern_encrypt_secret_data(plain, &protected_text);
  if (rc != 0) return rc;
  const int stored = core_record_store(ref, name, protected_text, storage_class);
  std::free(protected_text);
  return stored;
}
