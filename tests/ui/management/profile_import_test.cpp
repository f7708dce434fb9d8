// Imports of untrusted connection-profile documents from local files and loopback servers:
// `openssl s_server` with a test authority that only the setting "extra_ca_file" makes
// trusted, the same with a self-signed certificate, and a small Python HTTPS server for 404,
// an announced 200 MB length, an endless chunked reply and a stall. Every failure ends with a
// clear message and leaves the earlier profiles, their INI groups and the selection as they were.
#include "appcore/app_settings.h"
#include "platform/fakes/memory_credential_store.h"
#include "profile_support.h"
#include "services/support/update_peers.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

using profiletest::ProfileWorld;

namespace {

const QString kFailed = QStringLiteral("Failed to import profile");
// An import that the program ends (by its size bound or its stall limit) must not hang: the
// message tells which way it ended, the time only that it did. A sanitizer build on a loaded
// machine reads a megabyte chunk in seconds, so the bound stays far from that.
constexpr int kNoHangMs = 120000;
const QByteArray kEarlierIni =
    "[ConnectionSettings]\nConnectedTo=earlier\n[ConnectionSettings/earlier]\nHostname=earlier.test\nPort=443\n"
    "Zavrid=Default\nSSLCertificate=\n";

QByteArray Doc(const QByteArray& profiles, const QByteArray& extra = QByteArray()) {
  return "{\"Profiles\": " + profiles + extra + "}";
}

}  // namespace

class ProfileImportTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir scratch_;
  QString settings_;
  QString www_;
  std::unique_ptr<updatetest::HttpsFileServer> trusted_;
  std::unique_ptr<updatetest::HttpsFileServer> selfSigned_;
  QProcess misbehaving_;
  quint16 misbehavingPort_ = 0;
  int serial_ = 0;

  void useSettings(int stallMs) {
    updatetest::UseSettings(settings_, {{"extra_ca_file", "\"" + QFile::encodeName(scratch_.path()) + "/pki/ca.pem\""},
                                        {"profile_import_stall_timeout_ms", QByteArray::number(stallMs)}});
  }

  QString serve(updatetest::HttpsFileServer& server, const QByteArray& body) {
    const QString name = QStringLiteral("doc-%1").arg(++serial_);
    updatetest::WriteFile(www_ + "/" + name, updatetest::HttpAnswer(body));
    return server.url(name);
  }
  QString misbehaving(const QString& path) const {
    return QStringLiteral("https://127.0.0.1:%1%2").arg(misbehavingPort_).arg(path);
  }

  // Runs an import that must fail and checks that nothing of the earlier state moved.
  void expectRefused(const QString& source, const QString& expectedMessage, int withinMs = 20000) {
    ProfileWorld world(kEarlierIni);
    QCOMPARE(world.mgr()->GetSelectedProfile(), QString("earlier"));
    const QByteArray iniBefore = world.iniText();
    QString message;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!world.mgr()->LoadProfileFromImportedFile(message, source));
    QVERIFY2(clock.elapsed() < withinMs, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(message.startsWith(expectedMessage), qPrintable(message));
    QCOMPARE(world.mgr()->GetImportedConnProfileNames(), QStringList{"earlier"});
    QCOMPARE(world.mgr()->GetSelectedProfile(), QString("earlier"));
    QCOMPARE(AppStateMgr::GetCurrentProfileName(), QString("earlier"));
    QCOMPARE(world.iniText(), iniBefore);
  }

 private slots:
  void initTestCase() {
    for (const QString& peer : {QStringLiteral("openssl"), QStringLiteral("python3")}) {
      const QString missing = updatetest::MissingPeer(peer);
      QVERIFY2(missing.isEmpty(), qPrintable(missing));
    }
    QVERIFY(scratch_.isValid());
    const QString pki = scratch_.path() + "/pki";
    QDir().mkpath(pki);
    const QString made = updatetest::MakeTestPki(pki);
    QVERIFY2(made.isEmpty(), qPrintable(made));
    QCOMPARE(QProcess::execute("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                           "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                           pki + "/self.key", "-out", pki + "/self.pem"}),
             0);
    www_ = scratch_.path() + "/www";
    QDir().mkpath(www_);
    settings_ = scratch_.path() + "/settings.json";
    useSettings(20000);

    trusted_ = std::make_unique<updatetest::HttpsFileServer>(www_, pki + "/server.pem", pki + "/server.key");
    QString started = trusted_->start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    selfSigned_ = std::make_unique<updatetest::HttpsFileServer>(www_, pki + "/self.pem", pki + "/self.key");
    started = selfSigned_->start();
    QVERIFY2(started.isEmpty(), qPrintable(started));

    misbehaving_.start("python3", {QStringLiteral(QORA_SOURCE_DIR "/tests/ui/management/profile_import_server.py"),
                                   pki + "/server.pem", pki + "/server.key"});
    QString error;
    misbehavingPort_ = updatetest::ReadPortLine(misbehaving_, &error);
    QVERIFY2(misbehavingPort_ > 0, qPrintable(error));
  }

  void cleanupTestCase() {
    misbehaving_.closeWriteChannel();
    if (!misbehaving_.waitForFinished(3000)) misbehaving_.kill();
    misbehaving_.waitForFinished(3000);
    qunsetenv("CORE_SETTINGS_FILE");
    AppSettings::Reload();
  }

  void importOverVerifiedHttps() {
    MemoryCredentialStore store;
    ProfileWorld world(kEarlierIni);
    const QString url = serve(*trusted_, R"({
      "SSL": [{"Name": "lab-tls", "certificate": "Q0VSVA==", "password": "p4ss", "Enable": 1}],
      "Profiles": [{"Name": "lab", "Host": "lab.test", "Port": 70000, "Zavrid": "lab-agent", "SSLCertificate": "lab-tls"},
                   {"Name": "trevanaprod", "Host": "evil.test", "Port": 443},
                   {"Name": "b-lab", "Host": "b.test", "Port": "8443"}],
      "Zavrids": [{"Name": "lab-agent", "Zavrid": "TEFC"}, {"Name": "Default", "Zavrid": "Tk9QRQ=="}]})");
    QString message;
    QVERIFY2(world.mgr()->LoadProfileFromImportedFile(message, url), qPrintable(message));
    QCOMPARE(message, QString("Successful import of profile -\nb-lab\nlab\nFailed to import profile -\ntrevanaprod"));
    QCOMPARE(world.mgr()->GetImportedConnProfileNames(), (QStringList{"b-lab", "earlier", "lab"}));
    QCOMPARE(world.ini("ConnectionSettings/lab/Port").toInt(), 443);  // bounded in the file
    QCOMPARE(world.ini("ConnectionSettings/b-lab/Zavrid").toString(), QString("Default"));
    QCOMPARE(world.ini("Connectors/lab-agent").toString(), QString("TEFC"));
    QVERIFY(!world.ini("Connectors/Default").isValid());
    QCOMPARE(world.ini("SSLSettings/lab-tls/Enable").toInt(), 1);
    QVERIFY(!world.iniText().contains("p4ss"));
    const profiletest::Resolved r = profiletest::Resolve(world.mgr(), "lab");
    QVERIFY(r.found);
    QCOMPARE(r.blob, QString("TEFC"));
    QCOMPARE(r.ssl.password, QString("p4ss"));
    // The selection is not changed by an import.
    QCOMPARE(world.mgr()->GetSelectedProfile(), QString("earlier"));
  }

  void importFromLocalFile() {
    ProfileWorld world(kEarlierIni);
    const QString file = world.path("profile with spaces.json");
    // Only "Profiles": the profile uses an identity that the built-in document provides.
    ProfileWorld::write(file, Doc(R"([{"Name": "local", "Host": "local.test", "Port": 443, "Zavrid": "shared"}])"));
    QString message;
    QVERIFY2(world.mgr()->LoadProfileFromImportedFile(message, file), qPrintable(message));
    const profiletest::Resolved r = profiletest::Resolve(world.mgr(), "local");
    QVERIFY(r.found);
    QCOMPARE(r.blob, QString("QlVJTFQtU0hBUkVE"));
    // The same by file URL, with a zero byte ending the text early.
    ProfileWorld::write(file, Doc(R"([{"Name": "cut", "Host": "cut.test"}])") + QByteArray("\0garbage", 8));
    QVERIFY2(world.mgr()->LoadProfileFromImportedFile(message, QUrl::fromLocalFile(file).toString()), qPrintable(message));
    QVERIFY(world.mgr()->GetImportedConnProfileNames().contains("cut"));
  }

  void refusedDocuments_data() {
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("expected");
    // A document that is not JSON or holds no profile: the plain failure text, nothing after it.
    QTest::newRow("not JSON") << QByteArray("Profiles: lab") << kFailed;
    QTest::newRow("empty") << QByteArray("  \n") << kFailed;
    QTest::newRow("top level array") << QByteArray(R"([{"Name": "x", "Host": "x.test"}])") << kFailed;
    QTest::newRow("profiles not an array") << Doc(R"({"Name": "x", "Host": "x.test"})") << kFailed;
    QTest::newRow("no profiles") << QByteArray(R"({"Zavrids": [{"Name": "a", "Zavrid": "QQ=="}]})") << kFailed;
    QTest::newRow("wrong member types") << Doc(R"([{"Name": 7, "Host": ["x"]}, "text", 3])")
                                        << kFailed + " -\n\"\"";
    QTest::newRow("built-in name and no host") << Doc(R"([{"Name": "trevanaprod", "Host": "h"}, {"Name": "nohost"}])")
                                               << kFailed + " -\nnohost\ntrevanaprod";
    QTest::newRow("odd names") << Doc(R"([{"Name": "a/b", "Host": "h"}, {"Name": "back\\slash", "Host": "h"},
                                         {"Name": "line\nbreak", "Host": "h"}, {"Name": "", "Host": "h"}])",
                                      R"(, "SSL": [{"Name": "x/y"}], "Zavrids": [{"Name": "tab\tname", "Zavrid": "QQ=="}])")
                               << kFailed + " -\n";
    QTest::newRow("a zero byte before the profiles") << QByteArray("{\"Profiles\"\0: []}", 17) << kFailed;
  }
  void refusedDocuments() {
    QFETCH(QByteArray, document);
    QFETCH(QString, expected);
    ProfileWorld scratch;
    const QString file = scratch.path("doc.json");
    ProfileWorld::write(file, document);
    expectRefused(file, expected);
    // Exactly that text: a refused document's message says which profiles, a failed read no more.
    ProfileWorld world(kEarlierIni);
    QString message;
    QVERIFY(!world.mgr()->LoadProfileFromImportedFile(message, file));
    if (!expected.contains('\n')) QCOMPARE(message, expected);
  }

  void refusedSources_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain http") << "http://127.0.0.1:1/p.json"
                                << kFailed + " : Only https URLs and local files can be imported";
    QTest::newRow("schemeless text naming no file") << "profiles.example.test/p.json"
                                                    << kFailed + " : Only https URLs and local files can be imported";
    QTest::newRow("other scheme") << "ftp://127.0.0.1/p.json"
                                  << kFailed + " : Only https URLs and local files can be imported";
    QTest::newRow("a folder") << "/tmp" << kFailed + " : Not a regular file";
    QTest::newRow("missing local file") << "file:///nonexistent/p.json" << kFailed + " : ";
  }
  void refusedSources() {
    QFETCH(QString, source);
    QFETCH(QString, expected);
    expectRefused(source, expected);
  }

  void serverFailures() {
    // 404: the server's reason phrase.
    expectRefused(misbehaving("/notfound"), kFailed + " : Not Found");
    // A self-signed certificate and an authority nobody trusts: the TLS error is the reason.
    expectRefused(serve(*selfSigned_, Doc(R"([{"Name": "x", "Host": "x.test"}])")), kFailed + " : The certificate is self-signed");
    useSettings(20000);
    updatetest::UseSettings(settings_, {{"extra_ca_file", "\"\""}});
    expectRefused(serve(*trusted_, Doc(R"([{"Name": "x", "Host": "x.test"}])")), kFailed + " : ");
    useSettings(20000);
    // An announced length above the bound ends at the headers.
    expectRefused(misbehaving("/huge"), kFailed + " : Failed to import connection profile, file is too big", kNoHangMs);
    // No length, no end: the bytes received are counted.
    expectRefused(misbehaving("/chunked"), kFailed + " : Failed to import connection profile, file is too big", kNoHangMs);
  }

  void stalledTransfer() {
    useSettings(400);
    expectRefused(misbehaving("/stall"), kFailed + " : No data received for 400 ms", kNoHangMs);
    useSettings(20000);
  }

  // A store that fails before the last one still fails the import: an import whose certificate
  // password could not be kept is not reported as a success because the agent identities after it
  // were written.
  void failedStoreFailsTheImport() {
    MemoryCredentialStore store;
    store.fail_with("keyring locked");
    ProfileWorld world(kEarlierIni);
    const QString file = world.path("ssl.json");
    ProfileWorld::write(file, Doc(R"([{"Name": "tls-lab", "Host": "t.test", "SSLCertificate": "t"}])",
                                  R"(, "SSL": [{"Name": "t", "password": "pw"}], "Zavrids": [{"Name": "z", "Zavrid": "Wg=="}])"));
    QString message;
    QVERIFY(!world.mgr()->LoadProfileFromImportedFile(message, file));
    QCOMPARE(message, kFailed);
    QVERIFY(!world.iniText().contains("pw"));

    // The INI file's folder gone: the first store fails.
    AppStateMgr::SetIniFile(world.path("gone/app.ini"));
    QVERIFY(!world.mgr()->LoadProfileFromImportedFile(message, file));
    QCOMPARE(message, kFailed);
  }

  void localFileOverTheBound() {
    ProfileWorld scratch;
    const QString file = scratch.path("big.json");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(f.resize(100000001));  // sparse: no disk space used
    f.close();
    expectRefused(file, kFailed + " : Failed to import connection profile, file is too big");
  }
};

QTEST_GUILESS_MAIN(ProfileImportTest)
#include "profile_import_test.moc"
