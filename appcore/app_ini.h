// The INI settings file beside the executable (AppStateMgr::GetIniFile): its groups and keys,
// the defaults and truth rules of its values, and the readers of the values the application
// core owns. Every access opens its own QSettings on the full path in INI format and syncs, so
// no settings object is shared between threads. Owners of other groups (profile manager, proxy
// manager, launcher, settings screen) use the same key names from here.
#pragma once

#include "appcore/app_types.h"
#include "sdk/qora_enums.h"

#include <QSettings>
#include <QString>
#include <QStringList>

namespace AppIni {

// ---- groups and keys ----
// Section "General" (keys written outside any group): the proxy manager's copy of the system
// proxy; SYSTEM_PROXY_STATE holds the whole former desktop setting, so that the revert restores
// what the other keys cannot express (a separate https proxy, an automatic setting).
extern const QString SYSTEM_PROXY, SYSTEM_BYPASS, SYSTEM_PROXY_AUTO_DETECT, SYSTEM_PROXY_PAC_URL, SYSTEM_PROXY_USER,
    SYSTEM_PROXY_PSWD, REPLACE_SYSTEM_PROXY, DISABLE_SYSTEM_PROXY, SYSTEM_PROXY_STATE;
// Also top-level: the ";"-separated names of external applications that may start besides
// those of the gateway's buttons.
extern const QString ALLOWED_EXTERNAL_APPLICATIONS;
extern const QString GRP_LOGGING, LOGGING_LEVEL;
extern const QString GRP_GENERALSETTINGS, AUTOINIT, ASK_BEFORE_DOWNLOAD, DOWNLOAD_DIR;
extern const QString GRP_UPGRADE, UPGRADE_ENABLED;
extern const QString GRP_CACHE, REMEMBEREDGRP, DEFAULTGRP;
extern const QString GRP_USERGRPS, GRP_USERGRP_OLD, GROUP_NAME_LIST;
extern const QString GRP_USER_GROUP_DETAILS, GRP_GROUP_DETAILS_OLD, USERID_DISPLAY_TYPE, USERID_SUBMISSION_TYPE,
    SEPARATOR, USERNAME_OLD, RELATIVE, FQDN;
extern const QString GRP_PROXY, PROXY_MODE, PROXY_EXCEPTION_LIST, PROXY_IP, PROXY_PORT, PROXY_USER, PROXY_PASSWORD,
    PROXY_PAC_URL, PROXY_AUTO_DETECT, PROXY_IS_SET_GLOBAL, PROXY_SETTINGS_LOCATION;
extern const QString GRP_EXTERNAL_APPLICATIONS;
// The two group-detail keys are themselves stored scrambled (these are their clear names).
extern const QString GROUP_DETAILS_GROUP_KEY_CLEAR, GROUP_DETAILS_USER_KEY_CLEAR;
QString GroupDetailsGroupKey();  // the scrambled key of the group name
QString GroupDetailsUserKey();   // the scrambled key of the user id

// ---- value rules ----
// True only for the text "false" in any letter case (surrounding blanks ignored).
bool IsFalseText(const QString& value);
// ";"-joined lists: split drops empty parts; join uses ";".
QStringList SplitList(const QString& value);
QString JoinList(const QStringList& values);
// "RELATIVE" for a non-zero flag, else "FQDN"; reading: anything but "FQDN" is relative (1).
QString RelativeText(int relative);
int RelativeFlag(const QString& value);
// "SYSTEM" in any letter case, blanks ignored.
bool IsSystemSettingsLocation(const QString& value);

// ---- readers ----
struct StartupSettings {
  bool autoInit = true;            // "AUTOINIT": off only for "false"
  bool askBeforeDownload = false;  // "AskBeforeDownload": on for any text but "false"; absent: off
};
StartupSettings ReadStartupSettings(QSettings& settings);

// "Enabled" of "Upgrade": false only for "false"; a missing folder or unreadable file count as
// on (and are logged).
bool ReadUpgradeEnabled(const QString& iniPath);

// "Level" of "LOGGING" (default "NOTIFY") mapped to the SDK level. A missing folder is logged
// ("INI file not found.") and the file then reads as empty; false, with the level untouched,
// when the file cannot be read.
bool ReadSdkLoggingLevel(const QString& iniPath, QORALoggingLevel& level);

// Group details of the agent's sub-group of "USER_GROUP_DETAILS" (the settings object must be
// at the top level). A missing group name reads as "NONE".
AppTypes::GroupDetails_s ReadGroupDetails(QSettings& settings, const QString& agentId);
void WriteGroupDetails(QSettings& settings, const QString& agentId, const AppTypes::GroupDetails_s& details);

// The ids of users who asked to be remembered ("REMEMBEREDGRP" of "CACHE"), most recent first.
QStringList ReadRememberedUsers(QSettings& settings);
// Whether the id the group details stand for (the user id, with separator and group where it
// is sent that way) is one of them; letter case is ignored, as the id went out in the
// gateway's letter case.
bool IsRememberedUser(const QStringList& remembered, const AppTypes::GroupDetails_s& details);

// A password value that an older file holds: scrambled ("ProxyPassword") or in clear
// ("SystemProxyPswd", a certificate's "Password"). New values go to the protected store.
QString ReadLegacyPassword(const QString& stored, bool scrambled);

}  // namespace AppIni
