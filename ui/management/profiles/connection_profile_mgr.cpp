// The manager's loading, resolution, selection and deletion. The document reader and the
// writers of an import are in connection_profile_store.cpp, the download in
// connection_profile_import.cpp.
#include "ui/management/profiles/connection_profile_mgr.h"

#include "appcore/app_literals.h"
#include "appcore/app_state_mgr.h"
#include "appcore/launch_options.h"
#include "appcore/utils.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "ui/management/profiles/ssl_password.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

// Null until the first GetInstance, and again after DestroyInstance; the next GetInstance then
// builds a new manager and loads everything afresh.
ConnectionProfileMgr* ConnectionProfileMgr::mpConnProMgr = nullptr;
const char* const ConnectionProfileMgr::kSslPasswordService = "SSLSettings/Password";

namespace {

using L = AppLiterals;

// Ports above 65535, taken as unsigned (so any negative one too), fall back to the gateway's
// usual 443; 0 stays 0.
int BoundedPort(int port) { return quint32(port) > 65535u ? 443 : port; }

// The INI file opened for reading, or null when its folder is missing or it cannot be read.
std::unique_ptr<QSettings> OpenIniForReading() {
  const QString path = AppStateMgr::GetIniFile();
  if (!utils::checkFileExists(path)) return nullptr;
  auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
  // Syncing first lets an access or format error show in status() before any value is read.
  // Callers take null as "nothing imported" and leave their maps as they are.
  settings->sync();
  if (settings->status() != QSettings::NoError) return nullptr;
  return settings;
}

}  // namespace

ConnectionProfileMgr::~ConnectionProfileMgr() {
  if (mpConnProMgr == this) mpConnProMgr = nullptr;
}

ConnectionProfileMgr* ConnectionProfileMgr::GetInstance() {
  if (!mpConnProMgr) {
    // The pointer is set before LoadAll runs, so a call to GetInstance during loading would get
    // this object instead of starting a second one.
    mpConnProMgr = new ConnectionProfileMgr();
    mpConnProMgr->LoadAll();
  }
  return mpConnProMgr;
}

void ConnectionProfileMgr::Initialize() { LoadAll(); }

void ConnectionProfileMgr::DestroyInstance() {
  delete mpConnProMgr;
  mpConnProMgr = nullptr;
}

bool ConnectionProfileMgr::IsAcceptableName(const QString& name) {
  if (name.isEmpty()) return false;
  // An imported profile's name is an INI group, and QSettings reads a slash as a level: "work/eu"
  // would become the group "work" with a child "eu", and the loader would list only "work".
  for (const QChar c : name) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control) return false;
  }
  return true;
}

void ConnectionProfileMgr::AddProfileName(const QString& name) {
  // Names must stay unique, since the default rule in SetSelectedConnProfileName depends on this
  // list holding exactly one.
  if (!mlstProfileNames.contains(name)) mlstProfileNames << name;
}

QString ConnectionProfileMgr::FirstBuiltInName() const {
  // The first name in the map's key order, not in the order of the document. firstKey() must not
  // be called on an empty map, hence the check.
  return mBuiltInProfiles.isEmpty() ? QString() : mBuiltInProfiles.firstKey();
}

// The selection comes last because it resolves the saved name through the maps and the name list
// that the other steps fill.
void ConnectionProfileMgr::LoadAll() {
  LoadBuiltInProfiles();
  LoadImportedProfilesFromIni();
  LoadAgentIdFromIni();
  LoadSSLFromIni();
  LoadSelectedConnProfileFromSetting();
}

void ConnectionProfileMgr::LoadBuiltInProfiles() {
  // A document given with --profile takes the place of the compiled-in one.
  const QString file = LaunchOptions::Parse(QCoreApplication::arguments()).profile;
  if (file.isEmpty()) {
    LoadProfileFromData(utils::ReadDataFromFile(zvui::CONNECTION_PROFILE.text()), mBuiltInAgentIds, mBuiltInProfiles,
                        mBuiltInSSL);
    return;
  }
  // The user named the file: when it gives no profile, he is told which file and why (else the
  // first he would hear of it is a login refused for a port that is not there).
  mqszProfileFileProblem.clear();
  QString reason;
  QFile source(file);
  const QFileInfo info(file);
  // The checks run from the outside in, and the first that fails gives the reason. A folder passes
  // exists() and is caught by isFile(); the open in the third condition is what the last branch
  // reads from.
  if (!info.exists()) {
    reason = QStringLiteral("the file does not exist");
  } else if (!info.isFile()) {
    reason = QStringLiteral("it is not a file");
  } else if (!source.open(QIODevice::ReadOnly)) {
    reason = source.errorString();
  } else {
    QString parseError;
    const int before = mBuiltInProfiles.size();
    const QString text = QString::fromUtf8(source.readAll());
    if (text.trimmed().isEmpty()) {
      reason = QStringLiteral("the file is empty");
    } else if (!LoadProfileFromData(text, mBuiltInAgentIds, mBuiltInProfiles, mBuiltInSSL, &parseError)) {
      reason = QStringLiteral("it is not valid JSON (%1)").arg(parseError);
    } else if (mBuiltInProfiles.size() == before) {
      reason = QStringLiteral("it holds no connection profile");
    }
  }
  // A bad file does not stop the start, and the compiled-in document is not loaded in its place.
  // The text kept in mqszProfileFileProblem says why.
  if (reason.isEmpty()) return;
  mqszProfileFileProblem =
      QStringLiteral("The connection profile file \"%1\" cannot be used: %2.").arg(QDir::toNativeSeparators(file), reason);
  TSLOG_ERROR("%s", mqszProfileFileProblem.toUtf8().constData());
}

