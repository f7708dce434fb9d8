// The proxy settings screen against a desktop proxy in memory, a temporary INI file and an
// in-memory protected store: what each mode shows, what Save refuses, and what it stores and
// applies.
#include "dashboard_test_support.h"
#include "platform/fakes/memory_credential_store.h"
#include "platform/fakes/recording_system_proxy.h"
#include "recording_seams.h"
#include "ui/management/proxy_settings_frame.h"

#include <QLineEdit>
#include <QNetworkProxy>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

// The host name appears in no other setting of these tests, so a field that reads "sys.example"
// can only have been filled from the desktop. The port 3128 also occurs in the manual rows and
// proves nothing alone.
SystemProxyState desktopProxy() {
  SystemProxyState state;
  state.mode = SystemProxyMode::Manual;
  state.http = {"sys.example", 3128};
  state.https = state.http;
  state.http_enabled = true;
  state.ignore_hosts = {"localhost", "*.corp"};
  return state;
}

// One screen over a fresh INI file, desktop proxy and protected store.
struct ProxyFixture {
  // The members are built before this body runs, so the desktop proxy, store and box fakes exist
  // when the screen is created. The screen comes last because it picks its mode while being built:
  // the INI text must already be written and remembered settings forgotten.
  ProxyFixture(const QByteArray& ini = QByteArray()) : system(desktopProxy()) {
    dir.write(ini);
    AppStateMgr::ForgetProxySettings();
    // The application proxy belongs to the whole process, so one applied by an earlier test or
    // data row would otherwise still be there.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
    frame = std::make_unique<ProxySettingsFrame>();
  }
  // QCOMPARE and QVERIFY leave a test by returning, so resetting the process-wide flag here also
  // covers a failed "sdk initialised" row.
  ~ProxyFixture() { AppStateMgr::SetSdkInitialized(false); }
  // The name must equal the widget's object name in the screen: findChild gives null for an
  // unknown one, and the callers use the result unchecked.
  QLineEdit* edit(const char* name) { return frame->findChild<QLineEdit*>(name); }
  QPlainTextEdit* exceptions() { return frame->findChild<QPlainTextEdit*>("teProxyBypassList"); }
  QRadioButton* radio(const char* name) { return frame->findChild<QRadioButton*>(name); }
  void save() { frame->findChild<QPushButton*>("btnSubmit")->click(); }

  TempAppDir dir;
  RecordingSystemProxy system;
  MemoryCredentialStore store;
  RecordingMessageBox box;
  // Declared last, so it is destroyed first, while the fakes it may use are still alive.
  std::unique_ptr<ProxySettingsFrame> frame;
};

const QString kRefused = QStringLiteral("Unable to save proxy settings : ");

}  // namespace

class ProxySettingsFrameTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row breaks one rule and keeps the rest valid, so the expected reason can have only one
  // cause.
  void refusals_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("sdkRunning");
    QTest::addColumn<QString>("reason");
    const QString hostPort = "Please enter valid proxy IP and Port";
    // A blank port counts as missing. It is refused only because a host is given; manualSaves()
    // shows that an empty host is accepted.
    QTest::newRow("host without port") << "px" << " " << "" << "" << false << hostPort;
    QTest::newRow("port 0") << "px" << "0" << "" << "" << false << hostPort;
    // Above 65535, the highest TCP port.
    QTest::newRow("port 99999") << "px" << "99999" << "" << "" << false << hostPort;
    QTest::newRow("port not a number") << "px" << "80a" << "" << "" << false << hostPort;
    // Two blanks do not count as a password.
    QTest::newRow("user without password") << "px" << "8080" << "bob" << "  " << false
                                           << "Please enter proper credentials";
    QTest::newRow("sdk initialised")
        << "px" << "8080" << "" << "" << true
        << "Application wide proxy settings have already been saved on initialized. These changes will not be applied.";
  }
  void refusals() {
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, sdkRunning);
    QFETCH(QString, reason);
    ProxyFixture f("[Proxy]\nProxyMode=NONE\n");
    LogCapture log;
    // The mode is chosen before the fields are filled, since a mode change can rewrite them, as
    // noProxy() shows.
    f.radio("rbManualProxy")->setChecked(true);
    f.edit("leProxyHnip")->setText(host);
    f.edit("leProxyPort")->setText(port);
    f.edit("leProxyUserName")->setText(user);
    f.edit("leProxyPassword")->setText(password);
    // Set after the screen was built, so the refusal has to follow the flag's state at the time of
    // saving.
    AppStateMgr::SetSdkInitialized(sdkRunning);
    f.save();
    const auto boxes = f.box.boxes();
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].icon, AppTypes::MBICON_ERROR);
    QCOMPARE(boxes[0].code, 0);
    QCOMPARE(boxes[0].text, kRefused + reason);
    // Still the mode the fixture wrote: a refusal has to come before anything is stored.
    QCOMPARE(f.dir.value("Proxy/ProxyMode"), QString("NONE"));
    QVERIFY(log.text().contains(kRefused + reason));
    QCOMPARE(f.edit("leProxyHnip")->text(), host);  // what was typed stays
  }

  void manualSaves_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("storedHost");
    QTest::addColumn<int>("storedPort");
    QTest::addColumn<QString>("storedUser");
    QTest::addColumn<QString>("storedPassword");
    // Without a host the port means nothing: 8080 is typed, 0 is stored, and the save still
    // succeeds.
    QTest::newRow("empty host drops the port") << "" << "8080" << "" << "" << "" << 0 << "" << "";
    // The reverse of the refused case: a password without a user is dropped silently, while a user
    // without a password is an error.
    QTest::newRow("empty user drops the password") << "px" << "3128" << "" << "pw" << "px" << 3128 << "" << "";
    QTest::newRow("blanks trimmed, credentials kept")
        << "  px.local " << " 3128 " << " bob " << " s3cret " << "px.local" << 3128 << "bob" << "s3cret";
  }
  void manualSaves() {
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, storedHost);
    QFETCH(int, storedPort);
    QFETCH(QString, storedUser);
    QFETCH(QString, storedPassword);
    ProxyFixture f("[Proxy]\nProxyMode=NONE\n");
    f.radio("rbManualProxy")->setChecked(true);
    f.edit("leProxyHnip")->setText(host);
    f.edit("leProxyPort")->setText(port);
    f.edit("leProxyUserName")->setText(user);
    f.edit("leProxyPassword")->setText(password);
    // The outer blanks and the line break are trimmed, the semicolon stays: "a.corp;b.corp" is
    // expected back.
    f.exceptions()->setPlainText(" a.corp;b.corp \n");
    f.save();
    const auto boxes = f.box.boxes();
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].icon, AppTypes::MBICON_INFO);
    QCOMPARE(boxes[0].text, QString("Proxy settings saved successfully."));
    QCOMPARE(f.dir.value("Proxy/ProxyMode"), QString("MANUAL"));
    QString h, u, p, e, m;
    // Starts at -1 so that a stored port of 0 differs from a value that was never filled in.
    int port_ = -1;
    AppStateMgr::GetProxySettings(h, port_, u, p, e, m);
    QCOMPARE(h, storedHost);
    QCOMPARE(port_, storedPort);
    QCOMPARE(u, storedUser);
    QCOMPARE(p, storedPassword);
    QCOMPARE(e, QString("a.corp;b.corp"));
    // The password reaches the protected store, never the INI file in clear.
    QFile ini(f.dir.iniPath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    // Only the third row types this password, so that row alone gives the check its force.
    QVERIFY(!ini.readAll().contains("s3cret"));
    // The row with the empty host has no proxy address to compare.
    if (storedPort != 0) {
      QCOMPARE(QNetworkProxy::applicationProxy().hostName(), storedHost);
      QCOMPARE(int(QNetworkProxy::applicationProxy().port()), storedPort);
    }
  }

  void noProxy() {
    // Starts from a stored manual proxy, so the empty host after saving shows that the old value
    // was cleared.
    ProxyFixture f("[Proxy]\nProxyMode=MANUAL\nProxyIP=px\nProxyPort=3128\n");
    QVERIFY(f.radio("rbManualProxy")->isChecked());
    QCOMPARE(f.edit("leProxyHnip")->text(), QString("px"));
    QCOMPARE(f.edit("leProxyPort")->text(), QString("3128"));
    // A programmatic change emits toggled() as a user's click does, so the screen reacts to it.
    f.radio("rbNoProxy")->setChecked(true);
    for (const char* name : {"leProxyHnip", "leProxyPort", "leProxyUserName", "leProxyPassword"}) {
      QCOMPARE(f.edit(name)->text(), QString());
      QVERIFY(!f.edit(name)->isEnabled());
    }
    QVERIFY(!f.exceptions()->isEnabled());
    f.save();
    QCOMPARE(f.dir.value("Proxy/ProxyMode"), QString("NONE"));
    QCOMPARE(f.dir.value("Proxy/ProxyIP"), QString());
    QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
  }

  void systemModeShowsTheDesktopsProxyAndStoresIt() {
    ProxyFixture f;  // no mode yet: the desktop's proxy
    QVERIFY(f.radio("rbSystemProxy")->isChecked());
    QCOMPARE(f.edit("leProxyHnip")->text(), QString("sys.example"));
    QCOMPARE(f.edit("leProxyPort")->text(), QString("3128"));
    QVERIFY(!f.edit("leProxyHnip")->isEnabled());
    QVERIFY(!f.edit("leProxyPort")->isEnabled());
    // What system mode would not store cannot be typed.
    QVERIFY(f.edit("leProxyUserName")->isReadOnly());
    QVERIFY(f.edit("leProxyPassword")->isReadOnly());
    QVERIFY(f.exceptions()->isReadOnly());

    // Leaving system mode empties the fields, so the host seen after returning must have been
    // filled in anew.
    f.radio("rbNoProxy")->setChecked(true);
    QCOMPARE(f.edit("leProxyHnip")->text(), QString());
    f.radio("rbSystemProxy")->setChecked(true);  // read again
    QCOMPARE(f.edit("leProxyHnip")->text(), QString("sys.example"));
    f.save();
    QCOMPARE(f.dir.value("Proxy/ProxyMode"), QString("SYSTEM"));
    QCOMPARE(f.frame->proxy().host, QString("sys.example"));
    QCOMPARE(f.frame->proxy().port, 3128);

    // The read-only state belongs to system mode and must be lifted on leaving it.
    f.radio("rbManualProxy")->setChecked(true);
    QVERIFY(!f.edit("leProxyUserName")->isReadOnly());
  }

  void cancel() {
    ProxyFixture f;
    QSignalSpy cancelled(f.frame.get(), &ProxySettingsFrame::CancelClicked);
    f.frame->findChild<QPushButton*>("btnCancel")->click();
    QCOMPARE(cancelled.count(), 1);
    f.frame->show();
    QApplication::setActiveWindow(f.frame.get());
    QVERIFY(QTest::qWaitForWindowActive(f.frame.get()));
    f.frame->findChild<QPushButton*>("btnCancel")->setFocus();
    // Focus may arrive only after further events, so this retries; Return is then sent to the
    // window, not to the button, and must still cancel.
    QTRY_VERIFY(f.frame->findChild<QPushButton*>("btnCancel")->hasFocus());
    QTest::keyClick(f.frame.get(), Qt::Key_Return);
    QCOMPARE(cancelled.count(), 2);
    QVERIFY(f.box.boxes().empty());
  }
};

QTEST_MAIN(ProxySettingsFrameTest)
#include "proxy_settings_frame_test.moc"
