/*
 * Reads the identification of the kernel and of the distribution. platform_uname asks the running
 * kernel, while the other functions read files below the platform root, so under a changed root
 * the two can disagree.
 */
#include "platform/os_facts.h"

#include "platform/key_value_file.h"
#include "platform/platform_root.h"

#include <sys/utsname.h>

#include <cctype>
#include <cstdlib>

bool platform_uname(platform_uname_t* out) {
  if (!out) return false;
  *out = platform_uname_t{};
  struct utsname u;
  if (::uname(&u) != 0) return false;
  out->sysname = u.sysname;
  out->release = u.release;
  out->version = u.version;
  out->machine = u.machine;
  return true;
}

std::string platform_os_release_value(const std::string& key) {
  std::string text;
  // The second file is tried only when the first cannot be read, not when the first lacks the key.
  if (!platform_read_file("/etc/os-release", &text, 64 * 1024) &&
      !platform_read_file("/usr/lib/os-release", &text, 64 * 1024))
    return std::string();
  return platform_key_value_in(text, key);
}

std::string platform_os_version_triplet() {
  std::string id = platform_os_release_value("VERSION_ID");
  long parts[3] = {0, 0, 0};
  size_t pos = 0;
  int count = 0;
  // Each pass takes one run of digits and goes on only past a ".": "22.04.3" gives 22, 4 and 3,
  // while "12-beta" stops after 12 and leaves two zeros.
  while (count < 3 && pos < id.size()) {
    // strtol would also accept leading blanks or a sign; this check rules them out.
    if (!std::isdigit(static_cast<unsigned char>(id[pos]))) break;
    char* end = nullptr;
    parts[count++] = std::strtol(id.c_str() + pos, &end, 10);
    pos = static_cast<size_t>(end - id.c_str());
    if (pos >= id.size() || id[pos] != '.') break;
    ++pos;
  }
  if (count == 0) return std::string();
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

std::string platform_kernel_release() { return platform_read_line("/proc/sys/kernel/osrelease"); }
