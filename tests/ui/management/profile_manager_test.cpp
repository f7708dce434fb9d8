// The connection-profile manager against a temporary INI file and a built-in document of the
// test's own: loading (ports, agent identities, SSL settings, names), resolution, the selection
// with its default rule, the certificate passwords in the protected store, and deletion.
#include "platform/fakes/memory_credential_store.h"
#include "profile_support.h"
#include "tests/support/unprivileged_case.h"

#include <QtTest>

using profiletest::ProfileWorld;

class ProfileManagerTest : public QObject {
  Q_OBJECT

 private slots:
  void portsReadFromIni_data() {
    QTest::addColumn<QByteArray>("portLine");
    QTest::addColumn<int>("expected");
    QTest::newRow("above 65535") << QByteArray("Port=70000\n") << 443;
    QTest::newRow("negative") << QByteArray("Port=-1\n") << 443;
    QTest::newRow("zero stays") << QByteArray("Port=0\n") << 0;
    QTest::newRow("missing") << QByteArray() << 443;
    QTest::newRow("ordinary") << QByteArray("Port=8443\n") << 8443;
  }
  void portsReadFromIni() {
    QFETCH(QByteArray, portLine);
    QFETCH(int, expected);
    ProfileWorld world("[ConnectionSettings]\nConnectedTo=lab\n[ConnectionSettings/lab]\nHostname=lab.test\n" + portLine);
    const profiletest::Resolved r = profiletest::Resolve(world.mgr(), "lab");
    QVERIFY(r.found);
    QCOMPARE(r.profile.port, expected);
    // The saved selection is activated with the same port.
    QString name, host, agent, sslName, cert, password;
    int port = -5, enable = 0;
    AppStateMgr::GetCurrentProfile(name, host, port, agent, sslName, cert, password, enable);
    QCOMPARE(name, QString("lab"));
    QCOMPARE(port, expected);
  }

  // Which agent blob a profile gets: its own name's, "Default" for an empty name, the built-in
  // identity over an imported one of the same name.
  void agentIdentityResolution_data() {
    QTest::addColumn<QByteArray>("zavridLine");
    QTest::addColumn<QString>("agentName");
    QTest::addColumn<QString>("blob");
    QTest::newRow("empty name reads as Default") << QByteArray("Zavrid=\n") << "Default" << "REVGQVVMVA==";
    QTest::newRow("missing name reads as Default") << QByteArray() << "Default" << "REVGQVVMVA==";
    QTest::newRow("imported identity") << QByteArray("Zavrid=mine\n") << "mine" << "TUlORQ==";
    QTest::newRow("built-in wins over imported") << QByteArray("Zavrid=shared\n") << "shared" << "QlVJTFQtU0hBUkVE";
    QTest::newRow("unknown identity: empty blob") << QByteArray("Zavrid=nobody\n") << "nobody" << "";
  }
  void agentIdentityResolution() {
    QFETCH(QByteArray, zavridLine);
    QFETCH(QString, agentName);
    QFETCH(QString, blob);
    ProfileWorld world("[Connectors]\nDefault=REVGQVVMVA==\nmine= TUlORQ== \nshared=SU1QT1JURUQ=\nempty=\n"
                       "[ConnectionSettings/lab]\nHostname=lab.test\n" +
                       zavridLine);
    const profiletest::Resolved r = profiletest::Resolve(world.mgr(), " lab ");
    QVERIFY(r.found);
    QCOMPARE(r.profile.agentName, agentName);
    QCOMPARE(r.blob, blob);
  }

  void namesAndSkippedGroups() {
    ProfileWorld world(
        "[ConnectionSettings/nohost]\nHostname=\nPort=1\n"
        "[ConnectionSettings/lab]\nHostname=lab.test\n"
        "[SSLSettings/lonely-ssl]\nCertificate=CERT\nEnable=1\n");
    // SSL settings names join the name list; a profile without a host is not loaded at all.
    QCOMPARE(world.mgr()->GetProfileNameList(), (QStringList{"trevanaprod", "lab", "lonely-ssl"}));
    QCOMPARE(world.mgr()->GetImportedConnProfileNames(), QStringList{"lab"});
    QCOMPARE(world.mgr()->GetBuiltInConnProfileNames(), QStringList{"trevanaprod"});
    QVERIFY(world.mgr()->IsBuiltInProfile("trevanaprod"));
    QVERIFY(!world.mgr()->IsBuiltInProfile("lab"));
  }

