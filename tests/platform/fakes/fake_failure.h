// The failure a fake was told to answer with (none while empty), and the start requests a
// recording fake keeps.
#pragma once

#include "platform/user_process.h"

#include <mutex>
#include <string>
#include <vector>

struct FakeFailure {
  std::string error;
  // True (with the reason in *out) when the fake is to fail.
  bool failing(std::string* out) const {
    if (error.empty()) return false;
    if (out) *out = error;
    return true;
  }
};

// Keeps what a fake was asked to start and answers started, or the failure it was given.
template <class Request>
class RecordedStarts {
 public:
  StartResult record(const Request& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    StartResult result;
    result.started = !failure_.failing(&result.error);
    return result;
  }
  // Later starts fail with this reason (empty: they succeed again).
  void fail_with(const std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_.error = error;
  }
  std::vector<Request> recorded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  FakeFailure failure_;
};
