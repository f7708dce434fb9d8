#include "sdk/host/os_tag.h"

#include "core/pellar/core_settings.h"
#include "platform/os_facts.h"

namespace zv {

std::string getOsVersionInfo() {
  const std::string prefix = core_setting_string("os_tag_prefix");
  std::string version = platform_os_version_triplet();  // "major.minor.patch" or empty
  size_t second_dot = version.find('.', version.find('.') + 1);
  if (version.empty() || second_dot == std::string::npos) return prefix + "UNSUPPORTED";
  return prefix + version.substr(0, second_dot);
}

}  // namespace zv
