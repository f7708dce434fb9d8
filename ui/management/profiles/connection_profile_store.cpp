// The connection-profile document reader and the three writers that put an import into the INI
// groups and the manager's imported maps.
#include "appcore/app_literals.h"
#include "appcore/app_state_mgr.h"
#include "appcore/utils.h"
#include "appcore/zv_logging.h"
#include "ui/management/profiles/connection_profile_mgr.h"
#include "ui/management/profiles/ssl_password.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <cmath>
#include <limits>

namespace {

using L = AppLiterals;

// A missing key yields an undefined value, so absent members and members of another type both come
// back as an empty string; a number such as 5 is not turned into "5". Callers therefore can't tell
// "missing" from "empty".
QString TextOf(const QJsonObject& object, const QString& key) {
  const QJsonValue v = object.value(key);
  return v.isString() ? v.toString() : QString();
}

// A decimal string, or a whole number that fits 32 bits; anything else 0.
int PortOf(const QJsonValue& v) {
  // Base 10 is fixed, so "443" gives 443 while "0x1BB", "abc" or a number too large for int leaves
  // ok false and gives 0. The port range is not checked here: "70000" passes through as 70000 and
  // is dealt with when the profile is stored.
  if (v.isString()) {
    bool ok = false;
    const int port = v.toString().toInt(&ok, 10);
    return ok ? port : 0;
  }
  if (v.isDouble()) {
    const double d = v.toDouble();
    // JSON numbers arrive as doubles. 443.0 passes, 443.5 fails the floor test and falls through
    // to 0. The range test must come before the cast, because converting a double that doesn't fit
    // an int is undefined behaviour.
    if (std::floor(d) == d && d >= std::numeric_limits<qint32>::min() && d <= std::numeric_limits<qint32>::max()) {
      return int(d);
    }
  }
  return 0;
}

// Only a whole number counts; true and everything else give 0.
int EnableOf(const QJsonValue& v) {
  if (!v.isDouble()) return 0;
  const double d = v.toDouble();
  // As with ports, 1 and 1.0 give 1 while 1.5 gives 0, and the bound keeps the cast defined. The
  // string "1" has already been turned into 0 by the isDouble test above.
  return std::floor(d) == d && std::fabs(d) <= std::numeric_limits<qint32>::max() ? int(d) : 0;
}

// The INI file for an import's writers; null (with the reason logged by the caller's texts)
// when its folder is missing or it cannot be written.
enum class IniProblem { None, NotFound, NotWritable };
// The caller owns the returned settings object, and problem is set on every path. The pointer may
// be used only when problem is None, which is why each writer tests the other two values before
// its first beginGroup.
std::unique_ptr<QSettings> OpenIniForWriting(IniProblem& problem) {
  const QString path = AppStateMgr::GetIniFile();
  if (!utils::checkFileExists(path)) {
    problem = IniProblem::NotFound;
    return nullptr;
  }
  auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
  if (!settings->isWritable()) {
    problem = IniProblem::NotWritable;
    return nullptr;
  }
  problem = IniProblem::None;
  return settings;
}

// Refuses names that could reshape the INI file (a "/" makes a subgroup, control characters
// break lines); the name is logged quoted and escaped so that the log stays one line per record.
bool RefuseOddName(const QString& what, const QString& name, QStringList* refused) {
  // True means "refused, skip this entry", so the writers call this before opening a group for the
  // name or changing a map.
  if (ConnectionProfileMgr::IsAcceptableName(name)) return false;
  // Only the space is exempted from the escaping besides the characters that never need it, so a
  // line feed inside a name is logged as %0A.
  TSLOG_WARN("Refused %s with an empty name or one holding '/', '\\' or control characters: \"%s\"",
             what.toUtf8().constData(), name.toUtf8().toPercentEncoding(" ").constData());
  if (refused) {
    // Listed for the user with the control characters made visible.
    QString shown = name.isEmpty() ? QStringLiteral("\"\"") : name;
    for (QChar& c : shown) {
      if (c.category() == QChar::Other_Control) c = QChar::ReplacementCharacter;
    }
    refused->append(shown);
  }
  return true;
}

}  // namespace

