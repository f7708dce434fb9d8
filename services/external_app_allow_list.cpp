/*
 * Decides whether an external program may be started, and from which folder, by rebuilding its
 * lists from the button panel data and the INI file on each question. Names join both sources,
 * while paths come from the buttons alone. A name found only in the INI file therefore passes
 * Allows, but AllowsPath refuses every folder for it.
 */
#include "services/external_app_allow_list.h"

#include "appcore/app_ini.h"
#include "appcore/app_literals.h"
#include "appcore/app_state_mgr.h"
#include "appcore/utils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

namespace {

constexpr int kExternalAppAction = 1;  // utils::GetActionEnum of "BTN_EXT_APP"

// The BTN_EXT_APP buttons of the current button panel.
QList<QJsonObject> externalAppButtons() {
  QList<QJsonObject> found;
  // In any other panel mode there are no buttons, which leaves only the INI names and no
  // configured paths.
  if (AppStateMgr::GetControlPanelMode() != AppTypes::CP_MODE_BUTTON_PANEL) return found;
  const QJsonArray buttons = QJsonDocument::fromJson(AppStateMgr::GetControlPanelData().toUtf8()).array();
  for (const QJsonValue& button : buttons) {
    const QJsonObject object = button.toObject();
    if (utils::GetActionEnum(object.value(AppLiterals::CP_BTN_ACTION).toString()) == kExternalAppAction) found << object;
  }
  return found;
}

QString exeOf(const QJsonObject& button) { return button.value(AppLiterals::CP_BTN_EXE).toString().trimmed(); }

// The parameters' "path": "params" is a JSON object, or a text holding one.
QString pathOf(const QJsonObject& button) {
  const QJsonValue params = button.value(AppLiterals::CP_BTN_PARAMS);
  // Missing or malformed params end up as an empty object here, and so as an empty path, which
  // ConfiguredPaths leaves out.
  const QJsonObject object =
      params.isObject() ? params.toObject() : QJsonDocument::fromJson(params.toString().trimmed().toUtf8()).object();
  return object.value(AppLiterals::CP_BTN_PARAM_PATH).toString();
}

// " C:\Tools\App " becomes "C:/Tools/App". Letter case and a trailing slash are kept, so
// "C:/Tools/App/" is a different path.
QString normalPath(const QString& text) { return text.trimmed().replace(QLatin1Char('\\'), QLatin1Char('/')); }

QStringList buttonPrograms() {
  QStringList names;
  for (const QJsonObject& button : externalAppButtons()) {
    if (!exeOf(button).isEmpty()) names << exeOf(button);
  }
  return names;
}

QStringList iniNames() {
  QSettings settings(AppStateMgr::GetIniFile(), QSettings::IniFormat);
  // A missing key gives an invalid variant, whose text is empty, so no names come from it.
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

QStringList ConfiguredPaths(const QString& name) {
  QStringList paths;
  for (const QJsonObject& button : externalAppButtons()) {
    const QString path = normalPath(pathOf(button));
    // Several buttons may name the same program, and each one that has a path adds its own.
    if (!name.isEmpty() && exeOf(button) == name && !path.isEmpty()) paths << path;
  }
  return paths;
}

bool AllowsPath(const QString& name, const QString& pathText) {
  const QString path = normalPath(pathText);
  // Both sides have gone through normalPath, so a caller's backslashes match a button's slashes.
  // An empty path is refused before the lookup.
  return !path.isEmpty() && ConfiguredPaths(name).contains(path);
}

}  // namespace ExternalAppAllowList
