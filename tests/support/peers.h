// Peer programs of the tests that scripts/install-deps.sh installs (squid, openssl, socat, ...).
//
// A test that cannot run without such a peer skips through QORA_SKIP_WITHOUT_PEER: CTest shows
// the skip, and the test command (scripts/run-ctest.sh, which names the file below in
// QORA_MISSING_PEERS_FILE) fails on it, naming the peer, because there a missing peer is a broken
// installation rather than a reason to pass. Skips for what the machine may legitimately lack
// (IPv6, user namespaces) use GTEST_SKIP directly.
#pragma once

#include <gtest/gtest.h>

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
inline void note_missing(const std::string& peer, const std::string& why) {
  const char* file = std::getenv("QORA_MISSING_PEERS_FILE");
  if (!file || !*file) return;
  std::string test = "?";
  if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    test = std::string(info->test_suite_name()) + "." + info->name();
  }
  std::string line = peer + "\t" + test + "\t" + why;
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

// Skips the current test for want of an installed peer, and says so to the test command.
#define QORA_SKIP_WITHOUT_PEER(peer, why)                                                \
  do {                                                                                   \
    const std::string qora_peer_why_ = (why);                                            \
    ::qora_peers::note_missing((peer), qora_peer_why_);                                  \
    GTEST_SKIP() << "needs " << (peer) << ", which cannot run here: " << qora_peer_why_; \
  } while (0)
