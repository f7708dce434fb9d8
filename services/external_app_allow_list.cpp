#include "services/external_app_allow_list.h"

#include "app/core/app_ini.h"
#include "app/core/app_literals.h"
#include "app/core/app_state_mgr.h"
#include "app/core/utils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

namespace {

constexpr int kExternalAppAction = 1;  // utils::GetActionEnum of "BTN_EXT_APP"

QStringList buttonPrograms() {
  QStringList names;
  if (AppStateMgr::GetControlPanelMode() != AppTypes::CP_MODE_BUTTON_PANEL) return names;
  const QJsonArray buttons = QJsonDocument::fromJson(AppStateMgr::GetControlPanelData().toUtf8()).array();
  for (const QJsonValue& button : buttons) {
    const QJsonObject object = button.toObject();
    if (utils::GetActionEnum(object.value(AppLiterals::CP_BTN_ACTION).toString()) != kExternalAppAction) continue;
    const QString exe = object.value(AppLiterals::CP_BTN_EXE).toString().trimmed();
    if (!exe.isEmpty()) names << exe;
  }
  return names;
}

QStringList iniNames() {
  QSettings settings(AppStateMgr::GetIniFile(), QSettings::IniFormat);
  const QVariant value = settings.value(AppIni::ALLOWED_EXTERNAL_APPLICATIONS);
  // An unquoted value with commas comes back as a list; its text is what the file holds.
  const QString text = value.type() == QVariant::StringList ? value.toStringList().join(QLatin1Char(','))
                                                            : value.toString();
  QStringList names;
  for (const QString& part : AppIni::SplitList(text)) {
    const QString name = part.trimmed();
    if (!name.isEmpty()) names << name;
  }
  return names;
}

}  // namespace

namespace ExternalAppAllowList {

QStringList Names() { return buttonPrograms() + iniNames(); }

bool Allows(const QString& name) { return !name.isEmpty() && Names().contains(name); }

}  // namespace ExternalAppAllowList
