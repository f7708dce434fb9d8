// A launcher that starts nothing: it keeps every request and answers started (or the error it
// was given). Installed as the process-wide launcher for its lifetime.
#pragma once

#include "platform/user_launcher.h"

#include <mutex>
#include <vector>

class RecordingUserLauncher : public UserLauncher {
 public:
  RecordingUserLauncher() { platform_set_user_launcher(this); }
  ~RecordingUserLauncher() override { platform_set_user_launcher(nullptr); }

  StartResult start(const LaunchRequest& request) override {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    StartResult result;
    result.started = error_.empty();
    result.error = error_;
    return result;
  }

  // Later starts fail with this reason (empty: they succeed again).
  void fail_with(const std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = error;
  }
  std::vector<LaunchRequest> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LaunchRequest> requests_;
  std::string error_;
};