  // One profile but a second name (an SSL entry): nothing is defaulted, the window must ask.
  void sslNameBlocksTheDefault() {
    ProfileWorld world("[SSLSettings/other]\nCertificate=C\n");
    QCOMPARE(world.mgr()->GetProfileNameList().size(), 2);
    QVERIFY(world.mgr()->GetSelectedProfile().isEmpty());
    QString error;
    QVERIFY(!world.mgr()->SetSelectedConnProfileName("  ", error));
    QCOMPARE(error, QString("Failed to save selected connection profile in ini : Empty name provided"));
    QVERIFY(AppStateMgr::GetCurrentProfileName().isEmpty());
  }

  void firstRunSelectsBuiltInAndWritesTheFile() {
    ProfileWorld world;  // no INI file yet, its folder exists
    QCOMPARE(world.mgr()->GetSelectedProfile(), QString("trevanaprod"));
    QCOMPARE(AppStateMgr::GetCurrentProfileName(), QString("trevanaprod"));
    QCOMPARE(world.ini("ConnectionSettings/ConnectedTo").toString(), QString("trevanaprod"));
    QString host;
    int port = 0;
    AppStateMgr::GetCurrentProfileHostPort(host, port);
    QCOMPARE(host, QString("gw.example.test"));
    QCOMPARE(port, 443);
  }

  // Without a built-in document nothing is chosen for the user, even with a single profile.
  void noBuiltInProfileSelectsNothing() {
    ProfileWorld world("[ConnectionSettings/lab]\nHostname=lab.test\n", QByteArray());
    QCOMPARE(world.mgr()->GetProfileNameList(), QStringList{"lab"});
    QVERIFY(world.mgr()->GetSelectedProfile().isEmpty());
    QString error;
    QVERIFY(!world.mgr()->SetSelectedConnProfileName("gone", error));
    QCOMPARE(error, QString("Failed to save selected connection profile in ini : Selected profile is invalid as it has not data"));
    QVERIFY(world.mgr()->SetSelectedConnProfileName("lab", error));
    QCOMPARE(world.ini("ConnectionSettings/ConnectedTo").toString(), QString("lab"));
  }

  void selectionOfAnUnknownNameFallsBackOnlyWithOneName() {
    ProfileWorld world;
    QString error;
    QVERIFY(world.mgr()->SetSelectedConnProfileName("nope", error));  // one name: the built-in one
    QCOMPARE(world.mgr()->GetSelectedProfile(), QString("trevanaprod"));
  }

  void unwritableIniKeepsTheSelectionForThisRun() {
    QORA_RUN_CASE_AS_UNPRIVILEGED_USER();  // root writes into a read-only file
    ProfileWorld world("[ConnectionSettings/lab]\nHostname=lab.test\n");
    QFile::setPermissions(world.iniPath(), QFile::ReadOwner);
    QVERIFY(!QFileInfo(world.iniPath()).isWritable());
    QString error;
    QVERIFY(!world.mgr()->SetSelectedConnProfileName("lab", error));
    QCOMPARE(error, QString("Failed to save selected connection profile in ini : INI file is not writable"));
    QCOMPARE(world.mgr()->GetSelectedProfile(), QString("lab"));
    QCOMPARE(AppStateMgr::GetCurrentProfileName(), QString("lab"));
  }

  void certificatePasswords() {
    MemoryCredentialStore store;
    {
      // An older file's clear password is read while the store holds none.
      ProfileWorld world("[ConnectionSettings/lab]\nHostname=lab.test\nSSLCertificate=tls\n"
                         "[SSLSettings/tls]\nCertificate=CERT\nPassword=old-clear\nEnable=1\n");
      const profiletest::Resolved r = profiletest::Resolve(world.mgr(), "lab");
      QVERIFY(r.found);
      QCOMPARE(r.ssl.password, QString("old-clear"));
      QCOMPARE(r.ssl.certificate, QString("CERT"));
      QCOMPARE(r.ssl.enable, 1);

      // Storing puts the password into the protected store and drops the clear one.
      SSLDetailsMap entries;
      entries.insert("tls", SSLDetails_s{"CERT2", "new-secret", 1});
      QVERIFY(world.mgr()->StoreSSLInSettingFile(entries));
      QVERIFY(!world.iniText().contains("new-secret"));
      QVERIFY(!world.iniText().contains("old-clear"));
    }
    ProfileWorld again("[ConnectionSettings/lab]\nHostname=lab.test\nSSLCertificate=tls\n"
                       "[SSLSettings/tls]\nCertificate=CERT2\nPassword=old-clear\nEnable=1\n");
    const profiletest::Resolved r = profiletest::Resolve(again.mgr(), "lab");
    QVERIFY(r.found);
    QCOMPARE(r.ssl.password, QString("new-secret"));
  }

