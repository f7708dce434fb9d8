/*
 * Works out the user's locale identifier and the system's time-zone name by trying sources in a
 * fixed order, going on to the next when one is empty. The environment comes before the files.
 * Files and the /etc/localtime link are looked up below the platform root, while environment
 * variables are not affected by it.
 */
#include "platform/locale_facts.h"

#include "platform/key_value_file.h"
#include "platform/platform_root.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// "…/zoneinfo/Europe/Berlin" gives "Europe/Berlin"; anything else is kept.
std::string zone_name_of(const std::string& text) {
  const std::string marker = "zoneinfo/";
  size_t at = text.rfind(marker);
  if (at != std::string::npos) return text.substr(at + marker.size());
  return text;
}

}  // namespace

std::string platform_locale_id_of(const std::string& locale) {
  std::string id = platform_trim(locale);
  size_t cut = id.find_first_of(".@");
  if (cut != std::string::npos) id.resize(cut);
  return id;
}

std::string platform_locale_id() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // The reduced identifier is tested, not the raw value, so ".UTF-8" counts as unset and the
    // next variable is tried.
    std::string id = platform_locale_id_of(env(name));
    if (!id.empty()) return id;
  }
  return platform_locale_id_of(platform_key_value("/etc/default/locale", "LANG"));
}

std::string platform_time_zone() {
  std::string tz = platform_trim(env("TZ"));
  if (!tz.empty() && tz[0] == ':') tz.erase(0, 1);
  if (!tz.empty()) return zone_name_of(tz);

  tz = platform_read_line("/etc/timezone");
  if (!tz.empty()) return tz;

  char target[PATH_MAX] = {};
  ssize_t n = ::readlink(platform_path("/etc/localtime").c_str(), target, sizeof target - 1);
  if (n <= 0) return std::string();
  std::string link(target, static_cast<size_t>(n));
  // zone_name_of would return such a link unchanged, and a bare path is not a zone name.
  if (link.find("zoneinfo/") == std::string::npos) return std::string();
  return zone_name_of(link);
}