void ConnectionProfileMgr::LoadImportedProfilesFromIni() {
  auto settings = OpenIniForReading();
  if (!settings) return;
  settings->beginGroup(L::INI_GRP_CONNPROFILE);
  // Each child group is one profile. The selected name is a plain key beside those groups, so
  // childGroups() does not return it.
  for (const QString& name : settings->childGroups()) {
    settings->beginGroup(name);
    ConnProfile_s profile;
    profile.host = settings->value(L::INI_CONNPROFILE_HOST).toString();
    profile.agentName = settings->value(L::INI_CONNPROFILE_ZAVRID).toString();
    profile.port = settings->value(L::INI_CONNPROFILE_PORT, 443).toInt();
    profile.sslName = settings->value(L::INI_CONNPROFILE_CERTIFICATE_NAME).toString();
    settings->endGroup();
    // The inner group is already closed here, so skipping an entry without a host keeps beginGroup
    // and endGroup paired.
    if (profile.host.isEmpty()) continue;
    if (profile.agentName.isEmpty()) profile.agentName = L::INI_CONNPROFILE_DEFAULT_NAME;
    // A stored 99999 or -1 becomes 443, as does a missing port through the default above; text
    // that is no number reads as 0 and stays 0.
    profile.port = BoundedPort(profile.port);
    mImportedProfiles.insert(name, profile);
    AddProfileName(name);
  }
  settings->endGroup();
}

void ConnectionProfileMgr::LoadAgentIdFromIni() {
  auto settings = OpenIniForReading();
  if (!settings) return;
  settings->beginGroup(L::INI_GRP_ZAVRID);
  for (const QString& key : settings->childKeys()) {
    const QString blob = settings->value(key).toString().trimmed();
    // Blank entries are left out, so that finding a key in this map means there is a blob to use.
    if (!blob.isEmpty()) mImportedAgentIds.insert(key, blob);
  }
  settings->endGroup();
}

void ConnectionProfileMgr::LoadSSLFromIni() {
  auto settings = OpenIniForReading();
  if (!settings) return;
  settings->beginGroup(L::INI_GRP_SSL);
  for (const QString& name : settings->childGroups()) {
    settings->beginGroup(name);
    SSLDetails_s ssl;
    ssl.certificate = settings->value(L::INI_SSL_CERTIFICATE).toString();
    ssl.password = SslPassword::Load(name, settings->value(L::INI_SSL_PASSWORD).toString());
    ssl.enable = settings->value(L::INI_SSL_ENABLE, 0).toInt();
    settings->endGroup();
    mImportedSSL.insert(name, ssl);
    // SSL entries share the name list with the profiles. A listed name is thus no proof of a
    // profile, and an imported SSL entry with a name of its own also ends the "only one name" case
    // of the default rule.
    AddProfileName(name);
  }
  settings->endGroup();
}

void ConnectionProfileMgr::LoadSelectedConnProfileFromSetting() {
  QString name, error;
  if (!utils::getIniConfigStr(L::INI_GRP_CONNPROFILE, L::INI_CONNPROFILE_SELECTED, QString(), name, error)) {
    TSLOG_WARN("Failed to read connection profile from settings file: %s", error.toUtf8().constData());
    // A failed read is treated like an empty selection, so the default rule can still choose the
    // built-in profile.
    name.clear();
  }
  name = name.trimmed();
  // Success also writes the name back to the INI file. A failure is only logged, and loading ends
  // with no newly selected profile.
  if (!SetSelectedConnProfileName(name, error)) {
    TSLOG_NOTIFY("Failed to activate connection profile (%s) from ini : %s", name.toUtf8().constData(),
                 error.trimmed().toUtf8().constData());
  }
}

