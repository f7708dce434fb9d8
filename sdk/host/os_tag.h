// The operating-system tag the application puts into its extra fingerprint members.
#pragma once

#include <string>

namespace zv {

// The prefix of setting "os_tag_prefix" followed by "major.minor" of the operating-system
// version, or by "UNSUPPORTED" when the version cannot be read. No line feed.
std::string getOsVersionInfo();

}  // namespace zv
