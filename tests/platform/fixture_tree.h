// A temporary directory tree standing in for "/" in tests of the platform layer: files under
// /etc, /proc and /sys are written here and the platform layer is pointed at it.
#pragma once

#include "platform/platform_root.h"
#include "platform/scoped_env.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

class FixtureTree {
 public:
  FixtureTree() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qora-fixture-XXXXXX";
    char* made = ::mkdtemp(&templ[0]);
    root_ = made ? made : "";
  }
  ~FixtureTree() {
    platform_set_root("");
    if (!root_.empty()) ::nftw(root_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  }
  FixtureTree(const FixtureTree&) = delete;
  FixtureTree& operator=(const FixtureTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& absolute) const { return root_ + absolute; }

  // Makes the platform layer read from this tree.
  void activate() const { platform_set_root(root_); }

  void write(const std::string& absolute, const std::string& content) const {
    make_parents(absolute);
    std::ofstream(path(absolute), std::ios::binary | std::ios::trunc) << content;
  }
  void symlink(const std::string& absolute, const std::string& target) const {
    make_parents(absolute);
    ::unlink(path(absolute).c_str());
    if (::symlink(target.c_str(), path(absolute).c_str()) != 0) std::perror("symlink");
  }
  void mkdir(const std::string& absolute) const {
    make_parents(absolute + "/x");
  }
  void remove(const std::string& absolute) const { ::unlink(path(absolute).c_str()); }

 private:
  static int remove_entry(const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }

  void make_parents(const std::string& absolute) const {
    std::string full = path(absolute);
    for (size_t at = root_.size() + 1; (at = full.find('/', at)) != std::string::npos; ++at)
      ::mkdir(full.substr(0, at).c_str(), 0755);
  }

  std::string root_;
};
