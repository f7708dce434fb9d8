// Where the Linux stand-ins read their facts. Every file the platform layer reads (under /etc,
// /proc and /sys) is looked up below a root directory, "/" unless a test points it at a fixture
// tree. System calls (uname, gethostname, getifaddrs, sysconf) are not affected.
#pragma once

#include <cstddef>
#include <string>

// Sets the root ("" or "/" restores the real one). Safe from any thread.
void platform_set_root(const std::string& root);
std::string platform_get_root();

// The path of an absolute system path below the root.
std::string platform_path(const std::string& absolute);

// Reads at most max_bytes of the file below the root. False when it cannot be opened or read.
bool platform_read_file(const std::string& absolute, std::string* out, size_t max_bytes = 1 << 20);

// The file's first line without the line feed and without surrounding blanks; empty when the
// file cannot be read.
std::string platform_read_line(const std::string& absolute);

// Removes leading and trailing spaces, tabs, carriage returns and line feeds.
std::string platform_trim(const std::string& text);
