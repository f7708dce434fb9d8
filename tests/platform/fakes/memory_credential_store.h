// A credential store in memory: entries by service and account, wiped when removed or when the
// store goes. fail_with makes every later call fail (to test callers' error paths). Installed
// as the process-wide store for its lifetime.
#pragma once

#include "platform/fakes/fake_failure.h"
#include "platform/credential_store.h"

#include <map>
#include <mutex>
#include <utility>

class MemoryCredentialStore : public CredentialStore {
 public:
  MemoryCredentialStore() { platform_set_credential_store(this); }
  ~MemoryCredentialStore() override { platform_set_credential_store(nullptr); }

  CredentialResult get(const std::string& service, const std::string& account, SecretText* secret,
                       std::string* error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    secret->clear();
    if (failure_.failing(error)) return CredentialResult::Failed;
    auto found = entries_.find({service, account});
    if (found == entries_.end()) return CredentialResult::NotFound;
    secret->assign(found->second.data(), found->second.size());
    return CredentialResult::Found;
  }
  bool set(const std::string& service, const std::string& account, const SecretText& secret,
           std::string* error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_.failing(error)) return false;
    entries_[{service, account}].assign(secret.data(), secret.size());
    return true;
  }
  bool remove(const std::string& service, const std::string& account, std::string* error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_.failing(error)) return false;
    entries_.erase({service, account});
    return true;
  }
  std::string describe() const override { return "memory"; }

  void fail_with(const std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_.error = error;
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, SecretText> entries_;
  FakeFailure failure_;
};
