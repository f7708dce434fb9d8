/*
 * Builds the tag from the first two numeric parts of the distribution's VERSION_ID.
 */
#include "sdk/host/os_tag.h"

#include "base/pellar/core_settings.h"
#include "platform/os_facts.h"

#include <cctype>

namespace {

bool numeric(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

namespace zv {

std::string getOsVersionInfo() {
  const std::string prefix = core_setting_string("os_tag_prefix");
  const std::string id = platform_os_release_value("VERSION_ID");
  size_t dot = id.find('.');
  // Without a dot, dot is npos and the whole text becomes major; an empty id then fails numeric.
  std::string major = id.substr(0, dot);
  std::string minor = "0";
  if (dot != std::string::npos) {
    size_t next = id.find('.', dot + 1);
    // For "12.7.1", dot is 2 and next is 4, so one character, "7", is taken.
    minor = id.substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1);
  }
  if (!numeric(major) || !numeric(minor)) return prefix + "UNSUPPORTED";
  return prefix + major + "." + minor;
}

}  // namespace zv
