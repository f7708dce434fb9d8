// Folders and files that belong to this process's user alone (the application directory and
// what lies in it). The process may run as root on behalf of another user, so nothing another
// user could have placed there is trusted: folders are opened and checked as descriptors (a
// folder, owned by this user, writable by no one else), entries are opened relative to a checked
// folder descriptor without following a link, new files are created exclusively, and modes are
// set on descriptors, never by path.
#pragma once

#include <sys/types.h>

#include <string>

// Why the open folder fd may not be used as a private folder (empty when it may): not a
// folder, owned by another user than euid, or writable by its group or by others.
std::string platform_private_dir_problem(int fd, uid_t euid);

// Why the folder at the absolute, link-free path may not hold private files (empty when it
// may): the folder as above, and every folder on the way to it owned by root or euid and, unless
// it has the sticky bit, writable by no one else, so that no other user can move the folder or
// one of its parents away and put something else in its place.
std::string platform_private_path_problem(const std::string& path, uid_t euid);

// Opens the subfolder name (one path segment) of dirfd, creating it (0700) when create is set
// and it is missing; it must be a private folder (no link). -1 with *error otherwise.
int platform_open_private_subdir(int dirfd, const std::string& name, bool create, std::string* error);

// Opens the file name (one path segment) of dirfd with flags (O_RDONLY, O_RDWR, O_APPEND, ...),
// never following a link: a regular file owned by this user, whose mode becomes 0600; with
// O_CREAT a missing file is created exclusively (0600). -1 with *error otherwise.
int platform_open_private_file(int dirfd, const std::string& name, int flags, std::string* error);

// Why the entry name of dirfd, when it exists, is not what a private folder may hold (empty
// when it is missing or fine): a link, or an entry of another user; a folder writable by others.
std::string platform_private_entry_problem(int dirfd, const std::string& name, uid_t euid);

// Removes the entry name of dirfd with everything in it; links inside are removed, never
// followed. True when it is gone (or was never there).
bool platform_remove_tree_at(int dirfd, const std::string& name, std::string* error);
