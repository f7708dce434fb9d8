// Peer programs of the GoogleTest tests that scripts/install-deps.sh installs (squid, openssl,
// socat, ...).
//
// A test that cannot run without such a peer skips through QORA_SKIP_WITHOUT_PEER: CTest shows
// the skip, and the test command (scripts/run-ctest.sh) fails on it, naming the peer (see
// missing_peers.h). Skips for what the machine may legitimately lack (IPv6, user namespaces) use
// GTEST_SKIP directly.
#pragma once

#include "tests/support/missing_peers.h"

#include <gtest/gtest.h>

#include <string>

namespace qora_peers {

// Tells the test command that the current test had to skip for want of the peer.
inline void note_missing(const std::string& peer, const std::string& why) {
  std::string test;
  if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    test = std::string(info->test_suite_name()) + "." + info->name();
  }
  record_missing(peer, test, why);
}

}  // namespace qora_peers

// Skips the current test for want of an installed peer, and says so to the test command.
#define QORA_SKIP_WITHOUT_PEER(peer, why)                                                \
  do {                                                                                   \
    const std::string qora_peer_why_ = (why);                                            \
    ::qora_peers::note_missing((peer), qora_peer_why_);                                  \
    GTEST_SKIP() << "needs " << (peer) << ", which cannot run here: " << qora_peer_why_; \
  } while (0)
