// The user's proxy settings on a temporary INI file: the first load by mode (the system mode
// takes the desktop's web proxy and writes group "Proxy"), the second load from the state
// store, failures of the file, the password in the protected store (an old scrambled one still
// read), and the application-wide proxy.
#include "appcore/app_state_mgr.h"
#include "appcore/utils.h"
#include "platform/fakes/memory_credential_store.h"
#include "platform/fakes/recording_system_proxy.h"
#include "services/proxy_mgr.h"
#include "services/proxy_password.h"
#include "services/services_test_support.h"

#include <QDir>
#include <QNetworkProxy>

#include <gtest/gtest.h>

namespace {

QString scrambled(QString text) { return utils::Scramble(text); }

// The desktop's web proxy at 10.1.2.3:8080 with two exceptions, as a user set it.
SystemProxyState desktopWebProxy() {
  SystemProxyState state;
  state.mode = SystemProxyMode::Manual;
  state.http = {"10.1.2.3", 8080};
  state.https = {"10.1.2.3", 8080};
  // The order matters: the load joins the exceptions in this order and ends each with a semicolon,
  // so these two become "*.local;169.254/16;".
  state.ignore_hosts = {"*.local", "169.254/16"};
  return state;
}

QString storedPassword(const QString& iniPath) {
  SecretText secret;
  std::string error;
  if (platform_credential_store()->get(ProxyPassword::kService, iniPath.toStdString(), &secret, &error) !=
      CredentialResult::Found)
    return QStringLiteral("<none>");
  return QString::fromUtf8(secret.data(), int(secret.size()));
}

// The fields stand in the order of the out parameters of GetProxySettings. It has no place for a
// PAC address or automatic detection.
struct Stored {
  QString host;
  int port;
  QString user;
  QString password;
  QString exceptions;
  QString mode;
};

Stored stateStore() {
  // The braces set the port to 0, so it has a defined value before it is passed by reference.
  Stored s{};
  AppStateMgr::GetProxySettings(s.host, s.port, s.user, s.password, s.exceptions, s.mode);
  return s;
}

// GoogleTest builds a new fixture for each test, so passwords, desktop state and a failure set on
// the store do not reach the next one. ProxyMgr is handed none of these objects; the tests only
// prepare and inspect them.
class ProxySettings : public ::testing::Test {
 protected:
  MemoryCredentialStore store_;
  RecordingSystemProxy desktop_{desktopWebProxy()};
  LogCapture log_;
};

// Every row builds its own TempIni, which makes the state store forget the settings. Without that,
// the second row would be answered from the store and its file would not be read.
TEST_F(ProxySettings, FirstLoadByMode) {
  struct Case {
    const char* label;
    QByteArray group;  // lines of [Proxy]
    // What the load returns: true for the system mode and for MANUAL with a host that is not
    // blank, false for the rest. A false result still fills the record, as the NONE row shows with
    // p.example and 3128.
    bool result;
    bool fromDesktop;  // the record and group "Proxy" now hold the desktop's proxy
    QString host;      // otherwise: what the record holds
    int port;
  } cases[] = {
      {"first run: no mode yet", "", true, true, {}, 0},
      {"system in lower case", "ProxyMode=system\nProxyIP=old.example\nProxyPort=1\n", true, true, {}, 0},
      {"mixed case", "ProxyMode=SyStEm\n", true, true, {}, 0},
      {"blanks only", "ProxyMode=\"   \"\n", true, true, {}, 0},
      {"system after a blank is another mode", "ProxyMode=\" SYSTEM\"\nProxyIP=p.example\nProxyPort=3128\n", false,
       false, "p.example", 3128},
      {"manual with a host is applied at start", "ProxyMode=MANUAL\nProxyIP=p.example\nProxyPort=3128\n", true, false,
       "p.example", 3128},
      {"manual without a host", "ProxyMode=MANUAL\nProxyIP=\" \"\nProxyPort=3128\n", false, false, " ", 3128},
      {"none", "ProxyMode=NONE\nProxyIP=p.example\nProxyPort=3128\n", false, false, "p.example", 3128},
      {"a port that is not a number reads as 0", "ProxyMode=MANUAL\nProxyIP=p.example\nProxyPort=80a\n", true, false,
       "p.example", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempIni ini("[Proxy]\n" + c.group);
    // Counts the states applied to the desktop, not reads. The fixture serves all rows, so each
    // row compares with the count at its own start.
    const size_t readsBefore = desktop_.applied().size();
    AppProxy_s record;
    EXPECT_EQ(ProxyMgr().LoadProxySettingFromDatabase(&record), c.result);
    EXPECT_EQ(desktop_.applied().size(), readsBefore);  // loading never changes the desktop
    // Holds for the rows with result false too: the settings count as loaded even when no proxy is
    // to be applied.
    EXPECT_TRUE(AppStateMgr::IsProxySettingAvailable());
    if (c.fromDesktop) {
      // The mode is written back in capitals whether it was absent, blank or "SyStEm", and
      // old.example and port 1 of the second row give way to the desktop's values.
      EXPECT_EQ(record.mode, "SYSTEM");
      EXPECT_EQ(record.host, "10.1.2.3");
      EXPECT_EQ(record.port, 8080);
      EXPECT_EQ(record.exceptions, "*.local;169.254/16;");
      EXPECT_EQ(ini.value("Proxy/ProxyMode"), "SYSTEM");
      EXPECT_EQ(ini.value("Proxy/ProxyIP"), "10.1.2.3");
      EXPECT_EQ(ini.value("Proxy/ProxyPort"), "8080");
      EXPECT_EQ(ini.value("Proxy/ExceptionList"), "*.local;169.254/16;");
      EXPECT_TRUE(log_.text().contains("Fetching System Proxy Setting"));
    } else {
      EXPECT_EQ(record.host, c.host);
      EXPECT_EQ(record.port, c.port);
      EXPECT_EQ(ini.text(), "[Proxy]\n" + c.group);  // nothing written back
    }
    // The state store trims its texts but the record does not: for the manual row without a host
    // the record holds one blank and the store an empty text.
    EXPECT_EQ(stateStore().host, record.host.trimmed());
    EXPECT_EQ(stateStore().port, record.port);
  }
}

TEST_F(ProxySettings, SystemModeWithoutADesktopProxyStoresAnEmptyHost) {
  for (SystemProxyState desktop : {SystemProxyState(), []() {
         SystemProxyState automatic;  // an automatic setting names no web proxy
         automatic.mode = SystemProxyMode::Auto;
         automatic.pac_url = "http://wpad.example/proxy.pac";
         // A web proxy is filled in beside the automatic mode, so the empty host expected below
         // shows that the mode decides, not the presence of a host.
         automatic.http = {"stale.example", 8080};
         return automatic;
       }()}) {
    desktop_.set_current(desktop);
    TempIni ini;
    AppProxy_s record;
    // A value left from before must be overwritten by the empty host, not kept.
    record.host = "left.example";
    EXPECT_TRUE(ProxyMgr().LoadProxySettingFromDatabase(&record));
    EXPECT_EQ(record.host, "");
    EXPECT_EQ(record.port, 0);
    EXPECT_EQ(record.mode, "SYSTEM");
    EXPECT_EQ(ini.value("Proxy/ProxyMode"), "SYSTEM");
    EXPECT_EQ(ini.value("Proxy/ProxyIP"), "");
  }
}

TEST_F(ProxySettings, SystemModeTakesTheDesktopsCredentialsOnlyWhenItAsksForThem) {
  for (bool asks : {true, false}) {
    SCOPED_TRACE(asks ? "authentication on" : "authentication off");
    SystemProxyState desktop = desktopWebProxy();
    desktop.use_authentication = asks;
    // The user and password are present in both rounds, so the empty results of the second come
    // from the authentication switch alone.
    desktop.authentication_user = "CORP\\ann";
    desktop_.set_current(desktop, "desk-secret");
    TempIni ini;
    AppProxy_s record;
    ASSERT_TRUE(ProxyMgr().LoadProxySettingFromDatabase(&record));
    EXPECT_EQ(record.user, asks ? "CORP\\ann" : "");
    EXPECT_EQ(record.password, asks ? "desk-secret" : "");
    EXPECT_EQ(ini.value("Proxy/ProxyUser"), record.user);
    // The password reaches the record and the protected store, while its key in the file stays
    // empty; the next check searches the whole file for it.
    EXPECT_EQ(ini.value("Proxy/ProxyPassword"), "");
    EXPECT_FALSE(ini.text().contains("desk-secret"));
    EXPECT_EQ(storedPassword(ini.path()), asks ? QString("desk-secret") : QString("<none>"));
  }
}

TEST_F(ProxySettings, TheSecondLoadAnswersFromTheStateStore) {
  TempIni ini("[Proxy]\nProxyMode=MANUAL\nProxyIP=p.example\nProxyPort=3128\nProxyUser=ann\n");
  AppProxy_s first;
  ASSERT_TRUE(ProxyMgr().LoadProxySettingFromDatabase(&first));
  // With the folder gone and the desktop's proxy cleared, neither the file nor the desktop can
  // supply the values expected below.
  QDir(ini.folder()).removeRecursively();
  desktop_.set_current(SystemProxyState());
  AppProxy_s second;
  // The state store holds neither of these two fields, so the load must leave them as the caller
  // set them.
  second.pacUrl = "http://kept.example/p.pac";
  second.autoDetect = true;
  EXPECT_TRUE(ProxyMgr().LoadProxySettingFromDatabase(&second));
  EXPECT_EQ(second.host, "p.example");
  EXPECT_EQ(second.port, 3128);
  EXPECT_EQ(second.user, "ann");
  EXPECT_EQ(second.mode, "MANUAL");
  EXPECT_EQ(second.pacUrl, "http://kept.example/p.pac");
  EXPECT_TRUE(second.autoDetect);
}

TEST_F(ProxySettings, TheFileCannotBeUsed) {
  {
    SCOPED_TRACE("the INI folder is missing");
    TempIni ini;
    // Must follow the construction of TempIni, whose constructor names its own file. The folder
    // "gone" is never created.
    AppStateMgr::SetIniFile(ini.folder() + "/gone/client.ini");
    AppProxy_s record;
    record.host = "untouched";
    EXPECT_FALSE(ProxyMgr().LoadProxySettingFromDatabase(&record));
    EXPECT_EQ(record.host, "untouched");
    EXPECT_TRUE(log_.text().contains(" : ERROR     : INI file not found."));
    QString status;
    EXPECT_FALSE(ProxyMgr().StoreProxySettingInDatabase(status, &record));
    EXPECT_EQ(status, "INI file not found.");
    EXPECT_FALSE(AppStateMgr::IsProxySettingAvailable());
  }
  {
    SCOPED_TRACE("a read-only INI file keeps the earlier settings");
    TempIni ini("[Proxy]\nProxyMode=MANUAL\nProxyIP=old.example\nProxyPort=3128\n");
    AppProxy_s record;
    ASSERT_TRUE(ProxyMgr().LoadProxySettingFromDatabase(&record));
    // The folder loses write permission for others as well, because replacing a file by renaming
    // another over it needs write access to the folder, not to the file. Others keep read and
    // search permission, so the file can still be reached.
    QFile::setPermissions(ini.folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                            QFile::ExeOther);
    QFile::setPermissions(ini.path(), QFile::ReadOwner | QFile::ReadOther);
    AppProxy_s next;
    next.mode = "MANUAL";
    next.host = "new.example";
    next.port = 8080;
    next.password = "new-secret";
    QString status;
    {
      // The block limits the reduced identity to the store call; the checks and the removal of the
      // folder run with the usual rights again.
      OrdinaryFileAccess ordinary;
      EXPECT_FALSE(ProxyMgr().StoreProxySettingInDatabase(status, &next));
    }
    EXPECT_EQ(status, "Store Proxy failed: ini file not writable");
    EXPECT_TRUE(log_.text().contains(" : ERROR     : Store Proxy failed: ini file not writable"));
    EXPECT_EQ(stateStore().host, "old.example");
    EXPECT_EQ(ini.value("Proxy/ProxyIP"), "old.example");
    EXPECT_EQ(storedPassword(ini.path()), "<none>");  // nothing of the refused record is kept
  }
}

TEST_F(ProxySettings, PasswordsLiveInTheProtectedStore) {
  TempIni ini;
  AppProxy_s record;
  record.mode = "MANUAL";
  record.host = "p.example";
  record.port = 3128;
  record.user = "ann";
  // Outer blanks, a semicolon and a letter outside ASCII would reveal trimming, splitting or a
  // lossy encoding on the way to the store and back.
  record.password = "  pa;ss wörd ";
  QString status;
  ASSERT_TRUE(ProxyMgr().StoreProxySettingInDatabase(status, &record));
  EXPECT_EQ(status, "Store Proxy Successful");
  EXPECT_TRUE(ini.contains("Proxy/ProxyPassword"));
  EXPECT_EQ(ini.value("Proxy/ProxyPassword"), "");
  EXPECT_FALSE(ini.text().contains("wörd"));
  EXPECT_EQ(storedPassword(ini.path()), "  pa;ss wörd ");
  EXPECT_EQ(stateStore().password, "pa;ss wörd");  // the state store keeps texts trimmed

  // The next run reads it back.
  AppStateMgr::ForgetProxySettings();
  AppProxy_s loaded;
  ASSERT_TRUE(ProxyMgr().LoadProxySettingFromDatabase(&loaded));
  // The outer blanks are back, so this text comes from the protected store and not from the
  // trimmed copy in the state store.
  EXPECT_EQ(loaded.password, "  pa;ss wörd ");

  // An empty password removes the entry.
  record.password.clear();
  ASSERT_TRUE(ProxyMgr().StoreProxySettingInDatabase(status, &record));
  EXPECT_EQ(storedPassword(ini.path()), "<none>");

  // A store that refuses keeps the file as it was and reports the failure.
  record.password = "other";
  record.host = "q.example";
  // Comes last in the test, since nothing here lifts the failure again.
  store_.fail_with("keyring locked");
  EXPECT_FALSE(ProxyMgr().StoreProxySettingInDatabase(status, &record));
  // The status is the same as for a file that cannot be written; the real reason appears only in
  // the log.
  EXPECT_EQ(status, "Store Proxy failed: ini file not writable");
  EXPECT_EQ(ini.value("Proxy/ProxyIP"), "p.example");
  EXPECT_TRUE(log_.text().contains("Unable to keep the proxy password: memory: keyring locked"));
  EXPECT_FALSE(log_.text().contains("other"));
}

TEST_F(ProxySettings, AnOldScrambledPasswordIsReadAndMovedIntoTheStore) {
  struct Case {
    const char* label;
    QString stored;
    QString clear;
  } cases[] = {
      {"long-standing form, with blanks around", "  " + scrambled("s3cret!") + "  ", "s3cret!"},
      {"extended form", scrambled("пароль"), "пароль"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The quotes keep the blanks around the stored text, which an INI reader would otherwise
    // strip.
    TempIni ini("[Proxy]\nProxyMode=MANUAL\nProxyIP=p.example\nProxyPort=3128\nProxyUser=ann\nProxyPassword=\"" +
                c.stored.toUtf8() + "\"\n");
    AppProxy_s record;
    ASSERT_TRUE(ProxyMgr().LoadProxySettingFromDatabase(&record));
    EXPECT_EQ(record.password, c.clear);
    // Loading alone does the move: the key in the file is emptied and the clear text lies in the
    // protected store, except for an empty password, which makes no entry.
    EXPECT_EQ(ini.value("Proxy/ProxyPassword"), "");
    EXPECT_EQ(storedPassword(ini.path()), c.clear.isEmpty() ? QString("<none>") : c.clear);
  }
}

TEST(ApplicationProxy, SetsTheProcessWideProxy) {
  LogCapture log;
  struct Case {
    const char* label;
    QString host;
    int port;
    bool none;
    QNetworkProxy::ProxyType type;  // afterwards
    QString expectedHost;
    int expectedPort;
  } cases[] = {
      {"an HTTP proxy", "p.example", 3128, false, QNetworkProxy::HttpProxy, "p.example", 3128},
      {"none whatever host and port", "q.example", 8080, true, QNetworkProxy::NoProxy, "", 0},
      {"the top port", "10.0.0.1", 65535, false, QNetworkProxy::HttpProxy, "10.0.0.1", 65535},
      {"port 70000 is refused, the proxy stays", "r.example", 70000, false, QNetworkProxy::HttpProxy, "10.0.0.1",
       65535},
      {"port 0 is refused", "r.example", 0, false, QNetworkProxy::HttpProxy, "10.0.0.1", 65535},
      {"an IPv6 literal", "fd00::1", 3128, false, QNetworkProxy::HttpProxy, "fd00::1", 3128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ProxyMgr().SetApplicationProxy(c.host, c.port, c.none);
    const QNetworkProxy now = QNetworkProxy::applicationProxy();
    EXPECT_EQ(now.type(), c.type);
    EXPECT_EQ(now.hostName(), c.expectedHost);
    EXPECT_EQ(int(now.port()), c.expectedPort);
    EXPECT_TRUE(now.user().isEmpty());
  }
  // QNetworkProxy keeps a 16-bit port, so an unchecked 70000 would turn into 70000 - 65536 = 4464
  // and look valid.
  EXPECT_TRUE(log.text().contains("Application proxy r.example refused: port 70000 is not 1 to 65535"));
}

}  // namespace
