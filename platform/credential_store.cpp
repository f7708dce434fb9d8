/*
 * Picks the credential store for the machine and holds the process-wide pointer to one. Opening
 * yields either the sealed file alone or a layered store that puts the Secret Service in front of
 * that file. Opening does not install the result: the caller owns it and passes it to the setter
 * separately.
 */
#include "platform/credential_store.h"

#include <atomic>

namespace {

// The Secret Service first, the sealed file for what was saved while no Secret Service was
// reachable. Saving through the Secret Service drops the file's copy, so a secret lives in one
// place only.
class LayeredCredentialStore : public CredentialStore {
 public:
  LayeredCredentialStore(std::unique_ptr<CredentialStore> primary, std::unique_ptr<CredentialStore> fallback)
      : primary_(std::move(primary)), fallback_(std::move(fallback)) {}

  CredentialResult get(const std::string& service, const std::string& account, SecretText* secret,
                       std::string* error) override {
    const CredentialResult result = primary_->get(service, account, secret, error);
    // Only NotFound moves on to the fallback. A Failed primary is returned as it is, so an older
    // value in the file is not passed off as the current one.
    if (result != CredentialResult::NotFound) return result;
    return fallback_->get(service, account, secret, error);
  }

  bool set(const std::string& service, const std::string& account, const SecretText& secret,
           std::string* error) override {
    // The primary must accept the secret before the fallback's copy goes; in the other order a
    // failed save could lose the only copy.
    if (!primary_->set(service, account, secret, error)) return false;
    std::string ignored;
    // The outcome does not affect the result, since the secret is already saved; get asks the
    // primary first, so a leftover copy stays hidden behind it.
    fallback_->remove(service, account, &ignored);
    return true;
  }

  bool remove(const std::string& service, const std::string& account, std::string* error) override {
    const bool first = primary_->remove(service, account, error);
    std::string second_error;
    // Runs even when the primary failed, so that one failing store does not keep the entry alive
    // in the other. If both fail, the caller sees the primary's error.
    const bool second = fallback_->remove(service, account, &second_error);
    if (first && !second && error) *error = second_error;
    return first && second;
  }

  std::string describe() const override { return primary_->describe() + ", then " + fallback_->describe(); }

 private:
  std::unique_ptr<CredentialStore> primary_;
  std::unique_ptr<CredentialStore> fallback_;
};

std::atomic<CredentialStore*> g_store{nullptr};

}  // namespace

std::unique_ptr<CredentialStore> platform_open_credential_store(const CredentialStoreOptions& options) {
  const std::string dir = options.app_dir.empty() ? std::string(".") : options.app_dir;
  auto file = std::make_unique<SealedFileCredentialStore>(dir + "/" + options.file_name,
                                                          dir + "/" + options.key_file_name);
  // The setting is tested first, so with the Secret Service turned off the bus is not probed and
  // no timeout is spent.
  if (!options.use_secret_service || !platform_secret_service_reachable(options.probe_timeout_ms))
    return file;
  return std::make_unique<LayeredCredentialStore>(
      std::make_unique<SecretServiceCredentialStore>(options.schema_name), std::move(file));
}

CredentialStore* platform_credential_store() { return g_store.load(); }

// The previous store is not deleted here; whoever installed it still owns it and must keep it
// alive while callers may use it.
void platform_set_credential_store(CredentialStore* store) { g_store.store(store); }
