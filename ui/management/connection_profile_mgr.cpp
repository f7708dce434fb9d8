/*
 * Reads the connection profile file when the instance is first asked for, and keeps the profile
 * names in file order. When the file holds exactly one name, Load also gathers that profile's
 * parts from three arrays (the profile, its agent and its SSL entry, joined by name) and hands
 * them to AppStateMgr as the current profile. A part that is not found comes through as empty text
 * or 0 and does not stop the rest.
 */
#include "ui/management/connection_profile_mgr.h"

#include "app/core/app_literals.h"
#include "app/core/app_state_mgr.h"
#include "app/core/launch_options.h"
#include "app/core/utils.h"
#include "app/core/zv_logging.h"
#include "app/core/zvui_strings.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

ConnectionProfileMgr* ConnectionProfileMgr::instance_ = nullptr;

namespace {

using L = AppLiterals;

// A profile's port is a number or a decimal text; anything else, or a value outside 1..65535,
// gives 0, which the SDK refuses with its own error.
int portOf(const QJsonValue& value) {
  bool ok = true;
  // Text may carry spaces around it, so " 443 " gives 443, while "443x" fails the conversion and
  // 70000 the range; both give 0.
  const int port = value.isString() ? value.toString().trimmed().toInt(&ok) : value.toInt(0);
  return ok && port > 0 && port <= 65535 ? port : 0;
}

// The entry of a named array whose "Name" member equals name.
QJsonObject entryNamed(const QJsonObject& doc, const QString& array, const QString& name) {
  for (const QJsonValue& v : doc.value(array).toArray()) {
    if (v.toObject().value(L::J_CONN_PROFILE_ZAVRID_NAME).toString() == name) return v.toObject();
  }
  return QJsonObject();
}

}  // namespace

ConnectionProfileMgr* ConnectionProfileMgr::GetInstance() {
  if (!instance_) {
    instance_ = new ConnectionProfileMgr();
    // Run once per instance: after a failed load the list stays empty until DestroyInstance and a
    // new GetInstance.
    instance_->Load();
  }
  return instance_;
}

void ConnectionProfileMgr::DestroyInstance() {
  delete instance_;
  instance_ = nullptr;
}

void ConnectionProfileMgr::Load() {
  const QString file = LaunchOptions::Parse(QCoreApplication::arguments()).profile;
  const QString path = file.isEmpty() ? zvui::CONNECTION_PROFILE.text() : file;
  QJsonParseError error{};
  const QJsonDocument json = QJsonDocument::fromJson(utils::ReadDataFromFile(path).toUtf8(), &error);
  if (!json.isObject()) {
    TSLOG_ERROR("Connection profile %s is not a JSON object: %s", path.toUtf8().constData(),
                error.errorString().toUtf8().constData());
    return;
  }
  const QJsonObject doc = json.object();
  for (const QJsonValue& v : doc.value(L::J_CONN_PROFILE_PROFILE_ARRAY).toArray()) {
    const QString name = v.toObject().value(L::J_CONN_PROFILE_PROFILE_NAME).toString().trimmed();
    // Names are trimmed, then blank and repeated ones are dropped: "A", " A " and "" count as one
    // profile below.
    if (!name.isEmpty() && !profileNames_.contains(name)) profileNames_ << name;
  }
  TSLOG_NOTIFY("Loaded %d connection profile(s) from %s", int(profileNames_.size()), path.toUtf8().constData());
  // With none or several there is no single choice to make here, so the current profile is left
  // untouched.
  if (profileNames_.size() != 1) return;

  const QJsonObject profile = entryNamed(doc, L::J_CONN_PROFILE_PROFILE_ARRAY, profileNames_.first());
  QString agentName = profile.value(L::J_CONN_PROFILE_ZAVRID).toString().trimmed();
  if (agentName.isEmpty()) agentName = L::INI_CONNPROFILE_DEFAULT_NAME;
  const QString agent =
      entryNamed(doc, L::J_CONN_PROFILE_ZAVRID_ARRAY, agentName).value(L::J_CONN_PROFILE_ZAVRID_VALUE).toString().trimmed();
  const QString sslName = profile.value(L::J_CONN_PROFILE_CERTIFICATE_NAME).toString().trimmed();
  const QJsonObject ssl = entryNamed(doc, L::J_CONN_PROFILE_SSL_ARRAY, sslName);
  const QJsonValue enable = ssl.value(L::J_CONN_PROFILE_SSL_ENABLE);
  // The flag may be a number or a text: 1 and "1" both give 1, and a text that is no number gives
  // 0.
  const int sslEnable = enable.isString() ? enable.toString().trimmed().toInt() : enable.toInt(0);
  // Only a warning: the profile is still made current, with an empty agent.
  if (agent.isEmpty()) TSLOG_WARN("Profile data found without agent");
  AppStateMgr::SetCurrentProfile(profileNames_.first(), profile.value(L::J_CONN_PROFILE_HOST).toString().trimmed(),
                                 portOf(profile.value(L::J_CONN_PROFILE_PORT)), agent, sslName,
                                 ssl.value(L::J_CONN_PROFILE_SSL_CERTIFICATE).toString(),
                                 ssl.value(L::J_CONN_PROFILE_SSL_PASSWORD).toString(), sslEnable);
}
