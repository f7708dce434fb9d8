/*
 * Finds the process that holds a local TCP port by two steps through /proc: the port leads to
 * socket inodes in the tcp and tcp6 tables, and the inodes lead to a process whose descriptor
 * links name them. Both steps look below the platform root. The process's own id and the folder of
 * its executable come from the live system instead.
 */
#include "platform/process_lookup.h"

#include "platform/platform_root.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

namespace {

bool all_digits(const char* s) {
  if (!s || !*s) return false;
  for (; *s; ++s)
    if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
  return true;
}

// "socket:[12345]" gives 12345; anything else 0.
unsigned long socket_inode_of_link(const char* link) {
  static const char prefix[] = "socket:[";
  // sizeof also counts the terminating null, so n is 8, the offset of the first digit.
  size_t n = sizeof prefix - 1;
  if (std::string(link).compare(0, n, prefix) != 0) return 0;
  char* end = nullptr;
  unsigned long inode = std::strtoul(link + n, &end, 10);
  return (end && *end == ']') ? inode : 0;
}

}  // namespace

int platform_own_pid() { return static_cast<int>(::getpid()); }

std::string platform_executable_dir() {
  char path[PATH_MAX] = {};
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  std::string p(path, static_cast<size_t>(n));
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return std::string();
  // For a program directly in "/" the substr below would give an empty text, which stands for
  // failure here.
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::vector<unsigned long> platform_tcp_inodes_in(const std::string& table, int port) {
  // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
  std::vector<unsigned long> out;
  std::istringstream in(table);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode_text;
    if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode_text))
      continue;
    // The port follows the last colon in hexadecimal: "0100007F:1F90" gives 1F90, which is 8080.
    size_t colon = local.rfind(':');
    if (colon == std::string::npos || colon + 1 >= local.size()) continue;
    char* end = nullptr;
    unsigned long local_port = std::strtoul(local.c_str() + colon + 1, &end, 16);
    if (*end != '\0' || static_cast<long>(local_port) != port) continue;
    unsigned long inode = std::strtoul(inode_text.c_str(), &end, 10);
    // A connection without an open socket, such as one in TIME_WAIT, shows inode 0, which no
    // descriptor link could match.
    if (*end != '\0' || inode == 0) continue;
    out.push_back(inode);
  }
  return out;
}

std::vector<unsigned long> platform_tcp_inodes_for_local_port(int port) {
  std::vector<unsigned long> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::string text;
    // A table that cannot be read is passed over, so the other one still counts.
    if (!platform_read_file(table, &text, 64 << 20)) continue;
    std::vector<unsigned long> found = platform_tcp_inodes_in(text, port);
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

int platform_pid_holding_sockets(const std::vector<unsigned long>& inodes) {
  if (inodes.empty()) return -1;
  // The sorted copy is what binary_search below relies on; the caller's list may come in any
  // order.
  std::vector<unsigned long> wanted(inodes);
  std::sort(wanted.begin(), wanted.end());
  int best = -1;
  const std::string proc = platform_path("/proc");
  DIR* dir = ::opendir(proc.c_str());
  if (!dir) return -1;
  while (struct dirent* e = ::readdir(dir)) {
    if (!all_digits(e->d_name)) continue;
    int pid = std::atoi(e->d_name);
    if (pid <= best) continue;  // the largest id wins, so a smaller one need not be looked at
    std::string fd_dir = proc + "/" + e->d_name + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (!fds) continue;  // gone, or not ours to look at
    while (struct dirent* f = ::readdir(fds)) {
      if (!all_digits(f->d_name)) continue;
      // A socket link needs at most 29 characters (8 for the prefix, 20 digits and the "]"), so it
      // fits. Longer targets are cut, which does no harm as they are not socket links.
      char link[64] = {};
      ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, link, sizeof link - 1);
      if (n <= 0) continue;
      link[n] = '\0';
      unsigned long inode = socket_inode_of_link(link);
      if (inode && std::binary_search(wanted.begin(), wanted.end(), inode)) {
        best = pid;
        // One match settles this process. The break leaves only the descriptor loop; the outer
        // loop goes on looking for a larger id.
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(dir);
  return best;
}

int platform_find_pid_by_local_port(int port) {
  // A number outside the TCP port range is answered without reading any table.
  if (port < 1 || port > 65535) return -1;
  return platform_pid_holding_sockets(platform_tcp_inodes_for_local_port(port));
}