// Fills the caller's maps without clearing them; an entry whose name is already there replaces the
// earlier one, so the last duplicate in a document wins. Only a JSON syntax error returns false.
// Empty text, a missing array or one of the wrong type is logged and still returns true, so
// success doesn't mean that a profile was found: callers have to look at the maps.
bool ConnectionProfileMgr::LoadProfileFromData(QString text, AgentIdMap& agents, ConnProfileMap& profiles,
                                               SSLDetailsMap& ssl, QString* parseError) {
  text = text.trimmed();
  if (text.isEmpty()) {
    TSLOG_ERROR("Cannot load connection profiles data empty.");
    return true;
  }
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) {
    TSLOG_ERROR("Unable to parse json error - %s", error.errorString().toUtf8().constData());
    if (parseError) *parseError = error.errorString();
    return false;
  }
  const QJsonObject top = doc.object();  // not an object: no members

  const QJsonValue sslArray = top.value(L::J_CONN_PROFILE_SSL_ARRAY);
  // Missing or null SSL settings are a normal case here, whereas a null profile or agent array
  // ends up in the error branch further down.
  if (sslArray.isUndefined() || sslArray.isNull()) {
    TSLOG_NOTIFY("NON-SSL profile");
  } else if (sslArray.isArray()) {
    for (const QJsonValue& v : sslArray.toArray()) {
      // An element that isn't an object becomes an empty object, which yields an entry with an
      // empty name and default values instead of stopping the loop.
      const QJsonObject o = v.toObject();
      const QString name = TextOf(o, L::J_CONN_PROFILE_SSL_NAME);
      SSLDetails_s entry;
      entry.certificate = TextOf(o, L::J_CONN_PROFILE_SSL_CERTIFICATE);
      entry.password = TextOf(o, L::J_CONN_PROFILE_SSL_PASSWORD);
      entry.enable = EnableOf(o.value(L::J_CONN_PROFILE_SSL_ENABLE));
      if (IsAcceptableName(name)) AddProfileName(name);
      // The entry goes into the map even when its name was kept off the name list. The writers can
      // then refuse it and report it to the user.
      ssl.insert(name, entry);
    }
  } else {
    TSLOG_ERROR("SSL array is invalid or empty");
  }

  const QJsonValue profileArray = top.value(L::J_CONN_PROFILE_PROFILE_ARRAY);
  if (profileArray.isUndefined()) {
    TSLOG_ERROR("Profile array not found in json.");
  } else if (profileArray.isArray()) {
    for (const QJsonValue& v : profileArray.toArray()) {
      const QJsonObject o = v.toObject();
      const QString name = TextOf(o, L::J_CONN_PROFILE_PROFILE_NAME);
      ConnProfile_s profile;
      profile.agentName = TextOf(o, L::J_CONN_PROFILE_ZAVRID);
      profile.host = TextOf(o, L::J_CONN_PROFILE_HOST);
      profile.port = PortOf(o.value(L::J_CONN_PROFILE_PORT));
      profile.sslName = TextOf(o, L::J_CONN_PROFILE_CERTIFICATE_NAME);
      if (IsAcceptableName(name)) AddProfileName(name);
      profiles.insert(name, profile);
    }
  } else {
    TSLOG_ERROR("Profile array invalid or empty.");
  }

  const QJsonValue agentArray = top.value(L::J_CONN_PROFILE_ZAVRID_ARRAY);
  if (agentArray.isUndefined()) {
    TSLOG_ERROR("Zavrid array not found in json.");
  } else if (agentArray.isArray()) {
    for (const QJsonValue& v : agentArray.toArray()) {
      const QJsonObject o = v.toObject();
      // No name check and no listing here: identities are not profiles, and odd names are refused
      // when they are stored.
      agents.insert(TextOf(o, L::J_CONN_PROFILE_ZAVRID_NAME), TextOf(o, L::J_CONN_PROFILE_ZAVRID_VALUE));
    }
  } else {
    TSLOG_ERROR("Zavrid array invalid or empty.");
  }
  return true;
}

// Writes each acceptable profile as a subgroup named after it and mirrors it in mImportedProfiles.
// The two lists are appended to, not cleared, and a refused entry doesn't make the call fail;
// false is about the INI file only.
bool ConnectionProfileMgr::StoreConnProfileInSettingFile(ConnProfileMap profiles, QStringList& stored,
                                                        QStringList& refused) {
  IniProblem problem;
  auto settings = OpenIniForWriting(problem);
  if (problem == IniProblem::NotFound) {
    TSLOG_ERROR("Failed to import profiles: INI file is not found");
    return false;
  }
  if (problem == IniProblem::NotWritable) {
    TSLOG_ERROR("Failed to import profiles: INI file is not writable");
    return false;
  }
  settings->beginGroup(L::INI_GRP_CONNPROFILE);
  for (auto it = profiles.cbegin(); it != profiles.cend(); ++it) {
    const QString& name = it.key();
    const ConnProfile_s& profile = it.value();
    if (RefuseOddName(QStringLiteral("profile"), name, &refused)) continue;
    // A built-in name is refused so that one name can't stand for both a built-in and an imported
    // profile.
    if (IsBuiltInProfile(name)) {
      refused << name;
      TSLOG_WARN("Failed to import profile %s as in built-in profile", name.toUtf8().constData());
      continue;
    }
    if (profile.host.isEmpty()) {
      refused << name;
      TSLOG_WARN("Failed to import profile %s as hostname is empty", name.toUtf8().constData());
      continue;
    }
    // All the refusals above use continue before this point, so beginGroup and endGroup stay
    // paired. A continue placed between them would nest the next profile inside this one.
    settings->beginGroup(name);
    settings->setValue(L::INI_CONNPROFILE_HOST, profile.host);
    // The cast lets one comparison catch both ends: -1 becomes 4294967295 and, like 70000, is
    // written as 443. 0 and 65535 are written unchanged.
    settings->setValue(L::INI_CONNPROFILE_PORT, quint32(profile.port) > 65535u ? 443 : profile.port);
    settings->setValue(L::INI_CONNPROFILE_ZAVRID,
                       profile.agentName.isEmpty() ? L::INI_CONNPROFILE_DEFAULT_NAME : profile.agentName);
    settings->setValue(L::INI_CONNPROFILE_CERTIFICATE_NAME, profile.sslName);
    settings->endGroup();
    mImportedProfiles.insert(name, profile);
    stored << name;
  }
  settings->endGroup();
  // QSettings buffers its writes; sync forces them to disk so that status can report a write error
  // here rather than lose it in the destructor.
  settings->sync();
  if (settings->status() != QSettings::NoError) {
    TSLOG_ERROR("Failed to import profiles: Reason Status is %d", int(settings->status()));
    return false;
  }
  return true;
}

