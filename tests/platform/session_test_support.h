// Helpers of the tests of the desktop-session stand-ins: temporary folders that another user
// can reach, recording scripts, environment variables set for one test, and waiting for a
// file that a detached program writes.
#pragma once

#include "platform/scoped_env.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class TempDir {
 public:
  // open_to_all: 0777, so that a program started as another user can write into it.
  explicit TempDir(bool open_to_all = false) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qora-session-XXXXXX";
    char* made = ::mkdtemp(&templ[0]);
    path_ = made ? made : "";
    if (open_to_all && !path_.empty()) ::chmod(path_.c_str(), 0777);
  }
  ~TempDir() {
    if (!path_.empty()) ::nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  static int remove_entry(const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }
  std::string path_;
};

inline void write_file(const std::string& path, const std::string& content, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ::chmod(path.c_str(), mode);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline bool file_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Waits until path exists (a recording script renames its record into place when done).
inline bool wait_for_file(const std::string& path, int timeout_ms = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (file_exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return file_exists(path);
}

// A script that writes who ran it, where, with what environment and arguments (one line each)
// to record, then exits with exit_code.
inline void write_recording_script(const std::string& script, const std::string& record, int exit_code = 0) {
  write_file(script,
             "#!/bin/sh\n"
             "{ echo \"uid=$(id -u)\"; echo \"gid=$(id -g)\"; echo \"groups=$(id -G)\";\n"
             "  echo \"HOME=$HOME\"; echo \"USER=$USER\"; echo \"LOGNAME=$LOGNAME\"; echo \"DISPLAY=$DISPLAY\";\n"
             "  echo \"cwd=$(pwd)\"; echo \"umask=$(umask)\";\n"
             "  for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done; } > '" + record + ".tmp'\n"
             "mv '" + record + ".tmp' '" + record + "'\n"
             "exit " + std::to_string(exit_code) + "\n",
             0755);
}

// The values of the lines "name=..." of a record, in order.
inline std::vector<std::string> record_values(const std::string& record, const std::string& name) {
  std::vector<std::string> values;
  std::istringstream in(record);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, name.size() + 1, name + "=") == 0) values.push_back(line.substr(name.size() + 1));
  return values;
}

inline std::string record_value(const std::string& record, const std::string& name) {
  auto values = record_values(record, name);
  return values.empty() ? std::string() : values.front();
}


// The invoking-user variables cleared, so a root test process acts as itself unless a test
// names a user.
struct NoInvokingUser {
  ScopedEnv pkexec{"PKEXEC_UID", nullptr};
  ScopedEnv sudo{"SUDO_UID", nullptr};
  ScopedEnv logname{"LOGNAME", nullptr};
};

constexpr unsigned kNobody = 65534;

#define SKIP_UNLESS_ROOT()                                                        \
  do {                                                                            \
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start programs as another user"; \
  } while (0)