bool ConnectionProfileMgr::GetConnectionProfileByName(QString name, ConnProfile_s& profile, QString& agentBlob,
                                                      SSLDetails_s& ssl) {
  name = name.trimmed();
  if (name.isEmpty() || !mlstProfileNames.contains(name)) return false;
  const bool builtIn = mBuiltInProfiles.contains(name);
  // The name list also holds SSL entries, so the name must be in one of the profile maps as well.
  // When both have it, the built-in profile wins.
  if (!builtIn && !mImportedProfiles.contains(name)) return false;

  profile = builtIn ? mBuiltInProfiles.value(name) : mImportedProfiles.value(name);
  // This is a first guess by the profile's own name, which the lookup by agent name below may
  // replace. For a profile "Office" with the agent "Branch", the blob of "Branch" wins if there is
  // one, else that of "Office" stays.
  agentBlob = (builtIn ? mBuiltInAgentIds : mImportedAgentIds).value(name);
  // Built-in SSL details go before imported ones. If neither map has the name, ssl keeps what the
  // caller passed, so callers should pass a fresh one.
  if (mBuiltInSSL.contains(profile.sslName)) {
    ssl = mBuiltInSSL.value(profile.sslName);
  } else if (mImportedSSL.contains(profile.sslName)) {
    ssl = mImportedSSL.value(profile.sslName);
  }
  if (profile.agentName.trimmed().isEmpty()) profile.agentName = L::INI_CONNPROFILE_DEFAULT_NAME;
  if (mBuiltInAgentIds.contains(profile.agentName)) {
    agentBlob = mBuiltInAgentIds.value(profile.agentName);
  } else if (mImportedAgentIds.contains(profile.agentName)) {
    agentBlob = mImportedAgentIds.value(profile.agentName);
  }
  // A missing blob is only logged: the profile still counts as found, and the caller gets an empty
  // blob.
  if (agentBlob.isEmpty()) TSLOG_WARN("Profile data found without agent");
  return true;
}

bool ConnectionProfileMgr::SetSelectedConnProfileName(QString name, QString& error) {
  static const QString kPrefix = QStringLiteral("Failed to save selected connection profile in ini : ");
  error.clear();
  name = name.trimmed();
  // The default rule needs a built-in profile; without one nothing is chosen for the user.
  if (name.isEmpty() && mlstProfileNames.size() == 1 && !FirstBuiltInName().isEmpty()) {
    TSLOG_NOTIFY("Activating default connection profile");
    name = FirstBuiltInName();
  }
  ConnProfile_s profile;
  QString agentBlob;
  SSLDetails_s ssl;
  if (name.isEmpty()) {
    error = kPrefix + QStringLiteral("Empty name provided");
  } else {
    if (!GetConnectionProfileByName(name, profile, agentBlob, ssl)) {
      TSLOG_NOTIFY("Data not found for profile - (%s)", name.toUtf8().constData());
      name.clear();
      // A name without data, such as that of a profile since removed, gets the same default rule
      // as an empty one.
      if (mlstProfileNames.size() == 1 && !FirstBuiltInName().isEmpty()) {
        name = FirstBuiltInName();
        TSLOG_NOTIFY("Activating default connection profile - %s", name.toUtf8().constData());
        profile = ConnProfile_s();
        agentBlob.clear();
        ssl = SSLDetails_s();
        if (!GetConnectionProfileByName(name, profile, agentBlob, ssl)) name.clear();
      }
    }
    if (name.isEmpty()) error = kPrefix + QStringLiteral("Selected profile is invalid as it has not data");
  }

  if (error.isEmpty()) {
    mqszSelectedProfile = name;
    // The running program switches before the INI file is touched. A false return caused by the
    // file therefore means that the choice was not saved, not that the old profile is still in
    // use.
    AppStateMgr::SetCurrentProfile(name, profile.host, profile.port, agentBlob, profile.sslName, ssl.certificate,
                                   ssl.password, ssl.enable);
    const QString path = AppStateMgr::GetIniFile();
    if (!utils::checkFileExists(path)) {
      error = kPrefix + QStringLiteral("INI file not found.");
    } else {
      QSettings settings(path, QSettings::IniFormat);
      if (!settings.isWritable()) {
        error = kPrefix + QStringLiteral("INI file is not writable");
      } else {
        settings.setValue(L::INI_GRP_CONNPROFILE + QLatin1Char('/') + L::INI_CONNPROFILE_SELECTED, name);
        // sync() forces the write now; without it status() could not yet tell of a failure to
        // save.
        settings.sync();
        if (settings.status() != QSettings::NoError) {
          error = QStringLiteral("Store AgentZavrid failed: status=%1").arg(int(settings.status()));
        }
      }
    }
  }
  if (error.isEmpty()) return true;
  TSLOG_ERROR("%s", error.toUtf8().constData());
  return false;
}

