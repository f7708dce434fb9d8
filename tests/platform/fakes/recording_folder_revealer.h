// A "show in folder" that shows nothing: it keeps the paths it was asked for and answers
// started (or the error it was given). Installed as the process-wide revealer for its lifetime.
#pragma once

#include "platform/fakes/fake_failure.h"
#include "platform/folder_reveal.h"

class RecordingFolderRevealer : public FolderRevealer, public RecordedStarts<std::string> {
 public:
  RecordingFolderRevealer() { platform_set_folder_revealer(this); }
  ~RecordingFolderRevealer() override { platform_set_folder_revealer(nullptr); }

  StartResult reveal(const std::string& path) override { return record(path); }
  std::vector<std::string> paths() const { return recorded(); }
};
