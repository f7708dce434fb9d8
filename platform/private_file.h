// Small files that only this process's user may read (0600): read whole, and replaced
// atomically (a new file beside it, then rename), so a crash leaves the old or the new content,
// never half of one. Symbolic links are not followed, and only a plain file of this process's
// user is read.
#pragma once

#include <cstddef>
#include <string>

// False when the file cannot be read; *missing tells a file that does not exist.
bool platform_read_private_file(const std::string& path, std::string* out, bool* missing, std::string* error);

bool platform_replace_private_file(const std::string& path, const std::string& content, std::string* error);

// Writes every byte, retrying after interruptions.
bool platform_write_all(int fd, const char* data, size_t size);