bool ConnectionProfileMgr::DeleteConnProfileFromSettingFile(QString& message, QString name) {
  if (IsBuiltInProfile(name)) {
    message = QStringLiteral("Cannot delete built-in profile");
    return false;
  }
  // An unknown name returns false with message untouched, as do the INI failures below, so the
  // caller needs a text of its own for them.
  if (!mImportedProfiles.contains(name)) return false;

  // The profile is taken out of the map before the scan, or it would count as a user of its own
  // agent and certificate.
  const ConnProfile_s gone = mImportedProfiles.take(name);
  // An empty agent name stands for "Default", which serves every such profile and stays.
  bool agentNeeded = gone.agentName.isEmpty() || gone.agentName == L::INI_CONNPROFILE_DEFAULT_NAME;
  bool sslNeeded = gone.sslName.isEmpty();
  for (const ConnProfile_s& other : qAsConst(mImportedProfiles)) {
    // If "A" and "B" both use the agent "Branch", deleting "A" keeps the identity and deleting "B"
    // afterwards removes it.
    if (other.agentName == gone.agentName) agentNeeded = true;
    if (other.sslName == gone.sslName) sslNeeded = true;
  }
  // The built-in profile may name an imported entry too.
  for (const ConnProfile_s& other : qAsConst(mBuiltInProfiles)) {
    if (other.sslName == gone.sslName) sslNeeded = true;
  }
  // The SSL entry stays with the agent identity. It also stays while another profile names it:
  // removing it would take that profile's client certificate away.
  if (agentNeeded) sslNeeded = true;

  const QString path = AppStateMgr::GetIniFile();
  if (!utils::checkFileExists(path)) {
    TSLOG_ERROR("Delete Connection Profile failed: INI NOT FOUND");
    return false;
  }
  QSettings settings(path, QSettings::IniFormat);
  settings.beginGroup(L::INI_GRP_CONNPROFILE);
  // Removing a group name drops all the keys below it. This and the read of the selected name are
  // relative to the open group, so both must come before endGroup().
  settings.remove(name);
  const bool wasSelected = settings.value(L::INI_CONNPROFILE_SELECTED).toString().trimmed() == name;
  settings.endGroup();
  // The file and the running program can disagree, for instance after a selection that could not
  // be saved, so either one naming the deleted profile triggers the fallback.
  if (wasSelected || mqszSelectedProfile == name) {
    TSLOG_NOTIFY("User selected profile deleted hence following back to default selected");
    const QString fallback = FirstBuiltInName();
    settings.setValue(L::INI_GRP_CONNPROFILE + QLatin1Char('/') + L::INI_CONNPROFILE_SELECTED, fallback);
    // The removal and the new selection are written out before SetSelectedConnProfileName opens
    // its own QSettings on the same file.
    settings.sync();
    if (fallback.isEmpty()) {
      // Without a built-in profile there is nothing to fall back to: the user is asked.
      mqszSelectedProfile.clear();
      AppStateMgr::SetCurrentProfile(QString(), QString(), 0, QString(), QString(), QString(), QString(), 0);
    } else {
      QString error;
      // The result is not checked here: that method logs its own failure, and the deletion goes
      // on.
      SetSelectedConnProfileName(fallback, error);
    }
  }
  if (!agentNeeded) {
    mImportedAgentIds.remove(gone.agentName);
    // The agent name cannot be empty here, because agentNeeded starts true for an empty one. That
    // matters: with an empty name the key would shrink to the group itself, and every stored
    // identity would be removed.
    settings.remove(L::INI_GRP_ZAVRID + QLatin1Char('/') + gone.agentName);
  }
  // The entry leaves the map, the INI file and the password store together. As with the agent, an
  // empty name never gets here, so the whole SSL group cannot be removed by accident.
  if (!sslNeeded) {
    mImportedSSL.remove(gone.sslName);
    settings.remove(L::INI_GRP_SSL + QLatin1Char('/') + gone.sslName);
    SslPassword::Remove(gone.sslName);
  }
  settings.sync();
  // One check covers all the removals above, and the success text is set only after it.
  if (settings.status() != QSettings::NoError) {
    TSLOG_ERROR("Delete Connection Profile %s failed: %d", name.toUtf8().constData(), int(settings.status()));
    return false;
  }
  message = QStringLiteral("Successfully deleted profile");
  return true;
}
