// The connection-profile manager: the profiles the client knows and the one it connects with.
// This first form reads one profile document: the file named by the command-line option
// --profile, or else the built-in profile. When it names exactly one profile, that profile
// becomes the current one in the state store.
#pragma once

#include <QString>
#include <QStringList>

class ConnectionProfileMgr {
 public:
  // Creates the manager on the first call, which loads the profiles.
  static ConnectionProfileMgr* GetInstance();
  static void DestroyInstance();

  // The names of all known profiles.
  QStringList GetProfileNameList() const { return profileNames_; }

 private:
  ConnectionProfileMgr() = default;
  void Load();

  QStringList profileNames_;
  static ConnectionProfileMgr* instance_;
};
