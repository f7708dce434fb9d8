#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string errno_text(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

// Reads the whole file (not following a symbolic link). False with *missing set when it does
// not exist.
bool platform_read_private_file(const std::string& path, std::string* out, bool* missing, std::string* error) {
  *missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) {
      *missing = true;
    } else if (error) {
      *error = errno_text("cannot open", path);
    }
    return false;
  }
  // Only a plain file of this process's user: another user's file (a hard link planted by
  // someone who could) is no private file of ours.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    if (error) *error = "not a plain file of this user: " + path;
    ::close(fd);
    return false;
  }
  out->clear();
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error) *error = errno_text("cannot read", path);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool platform_write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes content to a new file beside path (0600) and renames it over path.
bool platform_replace_private_file(const std::string& path, const std::string& content, std::string* error) {
  const std::string temp = path + ".new";
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (error) *error = errno_text("cannot create", temp);
    return false;
  }
  const bool ok = ::fchmod(fd, 0600) == 0 && platform_write_all(fd, content.data(), content.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    if (error) *error = errno_text("cannot write", path);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

