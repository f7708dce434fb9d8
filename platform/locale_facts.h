// The user's locale and the system's time zone, from the environment and from /etc.
#pragma once

#include <string>

// The locale identifier ("en_US") of LC_ALL, LC_MESSAGES or LANG, the first that is set, else of
// LANG in /etc/default/locale; the codeset (".UTF-8") and modifier ("@euro") are removed.
// Empty when none is set.
std::string platform_locale_id();

// The identifier part of a locale text: "de_DE.UTF-8@euro" gives "de_DE".
std::string platform_locale_id_of(const std::string& locale);

// The time-zone name ("Europe/Berlin"): TZ when set (a leading ':' removed, a path into the
// zone database reduced to the name), else /etc/timezone, else the target of /etc/localtime
// after "zoneinfo/". Empty when none gives a name.
std::string platform_time_zone();