  void deletion() {
    MemoryCredentialStore store;
    ProfileWorld world(
        "[ConnectionSettings]\nConnectedTo=one\n"
        "[ConnectionSettings/one]\nHostname=one.test\nZavrid=team\nSSLCertificate=tls-one\n"
        "[ConnectionSettings/two]\nHostname=two.test\nZavrid=team\nSSLCertificate=tls-shared\n"
        "[ConnectionSettings/three]\nHostname=three.test\nZavrid=solo\nSSLCertificate=tls-shared\n"
        "[Connectors]\nteam=VEVBTQ==\nsolo=U09MTw==\n"
        "[SSLSettings/tls-one]\nCertificate=A\n[SSLSettings/tls-shared]\nCertificate=B\n");
    QCOMPARE(world.mgr()->GetSelectedProfile(), QString("one"));
    QString message;

    QVERIFY(!world.mgr()->DeleteConnProfileFromSettingFile(message, "trevanaprod"));
    QCOMPARE(message, QString("Cannot delete built-in profile"));
    message.clear();
    QVERIFY(!world.mgr()->DeleteConnProfileFromSettingFile(message, "unknown"));
    QVERIFY(message.isEmpty());

    // The selected profile goes: the selection falls back to the built-in profile; its agent
    // identity stays (two still uses it), and its SSL entry stays with the identity.
    QVERIFY(world.mgr()->DeleteConnProfileFromSettingFile(message, "one"));
    QCOMPARE(message, QString("Successfully deleted profile"));
    QCOMPARE(world.ini("ConnectionSettings/ConnectedTo").toString(), QString("trevanaprod"));
    QCOMPARE(AppStateMgr::GetCurrentProfileName(), QString("trevanaprod"));
    QCOMPARE(world.iniGroups("ConnectionSettings"), (QStringList{"three", "two"}));
    QCOMPARE(world.ini("Connectors/team").toString(), QString("VEVBTQ=="));
    QCOMPARE(world.iniGroups("SSLSettings"), (QStringList{"tls-one", "tls-shared"}));
    // The name list only grows; the deleted name no longer resolves.
    QVERIFY(world.mgr()->GetProfileNameList().contains("one"));
    const profiletest::Resolved r = profiletest::Resolve(world.mgr(), "one");
    QVERIFY(!r.found);

    // two goes with its agent identity; its SSL entry stays while three names it, so three keeps
    // its client certificate.
    QVERIFY(world.mgr()->DeleteConnProfileFromSettingFile(message, "two"));
    QVERIFY(!world.ini("Connectors/team").isValid());
    QCOMPARE(world.iniGroups("SSLSettings"), (QStringList{"tls-one", "tls-shared"}));
    const profiletest::Resolved three = profiletest::Resolve(world.mgr(), "three");
    QVERIFY(three.found);
    QCOMPARE(three.ssl.certificate, QString("B"));
    // three goes with its agent identity and its SSL entry, which no profile names any more.
    QVERIFY(world.mgr()->DeleteConnProfileFromSettingFile(message, "three"));
    QCOMPARE(world.iniGroups("SSLSettings"), QStringList{"tls-one"});
    QVERIFY(world.iniGroups("ConnectionSettings").isEmpty());
    QCOMPARE(world.mgr()->GetImportedConnProfileNames(), QStringList());
  }

  void deletionWithoutIniFolder() {
    ProfileWorld world("[ConnectionSettings/lab]\nHostname=lab.test\n");
    ConnectionProfileMgr* mgr = world.mgr();
    AppStateMgr::SetIniFile(world.path("missing-folder/app.ini"));
    QString message;
    QVERIFY(!mgr->DeleteConnProfileFromSettingFile(message, "lab"));
    QVERIFY(message.isEmpty());
    QVERIFY(mgr->GetImportedConnProfileNames().isEmpty());  // gone from memory, not from the file
    QVERIFY(world.iniText().contains("lab.test"));
  }
};

QTEST_GUILESS_MAIN(ProfileManagerTest)
#include "profile_manager_test.moc"
