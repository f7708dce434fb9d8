// A launcher that starts nothing: it keeps every request and answers started (or the error it
// was given). Installed as the process-wide launcher for its lifetime.
#pragma once

#include "platform/fakes/fake_failure.h"
#include "platform/user_launcher.h"

class RecordingUserLauncher : public UserLauncher, public RecordedStarts<LaunchRequest> {
 public:
  RecordingUserLauncher() { platform_set_user_launcher(this); }
  ~RecordingUserLauncher() override { platform_set_user_launcher(nullptr); }

  StartResult start(const LaunchRequest& request) override { return record(request); }
  std::vector<LaunchRequest> requests() const { return recorded(); }
};
