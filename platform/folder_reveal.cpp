/*
 * Turns a path into two alternative helper commands, one that asks the file manager to select the
 * file and one that opens its folder, and hands both to the detached starter. The path is made
 * absolute and checked first, then the invoking user and that user's environment are determined,
 * because both helpers run under that identity.
 */
#include "platform/folder_reveal.h"
#include "platform/percent_encoding.h"
#include "platform/process_wide.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  // Without a working directory the relative path is returned unchanged.
  if (!::getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

// Trailing slashes are dropped first, so "/a/b/" gives "/a"; "/a" gives "/" and a bare name gives
// ".".
std::string parent_of(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return trimmed.substr(0, slash);
}

}  // namespace

std::string platform_file_uri(const std::string& absolute_path) {
  return "file://" + platform_percent_encode(absolute_path, "/");
}

LinuxFolderRevealer::LinuxFolderRevealer(EnvEntries extra_env, int reply_timeout_ms)
    : extra_env_(std::move(extra_env)), reply_timeout_ms_(reply_timeout_ms) {}

StartResult LinuxFolderRevealer::reveal(const std::string& path) {
  StartResult result;
  const std::string full = absolute(path);
  struct stat st;
  // An empty path needs its own test, because absolute() turns it into the working directory,
  // which exists. lstat does not follow links, so a dangling symbolic link can still be shown.
  if (path.empty() || ::lstat(full.c_str(), &st) != 0) {
    result.error = "cannot show " + path + ": " + std::strerror(path.empty() ? ENOENT : errno);
    return result;
  }
  InvokingUser user;
  if (!platform_invoking_user(&user, &result.error)) return result;
  const EnvEntries env = platform_user_environment(user, platform_process_environment(), extra_env_);

  // The URI is percent-encoded, so the "," that dbus-send takes as an array separator cannot
  // occur in it.
  ProcessSpec show;
  show.argv = {"dbus-send",
               "--session",
               "--print-reply",
               "--reply-timeout=" + std::to_string(reply_timeout_ms_),
               "--dest=org.freedesktop.FileManager1",
               "/org/freedesktop/FileManager1",
               "org.freedesktop.FileManager1.ShowItems",
               "array:string:" + platform_file_uri(full),
               "string:"};
  show.env = env;
  ProcessSpec open_folder;
  open_folder.argv = {"xdg-open", parent_of(full)};
  open_folder.env = env;
  // The order matters: opening the folder is the fallback for the file manager call.
  return platform_start_detached(user, {show, open_folder});
}

namespace {
ProcessWide<FolderRevealer, LinuxFolderRevealer> g_revealer;
}

FolderRevealer& platform_folder_revealer() { return g_revealer.get(); }

void platform_set_folder_revealer(FolderRevealer* revealer) { g_revealer.install(revealer); }
