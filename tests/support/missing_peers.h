// Finding the peer programs of the tests that scripts/install-deps.sh installs (squid, openssl,
// xvfb-run, xdotool, ...) and telling the test command when one cannot run, without a test
// framework: peers.h uses it for GoogleTest, qt_peers.h for QtTest.
//
// The test command (scripts/run-ctest.sh) names a file in QORA_MISSING_PEERS_FILE; a test that
// has to skip for want of a peer appends "peer<TAB>test<TAB>why" to it, and the command fails on
// it, because there a missing peer is a broken installation rather than a reason to pass.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace qora_peers {

// The program's path as a shell would find it through PATH, or "" when it is not there.
inline std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path || name.empty()) return "";
  std::string dirs = path;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// Appends "peer<TAB>test<TAB>why" to the file the test command named (one write, so lines of
// tests running side by side do not mix).
inline void record_missing(const std::string& peer, const std::string& test, const std::string& why) {
  const char* file = std::getenv("QORA_MISSING_PEERS_FILE");
  if (!file || !*file) return;
  std::string line = peer + "\t" + (test.empty() ? std::string("?") : test) + "\t" + why;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += "\n";
  const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const ssize_t written = write(fd, line.data(), line.size());
  (void)written;
  close(fd);
}

}  // namespace qora_peers
