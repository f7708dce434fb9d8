// "Show in folder": the desktop's file manager opens the folder that holds a file, with the
// file selected. On Linux, as the invoking user and without waiting: the file manager's
// org.freedesktop.FileManager1.ShowItems call on the user's session bus (through dbus-send)
// with the file's URI, else `xdg-open` on the folder. The path only ever travels as data (an
// argument, a percent-encoded URI), never inside script or command text.
// Tests install a recording fake (tests/platform/fakes/recording_folder_revealer.h) that keeps
// the paths it was asked to show.
#pragma once

#include "platform/user_process.h"

#include <string>

class FolderRevealer {
 public:
  virtual ~FolderRevealer() = default;
  // Returns as soon as the request is on its way; an error when the file does not exist or
  // nothing could be started.
  virtual StartResult reveal(const std::string& path) = 0;
};

class LinuxFolderRevealer : public FolderRevealer {
 public:
  // extra_env: NAME=VALUE entries added to the helpers' environment; reply_timeout_ms: how
  // long the file manager may take to answer before the folder is opened instead.
  explicit LinuxFolderRevealer(EnvEntries extra_env = {}, int reply_timeout_ms = 3000);
  StartResult reveal(const std::string& path) override;

 private:
  EnvEntries extra_env_;
  int reply_timeout_ms_;
};

// The process-wide revealer (a LinuxFolderRevealer unless a test installed another);
// installing null restores the default. The installed object is not owned.
FolderRevealer& platform_folder_revealer();
void platform_set_folder_revealer(FolderRevealer* revealer);

// "file://" and the absolute path with every byte outside A-Z a-z 0-9 - . _ ~ / percent-encoded.
std::string platform_file_uri(const std::string& absolute_path);
