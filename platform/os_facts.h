// Facts of the operating system: the kernel identification (uname), the distribution's
// os-release file and the kernel's release text. Texts are empty when unavailable.
#pragma once

#include <string>

struct platform_uname_t {
  std::string sysname;
  std::string release;
  std::string version;
  std::string machine;
};

// False when uname fails (the fields stay empty).
bool platform_uname(platform_uname_t* out);

// A value of /etc/os-release (falling back to /usr/lib/os-release), e.g. "VERSION_ID", "ID",
// "BUILD_ID".
std::string platform_os_release_value(const std::string& key);

// The version as "major.minor.patch": VERSION_ID with missing parts as 0 ("12" gives "12.0.0",
// "22.04" gives "22.4.0"). Empty when there is no numeric VERSION_ID.
std::string platform_os_version_triplet();

// The running kernel's release text (/proc/sys/kernel/osrelease).
std::string platform_kernel_release();
