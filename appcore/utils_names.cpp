/*
 * Maps names to numbers through small tables, comparing without regard to case; the first matching
 * row decides, and a name found in no row gets the fallback value.
 */
#include "appcore/app_literals.h"
#include "appcore/utils.h"

#include <utility>

namespace utils {

QORALoggingLevel GetQoraLoggingLevelFromString(QString name) {
  static const std::pair<const char*, QORALoggingLevel> kLevels[] = {
      {"VERBOSE", QORA_LOG_VERBOSE}, {"NETWORK", QORA_LOG_NETWORK}, {"NOTIFY", QORA_LOG_NOTIFY},
      {"WARN", QORA_LOG_WARN},       {"DEBUG", QORA_LOG_DEBUG},     {"REQRESP", QORA_LOG_REQRESP},
  };
  for (const auto& [text, level] : kLevels) {
    if (name.compare(QLatin1String(text), Qt::CaseInsensitive) == 0) return level;
  }
  return QORA_LOG_NONE;
}

int GetActionEnum(QString action) {
  const QString name = action.trimmed();
  // Without this return an empty action would match a row whose literal is empty.
  if (name.isEmpty()) return 0;
  // The rows point at the AppLiterals strings instead of copying them. The numbers are not row
  // positions: 8 is missing, so the eighth row gives 9.
  const std::pair<const QString*, int> kActions[] = {
      {&AppLiterals::CP_BTN_ACTION_EXT_APP, 1},         {&AppLiterals::CP_BTN_ACTION_G_ACCESS_CODE, 2},
      {&AppLiterals::CP_BTN_ACTION_BROWSER, 3},         {&AppLiterals::CP_BTN_ACTION_UPDATE_PASS, 4},
      {&AppLiterals::CP_BTN_ACTION_UPDATE_SECQA, 5},    {&AppLiterals::CP_BTN_ACTION_MANAGE_DEVICES, 6},
      {&AppLiterals::CP_BTN_ACTION_OPEN_URL, 7},        {&AppLiterals::CP_BTN_ACTION_GET_NOTF_HIST, 9},
      {&AppLiterals::CP_BTN_ACTION_ADD_LOGIN_ID, 10},   {&AppLiterals::CP_BTN_ACTION_QUICK_APP, 11},
  };
  for (const auto& [text, number] : kActions) {
    if (name.compare(*text, Qt::CaseInsensitive) == 0) return number;
  }
  return 0;
}

}  // namespace utils
