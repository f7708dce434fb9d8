// What the INI file remembers of the user between runs: the group the user chose on the
// check-user screen, one record per connection agent (names and ids scrambled), with the
// migration of the earlier plain layout; and, after a login, the remembered users and groups
// that the check-user screen offers.
#include "app/app_controller.h"

#include "appcore/app_ini.h"
#include "appcore/app_state_mgr.h"
#include "appcore/utils.h"
#include "appcore/zv_logging.h"

#include <QSettings>

namespace {

const QString kNone = QStringLiteral("NONE");

bool isNone(const QString& group) { return group.trimmed().compare(kNone, Qt::CaseInsensitive) == 0; }

// "FQDN" in any letter case is the full form (0); anything else is relative (1).
int relativeFlag(const QString& type) { return type.trimmed().compare(AppIni::FQDN, Qt::CaseInsensitive) == 0 ? 0 : 1; }

QString trimmedValue(QSettings& settings, const QString& key, const QString& fallback = QString()) {
  return settings.value(key, fallback).toString().trimmed();
}

QString unscrambled(QString text) { return utils::Unscramble(text); }

// The group details are written only into an INI file that exists.
bool groupIniExists() {
  if (utils::checkFileExists(AppStateMgr::GetIniFile())) return true;
  TSLOG_NOTIFY("Unable to save group details");
  return false;
}

// The log texts of one remembered list.
struct ListTexts {
  const char* removed;      // with the number of earlier entries removed
  const char* writeFailed;
};

// Puts value first in the ";"-list of group/key, without its earlier entries (exact comparison)
// and without empty parts; scrambled lists are read and written scrambled.
void putFirst(const QString& group, const QString& key, const QString& value, bool scrambled, const ListTexts& texts) {
  const QString ini = AppStateMgr::GetIniFile();
  if (!utils::checkFileExists(ini)) {
    TSLOG_NOTIFY("Unable to save user list");
    return;
  }
  QSettings settings(ini, QSettings::IniFormat);
  settings.beginGroup(group);
  QString stored = settings.value(key, QString()).toString().trimmed();
  if (scrambled) stored = utils::Unscramble(stored);
  QStringList list = AppIni::SplitList(stored);
  const int removed = list.removeAll(value);
  if (removed > 0) TSLOG_NOTIFY(texts.removed, removed);
  list.prepend(value);
  QString joined = AppIni::JoinList(list);
  settings.setValue(key, scrambled ? utils::Scramble(joined) : joined);
  settings.endGroup();
  settings.sync();
  if (settings.status() != QSettings::NoError) TSLOG_NOTIFY("%s", texts.writeFailed);
}

// The record of one agent in the current layout, or false when the file has none for it. The
// agent id is a scrambled text that may hold "/", which the settings read as a group separator:
// the record is found by its keys, not among the names of the subgroups.
bool readAgentRecord(QSettings& settings, const QString& agentId, AppTypes::GroupDetails_s& out) {
  settings.beginGroup(AppIni::GRP_USER_GROUP_DETAILS);
  settings.beginGroup(agentId);
  const bool found = !agentId.isEmpty() && !settings.childKeys().isEmpty();
  if (found) {
    const QString group = trimmedValue(settings, AppIni::GroupDetailsGroupKey());
    out.groupName = settings.contains(AppIni::GroupDetailsGroupKey()) ? unscrambled(group) : kNone;
    out.displayRelative = relativeFlag(trimmedValue(settings, AppIni::USERID_DISPLAY_TYPE, AppIni::RELATIVE));
    out.submissionRelative = relativeFlag(trimmedValue(settings, AppIni::USERID_SUBMISSION_TYPE, AppIni::RELATIVE));
    out.separator = trimmedValue(settings, AppIni::SEPARATOR);
    out.userId = unscrambled(trimmedValue(settings, AppIni::GroupDetailsUserKey()));
  }
  settings.endGroup();
  settings.endGroup();
  return found;
}

// The group details of the agent's record, and the name they show, as the state store's.
void useGroupDetails(const AppTypes::GroupDetails_s& details) {
  QString shown = details.userId;
  if (details.displayRelative == 0 && !isNone(details.groupName)) {
    shown = details.userId + details.separator + details.groupName;
  }
  AppStateMgr::SetDisplayUserName(shown);
  AppStateMgr::SetGroupDetails(details);
}

}  // namespace

