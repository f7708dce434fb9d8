// The updater's rules without a server: version comparison, the eligibility kinds, the walk of
// the "os" entries, every reason of a check that offers nothing, and the package checks (digest
// text, entries of the archive). Where no network may be used, a counting server stands in as
// the proxy and must see no connection.
#include "services/support/update_peers.h"
#include "services/update_package.h"
#include "services/updater.h"
#include "services/updater_texts.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// The archive rows travel through QTest's data table as QVariant, so the list type must be known
// to Qt's meta-type system. The macro has to stand at global scope and ahead of the addColumn and
// QFETCH calls that use the type.
Q_DECLARE_METATYPE(QList<updatetest::ZipEntry>)

namespace {

// The tests build their expected refusals from this with arg(), so a reason "X" is expected as
// "Update Not available : X", blanks and capitals included.
const QString kTemplate = QStringLiteral("Update Not available : %1");

// A configuration offering 2.0 to everyone on the updater's platform ("LINUX").
QByteArray offer(const QByteArray& members) {
  // The members are pasted in front of "os", so the argument must be empty or end with a comma, as
  // in "\"x\": 1,". The blanks around the message and the lower-case platform are there to be
  // normalised: the tests expect "Please update" and a match.
  return "{\"upgrade_to\": \"2.0\", \"message\": \" Please update \", " + members +
         " \"os\": [{\"platform\": \"linux\", \"download_url\": \"https://example.invalid/p.zip\"}]}";
}

}  // namespace

// QTest runs each private slot without the _data suffix as a test; where a slot of the same name
// plus _data exists, the test runs once for each of its rows. The tests build a fresh Updater each
// time, so no row sees the state of an earlier one.
class UpdaterRulesTest : public QObject {
  Q_OBJECT

 private:
  // An updater with the details of one user on one computer.
  void details(Updater& u, const QString& version = "1.0", const QString& ip = "10.1.4.7",
               const QString& user = "jdoe", const QString& group = "staff", const QStringList& secondary = {"a", "b"}) {
    // The platform handed over is "MACOS", while the rows expect LINUX entries to be taken. The
    // walk of the "os" entries must therefore not follow this argument; if it did, the row "only
    // the macOS package" would find a download.
    u.SetAppDetails("App", version, dir_.path(), "MACOS", ip, user, group, secondary, "Pre");
  }

  // Serves as the application folder of the updaters set up by details(). A check deletes
  // "Downloads" below that folder, so it must not be a real directory; this one goes away with the
  // test object.
  QTemporaryDir dir_;

 private slots:
  // Each row gives the running version, the offered one and whether the offer counts as an
  // upgrade. Pairs such as 1.9 and 1.10 appear in both directions, so a comparison that merely
  // tests for difference would fail.
  void versions_data() {
    QTest::addColumn<QString>("app");
    QTest::addColumn<QString>("offered");
    QTest::addColumn<bool>("newer");
    // With all common segments equal, the version with more segments is the newer one, even if the
    // extra segment is 0.
    QTest::newRow("1.2 < 1.2.0") << "1.2" << "1.2.0" << true;
    QTest::newRow("1.2.0 vs 1.2") << "1.2.0" << "1.2" << false;
    // As text "1.10" sorts before "1.9"; as numbers the second segments give 10 > 9, so this is an
    // upgrade.
    QTest::newRow("1.9 < 1.10") << "1.9" << "1.10" << true;
    QTest::newRow("1.10 vs 1.9") << "1.10" << "1.9" << false;
    QTest::newRow("equal") << "25.10.03" << "25.10.03" << false;
    // The text after the leading number takes no part: "2.0-beta" and "2.0" both count as 2.0, so
    // a beta is not offered the final release of the same number.
    QTest::newRow("suffix ignored, equal") << "2.0-beta" << "2.0" << false;
    QTest::newRow("suffix ignored, newer") << "2.0" << "2.1rc1" << true;
    // "latest" has no leading number to compare, so it must not pass as newer than 1.0.
    QTest::newRow("offered not a number") << "1.0" << "latest" << false;
    // The leading zero has no weight: 02 is read as 2, and 2 < 3.
    QTest::newRow("segments compared as numbers") << "1.02" << "1.3" << true;
  }
  void versions() {
    QFETCH(QString, app);
    QFETCH(QString, offered);
    QFETCH(bool, newer);
    Updater u;
    details(u, app);
    QString message;
    // No pattern_key or pattern is given, which admits everyone, and the platform matches. The
    // result then depends on the version comparison alone.
    const QByteArray config = "{\"upgrade_to\": \"" + offered.toUtf8() +
                              "\", \"os\": [{\"platform\": \"LINUX\", \"download_url\": \"https://x.invalid/p\"}]}";
    QCOMPARE(u.ParseUpdateConfig(QString::fromUtf8(config), message), newer);
    // The text is checked only for a refusal, because this configuration has no "message" member
    // to compare with when the offer is accepted.
    if (!newer) QCOMPARE(message, kTemplate.arg("Application is up-to-date"));
  }

