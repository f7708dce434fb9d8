// A "show in folder" that shows nothing: it keeps the paths it was asked for and answers
// started (or the error it was given). Installed as the process-wide revealer for its lifetime.
#pragma once

#include "platform/folder_reveal.h"

#include <mutex>
#include <vector>

class RecordingFolderRevealer : public FolderRevealer {
 public:
  RecordingFolderRevealer() { platform_set_folder_revealer(this); }
  ~RecordingFolderRevealer() override { platform_set_folder_revealer(nullptr); }

  StartResult reveal(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    paths_.push_back(path);
    StartResult result;
    result.started = error_.empty();
    result.error = error_;
    return result;
  }

  void fail_with(const std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = error;
  }
  std::vector<std::string> paths() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  std::string error_;
};
