// Processes of this machine: our own id and directory, and the process behind a local TCP
// port, found through the kernel's socket tables (/proc/net/tcp, /proc/net/tcp6) and the
// socket links of every process's open files (/proc/<pid>/fd). No external command is run.
#pragma once

#include <string>
#include <vector>

int platform_own_pid();

// The directory of the running executable, without a trailing "/"; empty when unknown.
std::string platform_executable_dir();

// Socket inodes of the rows of a /proc/net/tcp or tcp6 table whose local port is port (rows
// without an inode, such as closing connections, are skipped).
std::vector<unsigned long> platform_tcp_inodes_in(const std::string& table, int port);

// Socket inodes of IPv4 and IPv6 TCP sockets whose local port is port.
std::vector<unsigned long> platform_tcp_inodes_for_local_port(int port);

// The largest id of a process holding one of the socket inodes open; -1 when none does (or
// none is visible to us).
int platform_pid_holding_sockets(const std::vector<unsigned long>& inodes);

// The largest id of a process with a TCP socket whose local port is port; -1 when none.
int platform_find_pid_by_local_port(int port);
