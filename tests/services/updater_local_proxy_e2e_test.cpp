// The updater end to end through the local proxy of a session logged in through the interface
// object: the update server (openssl s_server with a certificate of the test authority for
// update.example.test, trusted through the "extra_ca_file" setting) is a tunnelled service behind
// the test gateway, and the updater's proxy is the session's local proxy, so the configuration and
// the package come through a gateway tunnel. A fake maintenance tool records how it is started.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "appcore/app_settings.h"
#include "services/support/update_peers.h"
#include "services/updater.h"
#include "tunnels/local_proxy_e2e_support.h"

namespace {

using namespace proxytest;

// The same host and port appear as masked_hnip and masked_port in the service added below, and the
// host is also in the server certificate and in both URLs. A change to one needs the others
// changed too, or the fetch no longer matches the service or the certificate.
const char kUpdateService[] = "update.example.test:443";
const QString kPrefix = QStringLiteral("Pre");

// The arguments are pasted into the JSON unescaped, so neither may hold a quote or a backslash.
// With force_update true, one DownloadAndInstallUpdates call goes on to start the tool instead of
// waiting for a separate install.
QByteArray config(const QString& packageUrl, const QString& sha256) {
  return "{\"upgrade_to\": \"2.0\", \"force_update\": true, \"message\": \"Version 2.0 is here\", \"os\": "
         "[{\"platform\": \"Linux\", \"download_url\": \"" +
         packageUrl.toUtf8() + "\", \"sha256\": \"" + sha256.toUtf8() + "\"}]}";
}

TEST(UpdaterLocalProxyE2E, ConfigurationAndPackageComeThroughATunnel) {
  // QCoreApplication keeps a reference to argc and uses argv, so both are locals that outlive it.
  int argc = 1;
  char name[] = "updater_local_proxy_e2e_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  for (const char* peer : {"openssl", "curl"}) {
    const QString missing = updatetest::MissingPeer(QString::fromLatin1(peer));
    ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
  }
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const QString pki = scratch.path() + "/pki";
  const QString www = scratch.path() + "/www";
  QDir().mkpath(pki);
  QDir().mkpath(www);
  const QString pkiError = updatetest::MakeTestPki(pki, {"update.example.test"});
  ASSERT_TRUE(pkiError.isEmpty()) << pkiError.toStdString();
  QString keyError;
  const QByteArray publisherKey = updatetest::MakeSigningKey(pki, "publisher", &keyError);
  ASSERT_FALSE(publisherKey.isEmpty()) << keyError.toStdString();
  // Values are JSON texts, hence the inner quotes around the path. This comes before the updater's
  // first fetch, which needs the test authority and the publisher's key.
  updatetest::UseSettings(scratch.path() + "/settings.json",
                          {{"extra_ca_file", "\"" + QFile::encodeName(pki) + "/ca.pem\""},
                           {"updater_config_timeout_ms", "20000"},
                           {"updater_package_stall_timeout_ms", "20000"},
                           {"update_public_key", updatetest::JsonText(publisherKey)}});
  updatetest::HttpsFileServer server(www, pki + "/server.pem", pki + "/server.key");
  const QString serverError = server.start();
  ASSERT_TRUE(serverError.isEmpty()) << serverError.toStdString();

  // The package and the configuration, served under the tunnelled service's name.
  QTemporaryDir zipDir;
  const QString zip = zipDir.path() + "/package.zip";
  ASSERT_TRUE(updatetest::WriteZip(zip, {{"bin/client", "new client"}, {"auto_update.qs", "function Controller() {}"}}));
  const QByteArray package = updatetest::ReadFile(zip);
  // The served file holds HTTP headers plus the body, while the digest and signature are taken
  // over the bare zip bytes, which is what the updater has after the transfer.
  ASSERT_TRUE(updatetest::WriteFile(www + "/package.zip", updatetest::HttpAnswer(package)));
  const QByteArray signature = updatetest::Sign(pki, "publisher", package, &keyError);
  ASSERT_FALSE(signature.isEmpty()) << keyError.toStdString();
  ASSERT_TRUE(updatetest::WriteFile(www + "/package.zip.sig", updatetest::HttpAnswer(signature)));
  // The package URL names no port, so https implies 443, the service's masked port.
  ASSERT_TRUE(updatetest::WriteFile(
      www + "/config.json",
      updatetest::HttpAnswer(config("https://update.example.test/package.zip", updatetest::Sha256Hex(package)))));

  Session::Options options = portal_options();
  options.add_services.push_back(
      {"access-east", R"({"service_name": "updates", "masked_hnip": "update.example.test", "masked_port": "443", )"
                      R"("service_type": "proxy", "start_mode": "auto"})"});
  Session s(options);
  ASSERT_TRUE(s.ready());
  // Connects the service name to the ephemeral port that the server really listens on; nothing is
  // contacted at port 443 itself.
  ASSERT_TRUE(s.target(kUpdateService, server.port()));

  QTemporaryDir appDir, tools;
  ASSERT_TRUE(updatetest::WriteFakeTool(tools.path(), kPrefix));
  // Declared after the session and the folders, so it is destroyed before them.
  Updater updater;
  updater.SetAppDetails("App", "1.0", appDir.path(), "MACOS", "10.1.4.7", "alice", "staff", {}, kPrefix);
  updater.SetProxySettings("127.0.0.1", proxy_port(s));
  updater.SetMaintenanceToolFolder(tools.path());
  updater.SetUpgradeCheckUrl("https://update.example.test/config.json");

  QSignalSpy processed(&updater, &Updater::UpdateProcessed);
  updater.CheckForUpdates();
  // No event loop runs between the call and this check, so the signal must be emitted before
  // CheckForUpdates returns.
  ASSERT_EQ(processed.count(), 1);
  EXPECT_TRUE(processed.at(0).at(0).toBool()) << processed.at(0).at(3).toString().toStdString();
  EXPECT_EQ(processed.at(0).at(3).toString(), QString("Version 2.0 is here"));

  QSignalSpy finished(&updater, &Updater::UpdateDownloadInstallFinished);
  updater.DownloadAndInstallUpdates();
  ASSERT_EQ(finished.count(), 1);
  EXPECT_TRUE(finished.at(0).at(0).toBool()) << finished.at(0).at(1).toString().toStdString();
  // The tool is a process of its own and may write its calls after the finished signal, so the
  // test polls for them.
  ASSERT_TRUE(updatetest::WaitFor([&] { return !updatetest::FakeToolCalls(tools.path()).isEmpty(); }, 10000));
  const QString repository = appDir.path() + "/Downloads/App";
  EXPECT_EQ(updatetest::FakeToolCalls(tools.path()),
            (QStringList{appDir.path(), "--updater", "--add-repository=file:///" + repository, "--script",
                         repository + "/auto_update.qs"}));

  // Both fetches went through the gateway's tunnels to the update server.
  EXPECT_GE(granted(s, kUpdateService), 1);
  // This loop passes on an empty list; the count check before it rules that out.
  for (const gwt::Json& t : s.tunnels(kUpdateService)) {
    EXPECT_EQ(t.str("outcome"), "granted");
    EXPECT_EQ(t.str("to"), "127.0.0.1:" + std::to_string(server.port()));
  }

  // The variable goes first, since Reload would otherwise read the settings file in the scratch
  // folder again.
  qunsetenv("CORE_SETTINGS_FILE");
  AppSettings::Reload();
}

}  // namespace
