// The process behind a local TCP port, from the kernel's socket tables and the processes' open
// files: the table parser, a fixture /proc and a real loopback connection.
#include "platform/fixture_tree.h"

#include "platform/process_lookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Follows the lookup from a local TCP port to a process in its two steps: the socket tables give
// the inodes for the port, and the open files of the processes show who holds such a socket. The
// parser is checked on plain text, the scan on a planted /proc, and both together on a real
// loopback connection of the test process. This header is put in front of the planted rows, as in
// the kernel's tables.
const char kTcpHeader[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

TEST(ProcNetTcp, RowsMatchOnTheWholeLocalPortOnly) {
  // Ports are written in hex after the colon: 0050 is 80, 1F90 is 8080 and C350 is 50000.
  const std::string table = std::string(kTcpHeader) +
      // 127.0.0.1:80 listening
      "   0: 0100007F:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1001 1 0 100 0 0 10 0\n"
      // 127.0.0.1:8080 listening: must not match port 80
      "   1: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1002 1 0 100 0 0 10 0\n"
      // a connection whose remote side is port 80: not a local match
      "   2: 0100007F:C350 0100007F:0050 01 00000000:00000000 00:00000000 00000000     0        0 1003 1 0 20 4 30 10 -1\n"
      // closing connection on port 80 without an inode
      "   3: 0100007F:0050 0100007F:C351 06 00000000:00000000 03:00000000 00000000     0        0 0 3 0\n"
      // malformed rows
      "   4: 0100007F:0050\n"
      "   5: 0100007F:zz50 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1004\n";
  // Three more rows have 0050 as their local port or begin that way, but one has inode 0, one
  // breaks off and one has zz50, so only 1001 is left.
  EXPECT_EQ(platform_tcp_inodes_in(table, 80), (std::vector<unsigned long>{1001}));
  EXPECT_EQ(platform_tcp_inodes_in(table, 8080), (std::vector<unsigned long>{1002}));
  EXPECT_EQ(platform_tcp_inodes_in(table, 50000), (std::vector<unsigned long>{1003}));
  // 8 is how both 80 and 8080 begin in decimal, but the port has to match as a whole.
  EXPECT_TRUE(platform_tcp_inodes_in(table, 8).empty());

  // An IPv6 address has 32 hex digits instead of 8, so the port has to be found by the colon and
  // not by a fixed column.
  const std::string table6 = std::string(kTcpHeader) +
      "   0: 00000000000000000000000001000000:0050 00000000000000000000000000000000:0000 0A 00000000:00000000 "
      "00:00000000 00000000     0        0 2001 1 0 100 0 0 10 0\n";
  EXPECT_EQ(platform_tcp_inodes_in(table6, 80), (std::vector<unsigned long>{2001}));
}

TEST(ProcFdScan, TheLargestProcessHoldingTheSocketWins) {
  FixtureTree tree;
  tree.activate();
  tree.write("/proc/net/tcp", std::string(kTcpHeader) +
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 555 1 0 100 0 0 10 0\n");
  tree.write("/proc/net/tcp6", kTcpHeader);
  // Processes 120 and 987 both hold socket 555; the larger pid is the expected answer.
  tree.symlink("/proc/120/fd/3", "socket:[555]");
  tree.symlink("/proc/987/fd/7", "socket:[555]");
  tree.symlink("/proc/4000/fd/3", "socket:[556]");   // another socket
  tree.symlink("/proc/5000/fd/1", "/dev/pts/0");     // no socket
  tree.symlink("/proc/6000/fd/9", "pipe:[555]");     // same number, not a socket
  tree.write("/proc/self/fd/0", "not a process directory");

  // Port 8080 is 1F90 in the table, which leads to inode 555 and from there to 987.
  EXPECT_EQ(platform_find_pid_by_local_port(8080), 987);
  EXPECT_EQ(platform_find_pid_by_local_port(8081), -1);
  EXPECT_EQ(platform_pid_holding_sockets({556}), 4000);
  // Without inodes there is nothing to look for, so no process matches.
  EXPECT_EQ(platform_pid_holding_sockets({}), -1);

  // These lie just outside the valid ports 1 to 65535, or well below, and give -1 like a port
  // nobody uses.
  for (int port : {0, -1, 65536}) EXPECT_EQ(platform_find_pid_by_local_port(port), -1) << port;
}

TEST(ProcessLookupLive, OurOwnConnectedSocketIsFoundByItsPort) {
  platform_set_root("");
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  // The port stays 0, so the kernel picks a free one at bind; getsockname below reads back which.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The kernel completes the connection from the listen queue, so no accept is needed in this
  // single thread.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  sockaddr_in local{};
  len = sizeof local;
  ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&local), &len), 0);

  // The test process holds both ends, so the client's port and the listener's port both lead to
  // its own pid.
  EXPECT_EQ(platform_find_pid_by_local_port(ntohs(local.sin_port)), ::getpid());
  EXPECT_EQ(platform_find_pid_by_local_port(ntohs(addr.sin_port)), ::getpid());
  EXPECT_EQ(platform_own_pid(), ::getpid());
  ::close(client);
  ::close(listener);
}

TEST(ProcessLookupLive, ExecutableDirectoryIsThisTestsDirectory) {
  std::string dir = platform_executable_dir();
  // Asserted first, because front and back must not be called on an empty string.
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.front(), '/');
  EXPECT_NE(dir.back(), '/');
  // Ties the test to its binary's name: the directory has to contain an executable called
  // process_lookup_test.
  EXPECT_EQ(::access((dir + "/process_lookup_test").c_str(), X_OK), 0) << dir;
}

}  // namespace
