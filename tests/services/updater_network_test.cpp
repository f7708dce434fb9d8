// The updater against real peers: configurations and packages come from `openssl s_server -HTTP`
// with a test authority that only the setting "extra_ca_file" makes trusted, through tinyproxy;
// plain, silent and stalling servers are scripted. A fake maintenance tool records how it is
// started. Time limits are shortened through the settings file.
#include "appcore/app_settings.h"
#include "services/support/update_peers.h"
#include "services/updater.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using updatetest::ZipEntry;

Q_DECLARE_METATYPE(QList<updatetest::ZipEntry>)

namespace {

constexpr int kShortLimitMs = 300;
constexpr int kPatientLimitMs = 20000;
// A stalled transfer must end: well past the short limit, yet far below a hang. Generous because
// a loaded machine delays the https check that runs during the wait by seconds, and a sanitizer
// build runs it several times slower again.
constexpr int kNoHangMs = 60000;
const QString kPrefix = QStringLiteral("Pre");

}  // namespace

class UpdaterNetworkTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir scratch_;
  QString www_;  // what the HTTPS server serves
  QString settings_;
  std::unique_ptr<updatetest::HttpsFileServer> https_;
  std::unique_ptr<updatetest::Tinyproxy> proxy_;
  int serial_ = 0;
  QByteArray publisherKey_;  // the update key of the settings

  // The limits are long enough for a loaded machine unless a test is about them.
  void useSettings(bool trustTestCa, int limitMs = kPatientLimitMs) {
    updatetest::UseSettings(
        settings_, {{"extra_ca_file", trustTestCa ? "\"" + QFile::encodeName(scratch_.path()) + "/pki/ca.pem\"" : "\"\""},
                    {"updater_config_timeout_ms", QByteArray::number(limitMs)},
                    {"updater_package_stall_timeout_ms", QByteArray::number(limitMs)},
                    {"update_public_key", updatetest::JsonText(publisherKey_)}});
  }

  // Serves the package and, unless signature is "none", a detached signature beside it: "good"
  // by the publisher's key, "bad" over other bytes, "other key" by a key the settings do not
  // name, "changed" by the publisher over the package before it was changed (the package served
  // is then the changed one).
  QString servePackage(const QByteArray& package, const QString& signature = QStringLiteral("good")) {
    const QString name = QStringLiteral("package-%1").arg(++serial_);
    QString error;
    QByteArray signed_ = package;
    if (signature == "bad") signed_ += "other bytes";
    if (signature == "changed") signed_.chop(1);
    const QByteArray sig = updatetest::Sign(scratch_.path() + "/keys", signature == "other key" ? "other" : "publisher",
                                            signed_, &error);
    if (signature != "none") updatetest::WriteFile(www_ + "/" + name + ".sig", updatetest::HttpAnswer(sig));
    updatetest::WriteFile(www_ + "/" + name, updatetest::HttpAnswer(package));
    return https_->url(name);
  }

  // Serves data under a fresh name and returns its URL.
  QString serve(const QString& stem, const QByteArray& data) {
    const QString name = QStringLiteral("%1-%2").arg(stem).arg(++serial_);
    updatetest::WriteFile(www_ + "/" + name, updatetest::HttpAnswer(data));
    return https_->url(name);
  }

  // A URL of the HTTPS server that answers 404.
  QString serveNotFound() {
    const QString name = QStringLiteral("absent-%1").arg(++serial_);
    updatetest::WriteFile(www_ + "/" + name, "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
    return https_->url(name);
  }

  // The bytes of a zip archive with these entries.
  QByteArray zipOf(const QList<ZipEntry>& entries) {
    const QString zip = scratch_.path() + QStringLiteral("/package-%1.zip").arg(++serial_);
    return updatetest::WriteZip(zip, entries) ? updatetest::ReadFile(zip) : QByteArray();
  }

  // A fresh application folder and tool folder with the fake tool, and an updater for them
  // that fetches through tinyproxy.
  struct Setup {
    QTemporaryDir app;
    QTemporaryDir tools;
    Updater updater;
  };
  std::unique_ptr<Setup> setup(bool withTool = true) {
    auto s = std::make_unique<Setup>();
    if (withTool) updatetest::WriteFakeTool(s->tools.path(), kPrefix);
    s->updater.SetAppDetails("App", "1.0", s->app.path(), "MACOS", "10.1.4.7", "jdoe", "staff", {"a"}, kPrefix);
    s->updater.SetProxySettings("127.0.0.1", proxy_->port());
    s->updater.SetMaintenanceToolFolder(s->tools.path());
    return s;
  }

  static QByteArray config(const QString& packageUrl, const QString& sha256, bool forced) {
    QByteArray entry = "{\"platform\": \"Linux\", \"download_url\": \"" + packageUrl.toUtf8() + "\"";
    if (!sha256.isNull()) entry += ", \"sha256\": \"" + sha256.toUtf8() + "\"";
    entry += "}";
    return "{\"upgrade_to\": \"2.0\", \"force_update\": " + QByteArray(forced ? "true" : "false") +
           ", \"message\": \"Version 2.0 is here\", \"os\": [{\"platform\": \"MACOS\", \"download_url\": "
           "\"https://127.0.0.1:1/mac.zip\", \"sha256\": \"" +
           QByteArray(64, 'a') + "\"}, " + entry + "]}";
  }

  // Runs a check that must offer the update.
  void checkOffers(Updater& u, const QString& configUrl) {
    u.SetUpgradeCheckUrl(configUrl);
    QSignalSpy processed(&u, &Updater::UpdateProcessed);
    u.CheckForUpdates();
    QCOMPARE(processed.count(), 1);
    QCOMPARE(processed.at(0).at(3).toString(), QString("Version 2.0 is here"));
    QCOMPARE(processed.at(0).at(0).toBool(), true);
  }

 private slots:
  void initTestCase() {
    for (const QString& peer : {QStringLiteral("openssl"), QStringLiteral("tinyproxy")}) {
      const QString missing = updatetest::MissingPeer(peer);
      QVERIFY2(missing.isEmpty(), qPrintable(missing));
    }
    QVERIFY(scratch_.isValid());
    QDir().mkpath(scratch_.path() + "/pki");
    const QString pki = updatetest::MakeTestPki(scratch_.path() + "/pki");
    QVERIFY2(pki.isEmpty(), qPrintable(pki));
    www_ = scratch_.path() + "/www";
    QDir().mkpath(www_);
    settings_ = scratch_.path() + "/settings.json";
    QDir().mkpath(scratch_.path() + "/keys");
    QString keyError;
    publisherKey_ = updatetest::MakeSigningKey(scratch_.path() + "/keys", "publisher", &keyError);
    QVERIFY2(!publisherKey_.isEmpty(), qPrintable(keyError));
    QVERIFY2(!updatetest::MakeSigningKey(scratch_.path() + "/keys", "other", &keyError).isEmpty(), qPrintable(keyError));
    useSettings(true);
    https_ = std::make_unique<updatetest::HttpsFileServer>(www_, scratch_.path() + "/pki/server.pem",
                                                           scratch_.path() + "/pki/server.key");
    QString error = https_->start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    proxy_ = std::make_unique<updatetest::Tinyproxy>(scratch_.path() + "/tinyproxy");
    error = proxy_->start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
  }

  void cleanupTestCase() {
    https_.reset();
    proxy_.reset();
    qunsetenv("CORE_SETTINGS_FILE");
    AppSettings::Reload();
  }

  void init() { useSettings(true); }

  // The configuration comes through tinyproxy from the HTTPS server, trusted through the
  // setting; the body counts up to its first NUL byte.
  void configurationThroughTheProxy() {
    auto s = setup();
    const QByteArray body = config("https://127.0.0.1:1/p.zip", QString(64, 'b'), false) +
                            QByteArray("\0{\"upgrade_to\": \"9.9\", broken", 29);
    const QString url = serve("config", body);
    QString text;
    s->updater.SetUpgradeCheckUrl(url);
    QVERIFY2(s->updater.GetUpdateConf(text), qPrintable(text));
    QCOMPARE(text.toUtf8(), config("https://127.0.0.1:1/p.zip", QString(64, 'b'), false));
    checkOffers(s->updater, url);
    QVERIFY2(proxy_->log().contains(QStringLiteral("CONNECT 127.0.0.1:%1").arg(https_->port())), qPrintable(proxy_->log()));
  }

  // Failures of the fetch carry the network's error text; a silent server ends at the
  // configured limit instead of hanging.
  void configurationFetchFailures_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("untrusted certificate") << "untrusted" << "SSL handshake failed";
    QTest::newRow("not found") << "not found" << "Error transferring %1 - server replied: Not Found";
    QTest::newRow("silent server") << "silent" << "No answer from the update server within 0.3 s";
  }
  void configurationFetchFailures() {
    QFETCH(QString, kind);
    QFETCH(QString, error);
    auto s = setup();
    updatetest::ScriptedHttpServer silent(updatetest::ScriptedHttpServer::Mode::Silent, QByteArray());
    QString url = serve("config", config("https://127.0.0.1:1/p.zip", QString(64, 'b'), false));
    if (kind == "untrusted") useSettings(false);
    if (kind == "silent") useSettings(true, kShortLimitMs);
    if (kind == "not found") url = serveNotFound();
    if (kind == "silent") url = QStringLiteral("https://127.0.0.1:%1/config.json").arg(silent.port());
    s->updater.SetUpgradeCheckUrl(url);
    QSignalSpy processed(&s->updater, &Updater::UpdateProcessed);
    QElapsedTimer clock;
    clock.start();
    s->updater.CheckForUpdates();
    QCOMPARE(processed.count(), 1);
    QCOMPARE(processed.at(0).at(0).toBool(), false);
    const QString message = processed.at(0).at(3).toString();
    const QString prefix = "Failed to fetch update config, error : ";
    QCOMPARE(message, prefix + (error.contains("%1") ? error.arg(url) : error));
    if (kind == "silent") {
      QVERIFY(clock.elapsed() >= kShortLimitMs);
      QVERIFY2(clock.elapsed() < kNoHangMs, qPrintable(QString::number(clock.elapsed())));
      // The server did take the connection: it counts it when the event loop gets to it, which a
      // loaded machine can leave until after the limit has ended the fetch.
      QTRY_COMPARE_WITH_TIMEOUT(silent.connections(), 1, 10000);
    }
  }

  // Download and install: what the tool is started with, which signal ends the request, and what
  // stays in the download folder.
  void downloadAndInstall_data() {
    QTest::addColumn<QList<ZipEntry>>("entries");
    QTest::addColumn<QString>("digest");  // "right", "wrong" or "none"
    QTest::addColumn<bool>("configOverHttps");
    QTest::addColumn<bool>("forced");
    QTest::addColumn<bool>("tool");       // the fake tool is in place
    QTest::addColumn<QString>("outcome");  // "ready", "installed", or the failure message
    QTest::addColumn<QStringList>("left");  // what the download folder holds afterwards
    QTest::addColumn<QString>("signature");  // see servePackage
    const QList<ZipEntry> withScript{{"bin/client", "new client"}, {"auto_update.qs", "function Controller() {}"}};
    const QList<ZipEntry> plain{{"bin/client", "new client"}, {"lib/libx.so", "lib"}};
    // The package and its signature stay beside the repository for the maintenance tool.
    const QStringList unpackedWithScript{"App", "App.zip", "App.zip.sig", "App/auto_update.qs", "App/bin", "App/bin/client"};
    const QStringList unpackedPlain{"App", "App.zip", "App.zip.sig", "App/bin", "App/bin/client", "App/lib",
                                    "App/lib/libx.so"};
    const QString unsigned_ = "Update package failed verification - it has no signature";
    const QString badSignature = "Update package failed verification - its signature does not verify with the update key";
    const QString unsafe =
        "Update package refused - the archive entry \"%1\" is an absolute path, holds a \"..\" segment or is a link";
    QTest::newRow("optional, with the script") << withScript << "right" << true << false << true << "ready"
                                               << unpackedWithScript << QString("good");
    QTest::newRow("forced, without the script") << plain << "right" << true << true << true << "installed"
                                                << unpackedPlain << QString("good");
    QTest::newRow("forced, the tool is missing") << plain << "right" << true << true << false
                                                 << "Failed to start updater process" << unpackedPlain << QString("good");
    QTest::newRow("tampered package")
        << plain << "wrong" << true << true << true
        << "Update package failed verification - its sha256 digest does not match the update configuration"
        << QStringList{} << QString("good");
    QTest::newRow("missing digest")
        << plain << "none" << true << true << true
        << "Update package failed verification - the update configuration carries no valid sha256 digest"
        << QStringList{} << QString("good");
    QTest::newRow("configuration over plain http")
        << plain << "right" << false << true << true
        << "Update package failed verification - the update configuration did not come over https" << QStringList{} << QString("good");
    QTest::newRow("parent segment") << QList<ZipEntry>{{"bin/client", "x"}, {"../../escaped", "x"}} << "right" << true
                                    << true << true << unsafe.arg("../../escaped") << QStringList{} << QString("good");
    QTest::newRow("absolute path") << QList<ZipEntry>{{"/tmp/escaped", "x"}} << "right" << true << false << true
                                   << unsafe.arg("/tmp/escaped") << QStringList{} << QString("good");
    QTest::newRow("symbolic link") << QList<ZipEntry>{{"bin/client", "x"}, {"bin/sh", "/bin/sh", updatetest::kSymlinkAttr}}
                                   << "right" << true << true << true << unsafe.arg("bin/sh") << QStringList{} << QString("good");
    QTest::newRow("empty archive") << QList<ZipEntry>{} << "right" << true << true << true
                                   << "Failed to download update - ReasonUnknown" << QStringList{} << QString("good");
    QTest::newRow("no signature") << plain << "right" << true << true << true << unsigned_ << QStringList{}
                                  << QString("none");
    QTest::newRow("a signature of other bytes") << plain << "right" << true << true << true << badSignature
                                                << QStringList{} << QString("bad");
    QTest::newRow("signed by another key") << plain << "right" << true << true << true << badSignature << QStringList{}
                                           << QString("other key");
    QTest::newRow("the package changed after signing") << plain << "right" << true << true << true << badSignature
                                                       << QStringList{} << QString("changed");
  }
  void downloadAndInstall() {
    QFETCH(QList<ZipEntry>, entries);
    QFETCH(QString, digest);
    QFETCH(bool, configOverHttps);
    QFETCH(bool, forced);
    QFETCH(bool, tool);
    QFETCH(QString, outcome);
    QFETCH(QStringList, left);
    QFETCH(QString, signature);
    auto s = setup(tool);
    const QByteArray package = zipOf(entries);
    QVERIFY(!package.isEmpty());
    const QString packageUrl = servePackage(package, signature);
    QString sha = digest == "none" ? QString() : updatetest::Sha256Hex(package);
    if (digest == "wrong") sha = updatetest::Sha256Hex(package + "tampered");
    const QByteArray body = config(packageUrl, sha, forced);
    updatetest::ScriptedHttpServer plainHttp(updatetest::ScriptedHttpServer::Mode::Answer, body);
    checkOffers(s->updater, configOverHttps ? serve("config", body) : plainHttp.url("config.json"));

    QSignalSpy finished(&s->updater, &Updater::UpdateDownloadInstallFinished);
    QSignalSpy ready(&s->updater, &Updater::UpdateDownloadedReadyToInstall);
    s->updater.DownloadAndInstallUpdates();
    const QString downloads = s->app.path() + "/Downloads";
    QCOMPARE(updatetest::Tree(downloads), left);
    const QString repository = downloads + "/App";
    if (outcome == "ready") {
      QCOMPARE(ready.count(), 1);
      QCOMPARE(finished.count(), 0);
      // The application closes: the install starts the tool.
      QVERIFY(s->updater.InstallUpdate());
    } else if (outcome == "installed") {
      QCOMPARE(ready.count(), 0);
      QCOMPARE(finished.count(), 1);
      QCOMPARE(finished.at(0), (QVariantList{true, QString()}));
    } else {
      QCOMPARE(ready.count(), 0);
      QCOMPARE(finished.count(), 1);
      QCOMPARE(finished.at(0), (QVariantList{false, outcome}));
    }
    if (outcome == "ready" || outcome == "installed") {
      QStringList expected{s->app.path(), "--updater", "--add-repository=file:///" + repository};
      if (left.contains("App/auto_update.qs")) expected << "--script" << repository + "/auto_update.qs";
      QVERIFY(updatetest::WaitFor([&] { return !updatetest::FakeToolCalls(s->tools.path()).isEmpty(); }, 10000));
      QCOMPARE(updatetest::FakeToolCalls(s->tools.path()), expected);
      QVERIFY(expected.at(2).startsWith("--add-repository=file:////"));
    } else {
      QTest::qWait(100);
      QVERIFY(updatetest::FakeToolCalls(s->tools.path()).isEmpty());
    }
  }

  // The download's own failures after an offer: the package is missing on the server, the
  // download folder cannot be made, the package file cannot be written.
  void downloadFailures_data() {
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QString>("message");  // %1: the package URL
    QTest::newRow("package not found") << "not found"
                                       << "Failed to download update - Error transferring %1 - server replied: Not Found";
    QTest::newRow("download folder is a file") << "folder" << "Failed to create directory for update download";
    QTest::newRow("package path is a folder") << "package" << "Could not open directory for writing - Is a directory";
  }
  void downloadFailures() {
    QFETCH(QString, obstacle);
    QFETCH(QString, message);
    auto s = setup();
    const QByteArray package = zipOf({{"bin/client", "new"}});
    QVERIFY(!package.isEmpty());
    const QString packageUrl = obstacle == "not found" ? serveNotFound() : servePackage(package);
    checkOffers(s->updater, serve("config", config(packageUrl, updatetest::Sha256Hex(package), true)));
    if (obstacle == "folder") QVERIFY(updatetest::WriteFile(s->app.path() + "/Downloads", "a file"));
    if (obstacle == "package") QVERIFY(QDir().mkpath(s->app.path() + "/Downloads/App.zip"));
    QSignalSpy finished(&s->updater, &Updater::UpdateDownloadInstallFinished);
    s->updater.DownloadAndInstallUpdates();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0), (QVariantList{false, message.contains("%1") ? message.arg(packageUrl) : message}));
    QVERIFY(!QFileInfo::exists(s->app.path() + "/Downloads/App"));
    QTest::qWait(100);
    QVERIFY(updatetest::FakeToolCalls(s->tools.path()).isEmpty());
  }

  // A package server that stops sending ends the download at the limit of the settings; a check
  // made while the download waits leaves the download folder alone.
  void stalledPackage() {
    auto s = setup();
    const QByteArray package(4000, 'p');
    updatetest::ScriptedHttpServer stalling(updatetest::ScriptedHttpServer::Mode::Stall, package);
    const QString configUrl =
        serve("config", config(stalling.url("package.zip"), updatetest::Sha256Hex(package), true));
    checkOffers(s->updater, configUrl);
    useSettings(true, kShortLimitMs);
    QVERIFY(updatetest::WriteFile(s->app.path() + "/Downloads/App/from-before", "x"));
    QSignalSpy processed(&s->updater, &Updater::UpdateProcessed);
    QSignalSpy finished(&s->updater, &Updater::UpdateDownloadInstallFinished);
    QTimer::singleShot(kShortLimitMs / 3, &s->updater, [&] { s->updater.CheckForUpdates(); });
    QElapsedTimer clock;
    clock.start();
    s->updater.DownloadAndInstallUpdates();
    QCOMPARE(processed.count(), 1);  // the check ran during the wait
    QVERIFY(QFileInfo::exists(s->app.path() + "/Downloads/App/from-before"));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0),
             (QVariantList{false, QString("Failed to download update - No data from the update server for 0.3 s")}));
    QVERIFY2(clock.elapsed() < kNoHangMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(stalling.connections(), 1);
  }

  // A downloaded optional update waits: a later check leaves its repository in place.
  void waitingUpdateSurvivesACheck() {
    auto s = setup();
    const QByteArray package = zipOf({{"bin/client", "new"}});
    QVERIFY(!package.isEmpty());
    const QString configUrl = serve("config", config(servePackage(package), updatetest::Sha256Hex(package), false));
    checkOffers(s->updater, configUrl);
    QSignalSpy ready(&s->updater, &Updater::UpdateDownloadedReadyToInstall);
    s->updater.DownloadAndInstallUpdates();
    QCOMPARE(ready.count(), 1);
    checkOffers(s->updater, configUrl);
    QCOMPARE(updatetest::Tree(s->app.path() + "/Downloads"),
             (QStringList{"App", "App.zip", "App.zip.sig", "App/bin", "App/bin/client"}));
  }

  // The application's way: the updater on its own thread, check and download queued to it; the
  // install requested as the application closes reaches the tool although the thread is stopped
  // right after the request.
  void installAtExitBeforeTheThreadStops() {
    auto s = setup();
    const QByteArray package = zipOf({{"bin/client", "new"}});
    QVERIFY(!package.isEmpty());
    s->updater.SetUpgradeCheckUrl(
        serve("config", config(servePackage(package), updatetest::Sha256Hex(package), false)));
    QThread thread;
    thread.start();
    s->updater.moveToThread(&thread);
    bool available = false;
    bool waiting = false;
    QObject receiver;
    connect(&s->updater, &Updater::UpdateProcessed, &receiver, [&](bool a) { available = a; }, Qt::QueuedConnection);
    connect(&s->updater, &Updater::UpdateDownloadedReadyToInstall, &receiver, [&] { waiting = true; },
            Qt::QueuedConnection);
    QMetaObject::invokeMethod(&s->updater, &Updater::CheckForUpdates, Qt::QueuedConnection);
    QVERIFY(updatetest::WaitFor([&] { return available; }, 20000));
    QMetaObject::invokeMethod(&s->updater, &Updater::DownloadAndInstallUpdates, Qt::QueuedConnection);
    QVERIFY(updatetest::WaitFor([&] { return waiting; }, 20000));

    s->updater.RequestInstallUpdate();
    thread.quit();
    thread.wait();
    QVERIFY(updatetest::WaitFor([&] { return !updatetest::FakeToolCalls(s->tools.path()).isEmpty(); }, 10000));
    QCOMPARE(updatetest::FakeToolCalls(s->tools.path()).value(1), QString("--updater"));
    // With the thread ended the request runs at once on the caller's thread.
    QFile::remove(s->tools.path() + "/calls");
    s->updater.RequestInstallUpdate();
    QVERIFY(updatetest::WaitFor([&] { return !updatetest::FakeToolCalls(s->tools.path()).isEmpty(); }, 10000));
  }
};

QTEST_GUILESS_MAIN(UpdaterNetworkTest)
#include "updater_network_test.moc"
