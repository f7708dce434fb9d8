// The protected credential store: secrets (certificate and proxy passwords) kept by service and
// account, never in the settings file. On Linux:
// - the desktop's Secret Service through libsecret, when this process reaches one on its
//   session bus (a root process does not reach the user's bus, so it uses the file below);
// - otherwise a file in the application directory (0600) whose values are sealed with
//   AES-256-GCM under a random key kept in a file of its own (0600); each value is bound to its
//   service and account, so values cannot be swapped between entries.
// With both, a secret saved in the file while no Secret Service was reachable is still found,
// and saving through the Secret Service removes the file's copy.
// Secrets come back in SecretText, which wipes them when done. Tests use the in-memory fake of
// tests/platform/fakes/memory_credential_store.h, which keeps entries in a map and can be told
// to fail.
#pragma once

#include "platform/secret_text.h"

#include <memory>
#include <mutex>
#include <string>

enum class CredentialResult { Found, NotFound, Failed };

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Failed (with a reason in *error) when the store cannot be read or the value cannot be
  // opened; NotFound leaves *secret empty.
  virtual CredentialResult get(const std::string& service, const std::string& account,
                               SecretText* secret, std::string* error) = 0;
  // Adds or replaces the entry.
  virtual bool set(const std::string& service, const std::string& account, const SecretText& secret,
                   std::string* error) = 0;
  // True also when there was no such entry.
  virtual bool remove(const std::string& service, const std::string& account, std::string* error) = 0;
  // For logs: which store this is ("secret service", "sealed file <path>").
  virtual std::string describe() const = 0;
};

struct CredentialStoreOptions {
  std::string app_dir;                                  // where the sealed file and its key live
  std::string file_name = "credentials.sealed";         // the sealed values
  std::string key_file_name = "credentials.key";        // their key
  std::string schema_name = "org.qora.client.Credential";  // the Secret Service's item schema
  bool use_secret_service = true;                       // false: the sealed file only
  int probe_timeout_ms = 2000;                          // longest wait for the session bus
};

// Values sealed in a file (see above). Nothing is created until the first set. A key file that
// is missing while sealed values exist is made anew; those values then fail to open.
class SealedFileCredentialStore : public CredentialStore {
 public:
  SealedFileCredentialStore(std::string store_path, std::string key_path);
  CredentialResult get(const std::string& service, const std::string& account, SecretText* secret,
                       std::string* error) override;
  bool set(const std::string& service, const std::string& account, const SecretText& secret,
           std::string* error) override;
  bool remove(const std::string& service, const std::string& account, std::string* error) override;
  std::string describe() const override;

 private:
  std::string store_path_;
  std::string key_path_;
  std::mutex mutex_;
};

// The Secret Service through libsecret (items of the given schema, attributes "service" and
// "account"; stored in the default collection). Values are text: one holding a NUL byte is
// refused.
class SecretServiceCredentialStore : public CredentialStore {
 public:
  explicit SecretServiceCredentialStore(std::string schema_name);
  ~SecretServiceCredentialStore() override;
  CredentialResult get(const std::string& service, const std::string& account, SecretText* secret,
                       std::string* error) override;
  bool set(const std::string& service, const std::string& account, const SecretText& secret,
           std::string* error) override;
  bool remove(const std::string& service, const std::string& account, std::string* error) override;
  std::string describe() const override;

 private:
  struct Schema;
  std::string schema_name_;
  std::unique_ptr<Schema> schema_;
};

// True when this process's session bus (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus;
// never a newly launched bus) answers within timeout_ms and has or can start a Secret Service.
bool platform_secret_service_reachable(int timeout_ms);

// The store for this machine, chosen as described at the top.
std::unique_ptr<CredentialStore> platform_open_credential_store(const CredentialStoreOptions& options);

// The process-wide store: the one installed last (the application installs the store it
// opened at start, tests a fake); null before any. Not owned.
CredentialStore* platform_credential_store();
void platform_set_credential_store(CredentialStore* store);