// Splits each entry: the password goes to SslPassword, the certificate and enable flag to the INI
// group.
bool ConnectionProfileMgr::StoreSSLInSettingFile(SSLDetailsMap ssl, QStringList* refused) {
  IniProblem problem;
  auto settings = OpenIniForWriting(problem);
  if (problem == IniProblem::NotFound) {
    TSLOG_ERROR("Failed to SSL Data: INI file is not found");
    return false;
  }
  if (problem == IniProblem::NotWritable) {
    TSLOG_ERROR("Failed to store SSL Data: INI file is not writable");
    return false;
  }
  // One password that can't be kept doesn't stop the loop: the other entries are still stored, and
  // the failure shows in the return value.
  bool passwordsKept = true;
  settings->beginGroup(L::INI_GRP_SSL);
  for (auto it = ssl.cbegin(); it != ssl.cend(); ++it) {
    const QString& name = it.key();
    if (RefuseOddName(QStringLiteral("SSL settings"), name, refused)) continue;
    QString why;
    // The password is saved first, so an entry whose password could not be kept gets neither new
    // INI values nor a place in the imported map.
    if (!SslPassword::Save(name, it.value().password, why)) {
      TSLOG_ERROR("Failed to keep the certificate password of %s: %s", name.toUtf8().constData(),
                  why.toUtf8().constData());
      passwordsKept = false;
      continue;
    }
    settings->beginGroup(name);
    settings->setValue(L::INI_SSL_CERTIFICATE, it.value().certificate);
    settings->setValue(L::INI_SSL_ENABLE, it.value().enable);
    // The password lives in the protected store now; a clear one of an older file goes.
    settings->remove(L::INI_SSL_PASSWORD);
    settings->endGroup();
    mImportedSSL.insert(name, it.value());
  }
  settings->endGroup();
  settings->sync();
  if (settings->status() != QSettings::NoError) {
    TSLOG_ERROR("Failed to save imported ssl data: Reason Status is %d", int(settings->status()));
    return false;
  }
  return passwordsKept;
}

// Reports file problems through error, which is cleared first so that text from an earlier call
// can't remain. Refused names don't set it and don't make the call fail.
bool ConnectionProfileMgr::StoreAgentZavridToSettingFile(AgentIdMap agents, QString& error, QStringList* refused) {
  error.clear();
  IniProblem problem;
  auto settings = OpenIniForWriting(problem);
  if (problem == IniProblem::NotFound) {
    error = QStringLiteral("Store agentZavrid failed: INI file not found.");
    return false;
  }
  if (problem == IniProblem::NotWritable) {
    error = QStringLiteral("Store agentZavrid failed: INI file is not writable");
    return false;
  }
  settings->beginGroup(L::INI_GRP_ZAVRID);
  for (auto it = agents.cbegin(); it != agents.cend(); ++it) {
    const QString& name = it.key();
    // Skipped silently, without an entry in refused: an import can't overwrite the identity that
    // profiles naming no agent fall back to.
    if (name == L::INI_CONNPROFILE_DEFAULT_NAME) continue;
    if (RefuseOddName(QStringLiteral("agent identity"), name, refused)) continue;
    // The blob is stored directly as name = value in the group, with no subgroup per entry as
    // profiles and SSL settings have.
    settings->setValue(name, it.value());
    if (mImportedAgentIds.contains(name)) {
      TSLOG_WARN("Failed to load connector - %s", name.toUtf8().constData());
    } else {
      mImportedAgentIds.insert(name, it.value());
    }
  }
  settings->endGroup();
  settings->sync();
  if (settings->status() != QSettings::NoError) {
    error = QStringLiteral("Store AgentZavrid failed: status=%1").arg(int(settings->status()));
    return false;
  }
  return true;
}
