// A desktop proxy setting in memory: read answers the current state (and password), apply
// makes the state current and keeps it in the list of applied states. fail_with makes later
// calls fail. Installed as the process-wide backend for its lifetime.
#pragma once

#include "platform/fakes/fake_failure.h"
#include "platform/system_proxy.h"

#include <mutex>
#include <vector>

class RecordingSystemProxy : public SystemProxy {
 public:
  explicit RecordingSystemProxy(SystemProxyState initial = SystemProxyState()) : current_(std::move(initial)) {
    platform_set_system_proxy(this);
  }
  ~RecordingSystemProxy() override { platform_set_system_proxy(nullptr); }

  bool read(SystemProxyState* state, SecretText* password, std::string* error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_.failing(error)) return false;
    *state = current_;
    if (password) password->assign(password_.data(), password_.size());
    return true;
  }
  bool apply(const SystemProxyState& state, std::string* error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_.failing(error)) return false;
    current_ = state;
    applied_.push_back(state);
    return true;
  }
  std::string describe() const override { return "recording"; }

  // The desktop's setting changes outside the program (a user, another tool).
  void set_current(const SystemProxyState& state, const std::string& password = std::string()) {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = state;
    password_.assign(password.data(), password.size());
  }
  SystemProxyState current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
  }
  std::vector<SystemProxyState> applied() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return applied_;
  }
  void fail_with(const std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_.error = error;
  }

 private:
  mutable std::mutex mutex_;
  SystemProxyState current_;
  SecretText password_;
  std::vector<SystemProxyState> applied_;
  FakeFailure failure_;
};
