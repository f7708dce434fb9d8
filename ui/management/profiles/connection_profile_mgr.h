// The connection-profile manager: the single keeper of the profiles the client knows (the
// built-in one and those imported into the INI file), of their agent identities and SSL
// settings, and of the selected profile, which it hands to the state store so that the next SDK
// initialisation uses it. GUI thread only; no lock.
//
// The built-in document is the resource that zvui::CONNECTION_PROFILE names, or the file given
// with --profile, which takes its place. Imported documents are untrusted: they come from a
// local file or an https URL (verified against the system's authorities and "extra_ca_file"),
// bounded in size and in time without data, and names that could reshape the INI file
// (empty, "/", "\", control characters) are refused.
#pragma once

#include <QMap>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QStringList>

// One connection profile.
struct ConnProfile_s {
  QString agentName;  // agent identity; empty means "Default"
  QString host;
  int port = 0;
  QString sslName;  // entry of the SSL settings; may be empty
};

// The SSL settings of a profile, handed on unchanged.
struct SSLDetails_s {
  QString certificate;
  QString password;
  int enable = 0;
};

using AgentIdMap = QMap<QString, QString>;  // agent-identity name -> blob (Base64 text)
using ConnProfileMap = QMap<QString, ConnProfile_s>;
using SSLDetailsMap = QMap<QString, SSLDetails_s>;

class ConnectionProfileMgr : public QObject {
  Q_OBJECT

 public:
  ~ConnectionProfileMgr() override;

  // Creates the instance on the first call and loads everything: the built-in document, the
  // three INI groups and the saved selection.
  static ConnectionProfileMgr* GetInstance();
  // Runs the loads again into the existing members (nothing is cleared first).
  void Initialize();
  static void DestroyInstance();
  static ConnectionProfileMgr* mpConnProMgr;

  QStringList GetProfileNameList() const { return mlstProfileNames; }
  QStringList GetBuiltInConnProfileNames() const { return mBuiltInProfiles.keys(); }
  QStringList GetImportedConnProfileNames() const { return mImportedProfiles.keys(); }
  bool IsBuiltInProfile(const QString& name) const { return mBuiltInProfiles.contains(name); }
  QString GetSelectedProfile() const { return mqszSelectedProfile; }

  // Resolves, activates (state store) and persists ("ConnectedTo") a profile. False with the
  // reason in error when the name is empty, unknown or the INI file cannot be written (the
  // activation then holds for this run).
  bool SetSelectedConnProfileName(QString name, QString& error);
  // Resolves a profile by name into its record, its agent blob and its SSL settings.
  bool GetConnectionProfileByName(QString name, ConnProfile_s& profile, QString& agentBlob, SSLDetails_s& ssl);
  // Deletes an imported profile from memory and from the INI file; message gets the text for
  // the user on success and for a built-in profile.
  bool DeleteConnProfileFromSettingFile(QString& message, QString name);

  // Reads a connection-profile document into the three maps and appends the acceptable names
  // it meets to the profile-name list. False only when the text is not JSON (parseError then
  // says why, when given).
  bool LoadProfileFromData(QString text, AgentIdMap& agents, ConnProfileMap& profiles, SSLDetailsMap& ssl,
                           QString* parseError = nullptr);
  // Fetches a document from a local file or an https URL and stores what it holds. True when at
  // least one profile was stored; message is the text for the user.
  bool LoadProfileFromImportedFile(QString& message, QString pathOrUrl);

  // The three writers of an import. Each refuses names that are not acceptable (listed in
  // refused, when given, and logged) and fails when the INI file cannot be written.
  bool StoreConnProfileInSettingFile(ConnProfileMap profiles, QStringList& stored, QStringList& refused);
  bool StoreSSLInSettingFile(SSLDetailsMap ssl, QStringList* refused = nullptr);
  bool StoreAgentZavridToSettingFile(AgentIdMap agents, QString& error, QStringList* refused = nullptr);

  // Why the connection-profile file named on the command line (--profile) gave no profile: its
  // name and the reason, ready to be shown; empty when none was named or it was read.
  QString ProfileFileProblem() const { return mqszProfileFileProblem; }

  // A name that may become an INI group or key: not empty, no "/", "\" or control character.
  static bool IsAcceptableName(const QString& name);

  // The credential-store service under which certificate passwords are kept (account: the SSL
  // settings name).
  static const char* const kSslPasswordService;

 public slots:
  void HandleSSLErrors(const QList<QSslError>& errors);
  void HandleReplyMetaDataChangedSSLErrors();

 private:
  ConnectionProfileMgr() = default;
  void LoadAll();
  void LoadBuiltInProfiles();
  void LoadImportedProfilesFromIni();
  void LoadAgentIdFromIni();
  void LoadSSLFromIni();
  void LoadSelectedConnProfileFromSetting();
  void AddProfileName(const QString& name);
  QString FirstBuiltInName() const;

  ConnProfileMap mBuiltInProfiles;
  ConnProfileMap mImportedProfiles;
  AgentIdMap mBuiltInAgentIds;
  AgentIdMap mImportedAgentIds;
  QStringList mlstProfileNames;
  QString mqszSelectedProfile;
  SSLDetailsMap mBuiltInSSL;
  SSLDetailsMap mImportedSSL;
  QString mqszProfileFileProblem;
};