  // Each row is a rule (kind and pattern), the user's details and the verdict. Details a rule
  // should not look at hold fillers such as "u", "1" or "g", so a rule reading the wrong field
  // tends to fail its row.
  void eligibility_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QStringList>("secondary");
    QTest::addColumn<bool>("eligible");
    const QStringList ab{"a", "b"};
    // IP and USERIDREGEX: anchored regular expressions on the trimmed value.
    QTest::newRow("ip, lower-case kind") << "ip" << "10\\.1\\..*" << "10.1.4.7" << "u" << "1" << "g" << ab << true;
    QTest::newRow("ip, other address") << "IP" << "10\\.1\\..*" << "10.10.4.7" << "u" << "1" << "g" << ab << false;
    QTest::newRow("ip, part of the address") << "IP" << "1\\.4" << "10.1.4.7" << "u" << "1" << "g" << ab << false;
    QTest::newRow("ip, prefix only") << "IP" << "10\\.1" << "10.1.4.7" << "u" << "1" << "g" << ab << false;
    QTest::newRow("ip, alternatives each whole") << "IP" << "10\\.9\\.9\\.9|4\\.7" << "10.1.4.7" << "u" << "1" << "g"
                                                 << ab << false;
    QTest::newRow("ip, one alternative whole") << "IP" << "10\\.9\\.9\\.9|10\\.1\\.4\\.7" << "10.1.4.7" << "u" << "1"
                                               << "g" << ab << true;
    // ".*" would match an empty text too, so a missing address has to be refused before the
    // expression is applied.
    QTest::newRow("ip, no address") << "IP" << ".*" << "" << "u" << "1" << "g" << ab << false;
    // The open parenthesis makes the expression invalid. A rule that cannot be evaluated refuses
    // the user rather than admitting everybody.
    QTest::newRow("ip, invalid expression") << "IP" << "10\\.(" << "10.1.4.7" << "u" << "1" << "g" << ab << false;
    QTest::newRow("user id regex") << "UserIdRegex" << "j[a-z]+" << "" << "jdoe" << "1" << "g" << ab << true;
    QTest::newRow("user id regex, partial") << "USERIDREGEX" << "doe" << "" << "jdoe" << "1" << "g" << ab << false;
    // APPVERSIONS and USERNAME: exact parts, not trimmed.
    QTest::newRow("versions listed") << "APPVERSIONS" << "1.0;1.1" << "" << "u" << "1.1" << "g" << ab << true;
    // Splitting at ";" leaves " 1.1" with its blank, which is not equal to "1.1".
    QTest::newRow("versions, blank after ;") << "APPVERSIONS" << "1.0; 1.1" << "" << "u" << "1.1" << "g" << ab
                                             << false;
    QTest::newRow("versions, empty parts") << "APPVERSIONS" << ";;1.1;" << "" << "u" << "1.1" << "g" << ab << true;
    // The pattern is not blank, so the shortcut that admits everybody does not apply, and none of
    // its empty parts equals 1.1.
    QTest::newRow("versions, only separators") << "APPVERSIONS" << ";;" << "" << "u" << "1.1" << "g" << ab << false;
    // Read as an expression this would match 1.1; the parts are compared literally, so it does
    // not.
    QTest::newRow("versions, not a pattern") << "APPVERSIONS" << "1\\..*" << "" << "u" << "1.1" << "g" << ab
                                             << false;
    QTest::newRow("user names") << "username" << "alice;jdoe" << "" << "jdoe" << "1" << "g" << ab << true;
    QTest::newRow("user names, case counts") << "USERNAME" << "JDOE" << "" << "jdoe" << "1" << "g" << ab << false;
    // USERGROUP: group, or group::subgroup against the secondary groups.
    QTest::newRow("group and a") << "USERGROUP" << "staff::a;staff::b" << "" << "u" << "1" << "staff"
                                 << QStringList{"a"} << true;
    // The pieces are alternatives: staff::a fails, staff::b succeeds because "b" is among the
    // secondary groups, wherever it stands in the list.
    QTest::newRow("group and b, parts reversed") << "USERGROUP" << "staff::a;staff::b" << "" << "u" << "1" << "staff"
                                                 << QStringList{"x", "b"} << true;
    QTest::newRow("group without the subgroup") << "USERGROUP" << "staff::a;staff::b" << "" << "u" << "1" << "staff"
                                                << QStringList{"c"} << false;
    // Without "::" the primary group is enough, and the secondary groups may be empty.
    QTest::newRow("group alone") << "USERGROUP" << "staff" << "" << "u" << "1" << "staff" << QStringList{} << true;
    // The secondary groups contain "a", but a subgroup counts only together with its own primary
    // group, and "guests" is not "staff".
    QTest::newRow("other primary group") << "USERGROUP" << "staff;staff::a" << "" << "u" << "1" << "guests" << ab
                                         << false;
    // Unlike the version and user lists, group pieces are trimmed on both sides of "::" and of
    // ";".
    QTest::newRow("blanks around the pieces") << "usergroup" << " staff :: b ;" << "" << "u" << "1" << "staff" << ab
                                              << true;
    QTest::newRow("group case counts") << "USERGROUP" << "Staff" << "" << "u" << "1" << "staff" << ab << false;
    // "::" names no group and is passed over. "staff::" has an empty subgroup and still admits a
    // member of staff.
    QTest::newRow("empty pieces skipped") << "USERGROUP" << "::;staff::" << "" << "u" << "1" << "staff" << ab << true;
    // Unknown kinds refuse; an empty kind or pattern admits.
    QTest::newRow("unknown kind") << "COUNTRY" << "DE" << "10.1.4.7" << "jdoe" << "1" << "staff" << ab << false;
    // The user's details are all empty and the pattern names somebody else, so only the missing
    // kind can explain the admission.
    QTest::newRow("empty kind") << "" << "nobody" << "" << "" << "" << "" << QStringList{} << true;
    QTest::newRow("blank kind") << "  " << "nobody" << "" << "" << "" << "" << QStringList{} << true;
    QTest::newRow("empty pattern") << "IP" << "" << "" << "" << "" << "" << QStringList{} << true;
    // The blank pattern decides before the kind is looked at; otherwise the unknown kind would
    // refuse, as it does for the pattern "DE" above.
    QTest::newRow("blank pattern, unknown kind") << "COUNTRY" << "  " << "" << "" << "" << "" << QStringList{} << true;
  }
  void eligibility() {
    QFETCH(QString, kind);
    QFETCH(QString, pattern);
    QFETCH(QString, ip);
    QFETCH(QString, user);
    QFETCH(QString, version);
    QFETCH(QString, group);
    QFETCH(QStringList, secondary);
    QFETCH(bool, eligible);
    Updater u;
    details(u, version, ip, user, group, secondary);
    // The rule is called directly, without a configuration around it, so a failing row points at
    // the rule and not at the JSON handling.
    QCOMPARE(u.ValidateRegEx(kind, pattern), eligible);
  }

  // The rows give the "os" value as raw JSON, so they can also hold shapes that are not a list of
  // objects. The url column is the address expected from the walk, trimmed.
  void platformWalk_data() {
    QTest::addColumn<QByteArray>("os");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("url");
    QTest::newRow("other platforms skipped")
        << QByteArray("[{\"platform\": \"MACOS\", \"download_url\": \"https://h/mac.zip\"},"
                      " {\"platform\": \"WINDOWS\", \"download_url\": \"https://h/win.zip\"},"
                      " {\"platform\": \"Linux\", \"download_url\": \" https://h/linux.zip \"}]")
        << true << "https://h/linux.zip";
    // A matching platform with a blank address does not end the walk; the next matching entry is
    // tried.
    QTest::newRow("empty url skipped, a later one taken")
        << QByteArray("[{\"platform\": \"LINUX\", \"download_url\": \"  \"},"
                      " {\"platform\": \" linux \", \"download_url\": \"https://h/second.zip\"}]")
        << true << "https://h/second.zip";
    QTest::newRow("first match wins")
        << QByteArray("[{\"platform\": \"lInUx\", \"download_url\": \"https://h/1.zip\"},"
                      " {\"platform\": \"LINUX\", \"download_url\": \"https://h/2.zip\"}]")
        << true << "https://h/1.zip";
    // A number in place of the platform or the address is not converted to text. Such entries,
    // like plain strings, numbers and null, are passed over without failing the whole
    // configuration.
    QTest::newRow("entries of other types skipped")
        << QByteArray("[\"LINUX\", 7, null, {\"platform\": 1, \"download_url\": \"https://h/n.zip\"},"
                      " {\"platform\": \"LINUX\", \"download_url\": 5},"
                      " {\"platform\": \"LINUX\", \"download_url\": \"https://h/ok.zip\"}]")
        << true << "https://h/ok.zip";
    QTest::newRow("only the macOS package") << QByteArray("[{\"platform\": \"MACOS\", \"download_url\": \"https://h/m\"}]")
                                            << false << "";
    QTest::newRow("no entries") << QByteArray("[]") << false << "";
    // A single object that would be a valid entry is not accepted in place of the array.
    QTest::newRow("os not an array") << QByteArray("{\"platform\": \"LINUX\", \"download_url\": \"https://h/x\"}")
                                     << false << "";
  }
  void platformWalk() {
    QFETCH(QByteArray, os);
    QFETCH(bool, found);
    QFETCH(QString, url);
    Updater u;
    details(u);
    QString message;
    // Version and eligibility are satisfied here, so the outcome depends on the "os" value alone.
    const QByteArray config = "{\"upgrade_to\": \"2.0\", \"message\": \" Take it \", \"os\": " + os + "}";
    QCOMPARE(u.ParseUpdateConfig(QString::fromUtf8(config), message), found);
    // On success the message is the configuration's own text without its outer blanks; on failure
    // that text must give way to the refusal.
    QCOMPARE(message, found ? QString("Take it") : kTemplate.arg("Update not configured"));
  }

  // Each reason of a configuration that offers nothing, with the forced flag UpdateProcessed
  // would carry. The configuration arrives as text here; the network reasons are in the
  // network tests.
  void parseFailures_data() {
    // The refusals come in a fixed order, version first, then eligibility, then the platform walk,
    // and each row passes the stages before the one it is meant to fail.
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("appVersion");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << QByteArray("") << "1.0" << kTemplate.arg("Empty config data");
    QTest::newRow("blank") << QByteArray(" \n\t ") << "1.0" << kTemplate.arg("Empty config data");
    // The words after the dash are Qt's own description of the JSON error, so a Qt release that
    // words it differently would fail this row.
    QTest::newRow("invalid json") << QByteArray("{\"upgrade_to\": ") << "1.0"
                                  << kTemplate.arg("Unable to parse json - unterminated object");
    QTest::newRow("no upgrade_to") << offer("\"x\": 1,").replace("\"upgrade_to\": \"2.0\",", "") << "1.0"
                                   << kTemplate.arg("App version and upgrade version are empty");
    // A JSON number is not taken for a version; it ends in the same reason as a missing member.
    QTest::newRow("upgrade_to a number") << QByteArray("{\"upgrade_to\": 2.0}") << "1.0"
                                         << kTemplate.arg("App version and upgrade version are empty");
    // One of the two versions missing is enough for this reason, although the text names both.
    QTest::newRow("no application version") << offer("") << ""
                                            << kTemplate.arg("App version and upgrade version are empty");
    // The document is valid JSON, but an array at the top has no "upgrade_to" member of its own,
    // so it ends as if the version were missing.
    QTest::newRow("array document") << QByteArray("[{\"upgrade_to\": \"2.0\"}]") << "1.0"
                                    << kTemplate.arg("App version and upgrade version are empty");
    QTest::newRow("up to date") << offer("") << "2.0" << kTemplate.arg("Application is up-to-date");
    QTest::newRow("not eligible") << offer("\"pattern_key\": \"USERNAME\", \"pattern\": \"alice\",") << "1.0"
                                  << kTemplate.arg("Application not eligible for upgrade");
    // The platform name occurs once in the offer, so the replacement turns its only entry into one
    // for another system.
    QTest::newRow("not configured") << offer("").replace("linux", "windows") << "1.0"
                                    << kTemplate.arg("Update not configured");
    // The one row that succeeds; parseFailures recognises it by this message and expects true from
    // the call.
    QTest::newRow("offered") << offer("") << "1.0" << "Please update";
  }
  void parseFailures() {
    QFETCH(QByteArray, config);
    QFETCH(QString, appVersion);
    QFETCH(QString, message);
    Updater u;
    details(u, appVersion);
    // Starts with foreign text to show that the call replaces the message on every path the rows
    // take instead of leaving or extending it.
    QString out = "left over";
    QCOMPARE(u.ParseUpdateConfig(QString::fromUtf8(config), out), message == "Please update");
    QCOMPARE(out, message);
  }

  // A configuration that refuses the user still reports its force flag; one that is not newer
  // does not get that far.
  void forcedFlagOfARefusal_data() {
    QTest::addColumn<QString>("appVersion");
    QTest::addColumn<bool>("forced");
    // 2.0 is newer than 1.0, so the check goes on to the rule, which admits only alice and refuses
    // jdoe. By then force_update has been read and is reported.
    QTest::newRow("newer, refused") << "1.0" << true;
    QTest::newRow("not newer") << "3.0" << false;
  }
  void forcedFlagOfARefusal() {
    QFETCH(QString, appVersion);
    QFETCH(bool, forced);
    // The check is driven through a plain server here: the flag does not depend on TLS.
    updatetest::ScriptedHttpServer server(
        updatetest::ScriptedHttpServer::Mode::Answer,
        offer("\"force_update\": true, \"pattern_key\": \"USERNAME\", \"pattern\": \"alice\","));
    Updater u;
    details(u, appVersion);
    u.SetUpgradeCheckUrl(server.url("config.json"));
    QSignalSpy processed(&u, &Updater::UpdateProcessed);
    u.CheckForUpdates();
    // The count is read directly after the call, with no waiting in between, so the check must
    // have emitted its signal exactly once before it returns.
    QCOMPARE(processed.count(), 1);
    // The signal carries, in order, whether an update is available, the forced flag, the offered
    // version and the message.
    QCOMPARE(processed.at(0).at(0).toBool(), false);
    QCOMPARE(processed.at(0).at(1).toBool(), forced);
    // The offered version is reported in both rows, even when the application at 3.0 is ahead of
    // it.
    QCOMPARE(processed.at(0).at(2).toString(), QString("2.0"));
  }

  // Nothing reaches the network: an empty configuration URL, the fetch with an empty URL, and a
  // download request while no update is available. The proxy is a server that counts.
  void noNetworkWithoutAnUpdate() {
    updatetest::ScriptedHttpServer proxy(updatetest::ScriptedHttpServer::Mode::Silent, QByteArray());
    QVERIFY(proxy.isListening());
    Updater u;
    details(u);
    // Any request sent through the proxy would show up as a connection there, whatever host it was
    // meant for.
    u.SetProxySettings("127.0.0.1", proxy.port());
    // Blanks only, so the address has to be trimmed before it is tested for being empty.
    u.SetUpgradeCheckUrl("   ");
    QSignalSpy processed(&u, &Updater::UpdateProcessed);
    QSignalSpy finished(&u, &Updater::UpdateDownloadInstallFinished);
    QSignalSpy ready(&u, &Updater::UpdateDownloadedReadyToInstall);
    u.CheckForUpdates();
    QCOMPARE(processed.count(), 1);
    QCOMPARE(processed.at(0), (QVariantList{false, false, QString(), QString("Empty or invalid upgrade url")}));
    QString message = "left over";
    // Calls the fetch itself, which has its own guard and its own wording for an empty address,
    // separate from that of CheckForUpdates.
    QVERIFY(!u.GetUpdateConf(message));
    QCOMPARE(message, QString("Failed to fetch update config, error : Empty Update URL"));
    u.DownloadAndInstallUpdates();
    QCOMPARE(finished.count(), 1);
    // A refused request still answers with the finished signal, so a caller waiting for it is not
    // left hanging.
    QCOMPARE(finished.at(0), (QVariantList{false, QString("Update not available")}));
    QCOMPARE(ready.count(), 0);
    QVERIFY(!u.InstallUpdate());  // nothing was downloaded: the tool is not started
    // Gives a connection begun in the background 50 ms to arrive; counting at once could miss it.
    QTest::qWait(50);
    QCOMPARE(proxy.connections(), 0);
  }

  // The check clears left-overs of an earlier download in the application folder only.
  void checkRemovesTheDownloadFolder() {
    QTemporaryDir app;
    QVERIFY(updatetest::WriteFile(app.path() + "/Downloads/App/old.bin", "old"));
    QVERIFY(updatetest::WriteFile(app.path() + "/keep.ini", "x"));
    Updater u;
    // No configuration address is set, so this check can offer nothing, yet the clearing still has
    // to happen. It does not depend on the outcome of the check.
    u.SetAppDetails("App", "1.0", app.path(), "LINUX", "", "", "", {}, "Pre");
    u.CheckForUpdates();
    // The whole "Downloads" folder goes, not just the "App" folder inside it.
    QVERIFY(!QFileInfo::exists(app.path() + "/Downloads"));
    QVERIFY(QFileInfo::exists(app.path() + "/keep.ini"));
  }

  void toolPath() {
    Updater u;
    u.SetAppDetails("App", "1.0", "/opt/app", "LINUX", "", "", "", {}, " Pre ");
    // Until a folder is set, the tool is looked for beside the running program, here the test
    // binary, and not in the application folder /opt/app. The prefix " Pre " loses its blanks
    // before it is joined to the name.
    QCOMPARE(u.MaintenanceToolPath(), QCoreApplication::applicationDirPath() + "/PreMaintenanceTool");
    u.SetMaintenanceToolFolder("/opt/tools");
    QCOMPARE(u.MaintenanceToolPath(), QString("/opt/tools/PreMaintenanceTool"));
  }

  void digestText_data() {
    QTest::addColumn<QString>("hex");
    QTest::addColumn<bool>("valid");
    // 32 times "ab" gives 64 hex digits, the text form of a 32-byte SHA-256 digest.
    const QString h = QString("ab").repeated(32);
    QTest::newRow("lower case") << h << true;
    QTest::newRow("upper case, blanks") << " " + h.toUpper() + "\n" << true;
    QTest::newRow("63 digits") << h.left(63) << false;
    QTest::newRow("65 digits") << h + "a" << false;
    QTest::newRow("not hex") << h.left(62) + "zz" << false;
    // 31 + 1 + 32 characters make 64, so the length alone looks right. QByteArray::fromHex skips
    // characters that are not hex digits, so the text has to be checked before it is converted.
    QTest::newRow("blank inside") << h.left(31) + " " + h.left(32) << false;
    QTest::newRow("empty") << "" << false;
  }
  void digestText() {
    QFETCH(QString, hex);
    QFETCH(bool, valid);
    const QByteArray digest = UpdatePackage::DigestFromHex(hex);
    // A rejected text yields an empty array, never a shortened digest; digestOfFile shows that an
    // empty one matches no file.
    QCOMPARE(digest.size(), valid ? 32 : 0);
  }

  void digestOfFile() {
    QTemporaryDir d;
    const QByteArray data = "package bytes";
    QVERIFY(updatetest::WriteFile(d.path() + "/p.zip", data));
    const QByteArray right = UpdatePackage::DigestFromHex(updatetest::Sha256Hex(data));
    QByteArray flipped = right;
    // Changes a single bit in the last of the 32 bytes, so a comparison that stops early would
    // still report a match.
    flipped[31] = char(flipped[31] ^ 1);
    QVERIFY(UpdatePackage::FileMatchesDigest(d.path() + "/p.zip", right));
    QVERIFY(!UpdatePackage::FileMatchesDigest(d.path() + "/p.zip", flipped));
    // The empty digest is what DigestFromHex returns for bad text. It must count as a mismatch, or
    // a malformed digest would switch the check off.
    QVERIFY(!UpdatePackage::FileMatchesDigest(d.path() + "/p.zip", QByteArray()));
    QVERIFY(!UpdatePackage::FileMatchesDigest(d.path() + "/missing.zip", right));
  }

  void archiveEntries_data() {
    using updatetest::ZipEntry;
    QTest::addColumn<QList<ZipEntry>>("entries");
    QTest::addColumn<int>("scan");
    QTest::addColumn<QString>("entry");
    // The scan results go through the table as int, which spares registering the enum as a
    // meta-type.
    const int safe = int(UpdatePackage::EntryScan::Safe);
    const int unsafe = int(UpdatePackage::EntryScan::Unsafe);
    // "a/./b..c" stays inside the target folder: "." is no step upwards and the two dots are part
    // of a file name. A search for ".." anywhere in the path would wrongly refuse it.
    QTest::newRow("plain files and folders")
        << QList<ZipEntry>{{"app/bin/client", "x", updatetest::kFileAttr}, {"auto_update.qs", "s"}, {"a/./b..c", "d"}}
        << safe << "";
    // The harmless first entry shows that the scan goes on past it and reports the name of the
    // offending one.
    QTest::newRow("parent segment") << QList<ZipEntry>{{"ok", "1"}, {"../evil", "x"}} << unsafe << "../evil";
    // "a/.." leads back to the target folder and the second ".." leaves it, so looking only at the
    // start of the path is not enough.
    QTest::newRow("parent segment inside") << QList<ZipEntry>{{"a/../../evil", "x"}} << unsafe << "a/../../evil";
    QTest::newRow("absolute") << QList<ZipEntry>{{"/tmp/evil", "x"}} << unsafe << "/tmp/evil";
    // The name is harmless; the entry is refused for its file type, which is held in the
    // attributes.
    QTest::newRow("symbolic link") << QList<ZipEntry>{{"link", "/etc/passwd", updatetest::kSymlinkAttr}} << unsafe
                                   << "link";
    // A ZIP entry made on Unix keeps the file mode in the upper 16 bits of its external
    // attributes. Octal 0010644 is the type bits of a named pipe, 0010000, plus the permissions
    // 0644.
    QTest::newRow("named pipe") << QList<ZipEntry>{{"fifo", "", 0010644u << 16}} << unsafe << "fifo";
  }
  void archiveEntries() {
    QFETCH(QList<updatetest::ZipEntry>, entries);
    QFETCH(int, scan);
    QFETCH(QString, entry);
    QTemporaryDir d;
    QVERIFY(updatetest::WriteZip(d.path() + "/p.zip", entries));
    QString found;
    QCOMPARE(int(UpdatePackage::ScanEntries(d.path() + "/p.zip", &found)), scan);
    // For an archive without objections the name must stay empty, as the first row expects.
    QCOMPARE(found, entry);
  }

  void unreadableArchive() {
    QTemporaryDir d;
    // Begins with the letters a ZIP file starts with but has no archive structure, so a test of
    // the first bytes alone would not catch it.
    QVERIFY(updatetest::WriteFile(d.path() + "/p.zip", "PK not really a zip"));
    // The result must be Unreadable and not Safe, so a file that cannot be listed is not taken for
    // one without bad entries. The name is optional, and null is passed for it here.
    QCOMPARE(UpdatePackage::ScanEntries(d.path() + "/p.zip", nullptr), UpdatePackage::EntryScan::Unreadable);
  }
};

// Creates a QCoreApplication without a GUI, which gives the tests an event loop for sockets and
// the applicationDirPath that toolPath compares with.
QTEST_GUILESS_MAIN(UpdaterRulesTest)
#include "updater_rules_test.moc"
