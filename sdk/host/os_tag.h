// The operating-system tag the application puts into its extra fingerprint members.
#pragma once

#include <string>

namespace zv {

// The prefix of setting "os_tag_prefix" followed by "major.minor" of the distribution's
// version as it writes it ("12" gives "12.0", "22.04" stays "22.04", "12.7.1" gives "12.7"),
// or by "UNSUPPORTED" when there is no numeric version. No line feed.
std::string getOsVersionInfo();

}  // namespace zv