void AppController::GetGroupDetailsFromIni() {
  const QString agentId = AppStateMgr::GetAgentId();
  QSettings settings(AppStateMgr::GetIniFile(), QSettings::IniFormat);
  settings.sync();

  // The earlier layout kept each agent's record in clear: it moves to the current one, once.
  settings.beginGroup(AppIni::GRP_GROUP_DETAILS_OLD);
  const QStringList oldAgents = settings.childGroups();
  for (const QString& oldAgent : oldAgents) {
    settings.beginGroup(oldAgent);
    AppTypes::GroupDetails_s old;
    old.groupName = trimmedValue(settings, AppIni::GroupDetailsGroupKey(), kNone);
    old.displayRelative = relativeFlag(trimmedValue(settings, AppIni::USERID_DISPLAY_TYPE, AppIni::RELATIVE));
    old.submissionRelative = relativeFlag(trimmedValue(settings, AppIni::USERID_SUBMISSION_TYPE, AppIni::RELATIVE));
    old.separator = trimmedValue(settings, AppIni::SEPARATOR);
    old.userId = trimmedValue(settings, AppIni::USERNAME_OLD);
    settings.endGroup();
    settings.sync();
    SetEncryptedGroupDetailsInIni(oldAgent, old);
  }
  settings.endGroup();
  settings.sync();
  settings.remove(AppIni::GRP_GROUP_DETAILS_OLD);

  AppTypes::GroupDetails_s details;
  if (readAgentRecord(settings, agentId, details)) useGroupDetails(details);
  settings.sync();
}

void AppController::RestoreRememberedUser() {
  QSettings settings(AppStateMgr::GetIniFile(), QSettings::IniFormat);
  settings.sync();
  AppTypes::GroupDetails_s details;
  if (!readAgentRecord(settings, AppStateMgr::GetAgentId(), details)) return;
  if (AppIni::IsRememberedUser(AppIni::ReadRememberedUsers(settings), details)) useGroupDetails(details);
}

void AppController::SetGroupDetailsInIni() {
  if (!groupIniExists()) return;
  QSettings settings(AppStateMgr::GetIniFile(), QSettings::IniFormat);
  settings.sync();
  if (settings.status() == QSettings::NoError) {
    AppIni::WriteGroupDetails(settings, AppStateMgr::GetAgentId(), AppStateMgr::GetGroupDetails());
  }
  settings.sync();
  if (settings.status() != QSettings::NoError) TSLOG_WARN("Unable to store group details.");
}

void AppController::SetEncryptedGroupDetailsInIni(QString agentId, AppTypes::GroupDetails_s details) {
  if (!groupIniExists()) return;
  QSettings settings(AppStateMgr::GetIniFile(), QSettings::IniFormat);
  settings.sync();
  if (settings.status() == QSettings::NoError) {
    AppIni::WriteGroupDetails(settings, agentId, details);
    settings.sync();
  }
  // The earlier layout's group list, in clear, moves along scrambled.
  settings.beginGroup(AppIni::GRP_USERGRP_OLD);
  QString oldList = trimmedValue(settings, AppIni::GROUP_NAME_LIST);
  settings.endGroup();
  settings.sync();
  settings.remove(AppIni::GRP_USERGRP_OLD);
  if (!oldList.isEmpty()) {
    settings.setValue(AppIni::GRP_USERGRPS + QLatin1Char('/') + AppIni::GROUP_NAME_LIST, utils::Scramble(oldList));
  }
  settings.sync();
  if (settings.status() != QSettings::NoError) TSLOG_WARN("Unable to store group details.");
}

void AppController::RememberUserAndGroup() {
  if (AppStateMgr::IsUsernameRemembered()) {
    AppStateMgr::UsernameToBeRemembered(false);
    putFirst(AppIni::GRP_CACHE, AppIni::REMEMBEREDGRP, AppStateMgr::GetSessionUsername(), false,
             {"Removed user from saved list - %d", "Unable to store user name."});
  }
  // "NONE" is how the group details say "no group": it is no group to offer next time.
  const QString group = AppStateMgr::GetGroupDetails().groupName;
  if (group.isEmpty() || isNone(group)) {
    TSLOG_NOTIFY("Group name for logged-in user is empty");
    return;
  }
  putFirst(AppIni::GRP_USERGRPS, AppIni::GROUP_NAME_LIST, group, true,
           {"Removed usergroup from saved list - %d", "Unable to store user groupname."});
}
