/*
 * Holds a process-wide root prefix and resolves file reads against it. A read builds its full path
 * from the prefix and then works on the open file, so a later change of root does not affect it.
 * The mutex covers only access to the prefix, not the file work.
 */
#include "platform/platform_root.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace {

std::mutex gRootLock;
std::string gRoot;  // without a trailing "/"; empty for the real root

}  // namespace

void platform_set_root(const std::string& root) {
  std::string r = root;
  while (!r.empty() && r.back() == '/') r.pop_back();
  std::lock_guard<std::mutex> guard(gRootLock);
  gRoot = r;
}

std::string platform_get_root() {
  std::lock_guard<std::mutex> guard(gRootLock);
  return gRoot.empty() ? "/" : gRoot;
}

// The parts are joined without a separator, so absolute has to begin with "/": root "/tmp/fix" and
// "/etc/timezone" give "/tmp/fix/etc/timezone".
std::string platform_path(const std::string& absolute) {
  std::lock_guard<std::mutex> guard(gRootLock);
  return gRoot + absolute;
}

bool platform_read_file(const std::string& absolute, std::string* out, size_t max_bytes) {
  if (!out) return false;
  out->clear();
  // /proc and /sys files report a size of 0, so read until the end instead of trusting stat.
  int fd = ::open(platform_path(absolute).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  bool ok = true;
  while (out->size() < max_bytes) {
    size_t want = sizeof buf;
    // The last request shrinks to the room left, so the text cannot exceed max_bytes; a longer
    // file is cut there and still counts as read.
    if (max_bytes - out->size() < want) want = max_bytes - out->size();
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      // A signal arrived before any data did; the read is simply repeated.
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Partial content is dropped, so a false result comes with an empty text.
  if (!ok) out->clear();
  return ok;
}

std::string platform_trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::string platform_read_line(const std::string& absolute) {
  std::string text;
  if (!platform_read_file(absolute, &text, 64 * 1024)) return std::string();
  size_t nl = text.find('\n');
  if (nl != std::string::npos) text.resize(nl);
  return platform_trim(text);
}
