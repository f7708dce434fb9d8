/*
 * Checks and opens folders and files that must belong to one user. The checking functions describe
 * a problem as text and return an empty text when there is none; the opening functions turn such a
 * text into -1 and, if wanted, *error. They check the very descriptor they return, so the object
 * checked is the object used. Callers work downwards, passing a folder's descriptor as dirfd to
 * reach its entries one segment at a time.
 */
#include "platform/private_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

std::string user_text(uid_t uid) {
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  std::string name;
  if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) name = found->pw_name;
  return (name.empty() ? std::string("user") : "user " + name) + " (" + std::to_string(uid) + ")";
}

std::string owner_problem(const struct stat& st, uid_t euid) {
  if (st.st_uid == euid) return {};
  return "it belongs to " + user_text(st.st_uid) + ", not to " + user_text(euid);
}

// A name with a "/" or equal to ".." could lead the *at calls out of the folder dirfd stands for.
bool valid_segment(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::string platform_private_dir_problem(int fd, uid_t euid) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno_text("it cannot be examined");
  if (!S_ISDIR(st.st_mode)) return "it is not a folder";
  std::string owner = owner_problem(st, euid);
  if (!owner.empty()) return owner;
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "other users may write in it";
  return {};
}

std::string platform_private_path_problem(const std::string& path, uid_t euid) {
  if (path.empty() || path[0] != '/') return "it is not an absolute path";
  // O_NOFOLLOW concerns only the last segment; the loop below looks at the parents with lstat,
  // which reports a link as a link, so S_ISDIR turns it away.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP || errno == ENOTDIR ? "it is not a folder" : errno_text("it cannot be opened");
  std::string problem = platform_private_dir_problem(fd, euid);
  ::close(fd);
  if (!problem.empty()) return problem;
  // Every parent up to "/".
  std::string parent = path;
  // For "/srv/data/app" this visits "/srv/data", "/srv" and "/", then ends because parent has
  // length 1.
  while (parent.size() > 1) {
    const size_t slash = parent.find_last_of('/');
    parent = slash == 0 ? "/" : parent.substr(0, slash);
    struct stat st;
    if (::lstat(parent.c_str(), &st) != 0) return errno_text("its folder " + parent + " cannot be examined");
    if (!S_ISDIR(st.st_mode)) return "its folder " + parent + " is not a folder";
    if (st.st_uid != 0 && st.st_uid != euid) {
      return "it lies in " + parent + ", which belongs to " + user_text(st.st_uid) + ", who could replace it";
    }
    // In a sticky folder such as /tmp other users may add entries but not rename or remove someone
    // else's, so shared write access is accepted there.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) {
      return "it lies in " + parent + ", in which other users may write";
    }
  }
  return {};
}

int platform_open_private_subdir(int dirfd, const std::string& name, bool create, std::string* error) {
  if (!valid_segment(name)) {
    if (error) *error = "not a folder name: " + name;
    return -1;
  }
  // An entry that already exists is no error yet, even if another process has just made it; the
  // open and the check below decide whether it is fit.
  if (create && ::mkdirat(dirfd, name.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = errno_text("cannot create " + name);
    return -1;
  }
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errno == ELOOP || errno == ENOTDIR ? name + " is a link or not a folder" : errno_text("cannot open " + name);
    return -1;
  }
  const std::string problem = platform_private_dir_problem(fd, ::geteuid());
  if (!problem.empty()) {
    if (error) *error = name + ": " + problem;
    ::close(fd);
    return -1;
  }
  // The descriptor passes to the caller, who has to close it.
  return fd;
}

int platform_open_private_file(int dirfd, const std::string& name, int flags, std::string* error) {
  if (!valid_segment(name)) {
    if (error) *error = "not a file name: " + name;
    return -1;
  }
  // Without O_CREAT the first attempt opens only an existing file. A missing one is created by the
  // second attempt, where O_EXCL makes the call fail if an entry has appeared in between instead
  // of opening it.
  const int base = (flags & ~(O_CREAT | O_EXCL)) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  int fd = ::openat(dirfd, name.c_str(), base);
  if (fd < 0 && errno == ENOENT && (flags & O_CREAT)) {
    fd = ::openat(dirfd, name.c_str(), base | O_CREAT | O_EXCL, 0600);
  }
  if (fd < 0) {
    if (error) *error = errno == ELOOP ? name + " is a link" : errno_text("cannot open " + name);
    return -1;
  }
  struct stat st;
  // The order matters: the mode is changed only once the file is known to be a regular one of this
  // user. The mask 07777 includes the setuid, setgid and sticky bits, so 04600 is reset to 0600
  // too.
  std::string problem;
  if (::fstat(fd, &st) != 0) {
    problem = errno_text("cannot examine " + name);
  } else if (!S_ISREG(st.st_mode)) {
    problem = name + " is not a plain file";
  } else if (st.st_uid != ::geteuid()) {
    problem = name + ": " + owner_problem(st, ::geteuid());
  } else if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
    problem = errno_text("cannot make " + name + " private");
  }
  if (!problem.empty()) {
    if (error) *error = problem;
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string platform_private_entry_problem(int dirfd, const std::string& name, uid_t euid) {
  struct stat st;
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? std::string() : errno_text(name + " cannot be examined");
  }
  if (S_ISLNK(st.st_mode)) return name + " is a link";
  const std::string owner = owner_problem(st, euid);
  if (!owner.empty()) return name + ": " + owner;
  if (S_ISDIR(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH))) return name + ": other users may write in it";
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return name + " is neither a file nor a folder";
  return {};
}

bool platform_remove_tree_at(int dirfd, const std::string& name, std::string* error) {
  if (!valid_segment(name)) {
    if (error) *error = "not a name: " + name;
    return false;
  }
  // A plain unlink removes a file or the link itself. For a folder it fails with EISDIR on Linux,
  // or EPERM as POSIX has it, and only these two lead on to the folder steps.
  if (::unlinkat(dirfd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) {
    if (error) *error = errno_text("cannot remove " + name);
    return false;
  }
  // A folder: opened without following a link, emptied through its descriptor, then removed.
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errno_text("cannot open " + name);
    return false;
  }
  // On success the stream owns fd and closedir closes it, so fd is closed by hand only when this
  // fails.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    if (error) *error = errno_text("cannot list " + name);
    return false;
  }
  // Names are collected first because removing entries while readdir is running may change what it
  // returns.
  std::vector<std::string> entries;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string child = entry->d_name;
    if (child != "." && child != "..") entries.push_back(child);
  }
  bool ok = true;
  // The call stands left of "&& ok" so that the remaining children are still removed after a
  // failure; *error then holds the latest message.
  for (const std::string& child : entries) ok = platform_remove_tree_at(::dirfd(dir), child, error) && ok;
  ::closedir(dir);
  if (ok && ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    if (error) *error = errno_text("cannot remove " + name);
    ok = false;
  }
  return ok;
}
