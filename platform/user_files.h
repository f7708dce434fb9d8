// Files and folders that the desktop user chooses (uploads, downloads, print files, imported
// profiles, the download folder): the process may run as root, so it touches them only with the
// user's rights. A short-lived child process takes the invoking user's identity
// (platform/invoking_user.h), opens the path or makes the folder, and hands the open descriptor
// back over a socket; root then reads or writes through that descriptor alone. Whatever the
// user could not open alone (another user's file, a link into a folder of root's) stays closed.
// Without a switch of user (the process is that user) the path is opened directly.
#pragma once

#include "platform/invoking_user.h"

#include <sys/types.h>

#include <string>

// Opens path as the user with flags (O_RDONLY, O_WRONLY | O_CREAT | O_EXCL, ...; close-on-exec
// is added) and mode for a new file (the user's umask 022 applies). The descriptor, or -1 with
// *error.
int platform_open_as_user(const InvokingUser& user, const std::string& path, int flags, mode_t mode,
                          std::string* error);

// Makes the folder path with its missing parents as the user (0755 less the umask 022), and
// checks that the user may write in it. False with *error otherwise.
bool platform_make_folder_as_user(const InvokingUser& user, const std::string& path, std::string* error);

// Copies everything from the descriptor from (read from its current offset) to the descriptor
// to. False with *error when reading or writing fails.
bool platform_copy_descriptor(int from, int to, std::string* error);
