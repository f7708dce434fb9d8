// The access-code screen's generate view against the test gateway's access-code service on its
// plain port: the code shown on success, each failing "status-code", a refused connection and a
// silent service (timeout), with the busy overlay shown once and hidden again every time.
#include "app/support/recording_seams.h"
#include "app/support/test_gateway_process.h"
#include "hosted_frame.h"
#include "ui/challenges/access_code_frame.h"
#include "ui_test_support.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>

#include <memory>

namespace {

const char kPath[] = "/WSH/rest/generateOTP.htm";
constexpr int kTimeoutMs = 800;

// Both values are written as JSON numbers: settingsFor(5000) gives a port value of 5000 and a
// timeout value of 800.
QByteArray settingsFor(int port) {
  return QStringLiteral(R"({"app_access_code_port": {"value": %1}, "app_access_code_timeout_ms": {"value": %2}})")
      .arg(port)
      .arg(kTimeoutMs)
      .toUtf8();
}

// A loopback port that nothing listens on.
int closedPort() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  // Port 0 made the system pick a free port. Its number has to be read before close(), as
  // serverPort() returns 0 once the server no longer listens.
  const int port = server.serverPort();
  server.close();
  return port;
}

}  // namespace

// One gateway process serves the whole class, while init() prepares it and the application state
// anew for each row. A row then sets its own settings and gateway behaviour, submits the generate
// view once and checks the host's signals, the recorded message boxes and the label.
class AccessCodeGenerateTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    uitest::InitApplication();
    gateway_ = std::make_unique<TestGatewayProcess>(QString(), "alice", QStringList{"--plain-port", "0"});
    QVERIFY(gateway_->running());
    QVERIFY(gateway_->plainPort() > 0);
  }
  void cleanupTestCase() { gateway_.reset(); }

  // Qt Test runs this before each data row, not just once per function. The configure command has
  // to follow the clear, so that a row starts with status code "0", the success value.
  void init() {
    uitest::ResetStore();
    AppStateMgr::SetCurrentProfile("demo", "127.0.0.1", gateway_->port(), "", "", "", "", 0);
    AppStateMgr::SetSessionUserName("alice");
    gateway_->command({{"cmd", "clear"}, {"what", "all"}});
    gateway_->command({{"cmd", "configure"}, {"set", QJsonObject{{"access_code", QJsonObject{{"status_code", "0"}}}}}});
  }

  // The code column is the number expected in the error box; rows that succeed do not use it. The
  // status is a JSON value so that null can stand for a header that is missing.
  void statusCodes_data() {
    QTest::addColumn<QJsonValue>("statusCode");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<int>("code");
    QTest::newRow("0 is success") << QJsonValue("0") << true << 0;
    // Zero as a number, yet a failure: the value has to match "0" as text. The box then carries
    // code 0.
    QTest::newRow("00 fails") << QJsonValue("00") << false << 0;
    // HTTP drops the blanks around a header value, so the client reads this one as "0".
    QTest::newRow("blank before 0 is no part of the value") << QJsonValue(" 0") << true << 0;
    QTest::newRow("missing header fails") << QJsonValue(QJsonValue::Null) << false << 0;
    QTest::newRow("a failure code") << QJsonValue("12") << false << 12;
  }

  void statusCodes() {
    QFETCH(QJsonValue, statusCode);
    QFETCH(bool, shown);
    QFETCH(int, code);
    // Declared before the screen, so the override is in place when the screen is built and is
    // destroyed after it.
    uitest::SettingsOverride settings(settingsFor(gateway_->plainPort()));
    gateway_->command(
        {{"cmd", "configure"}, {"set", QJsonObject{{"access_code", QJsonObject{{"status_code", statusCode}}}}}});
    RecordingMessageBox boxes;
    Hosted<AccessCodeFrame> screen;
    screen.frame.SetQoraChallenge(nullptr, nullptr);
    QSignalSpy busy(&screen.host, &ChlngHandlerFrame::RequestProgressFrame);
    QSignalSpy idle(&screen.host, &ChlngHandlerFrame::RequestHideProgressFrame);
    // The signal counts are read right after this call with no wait in between, so the whole
    // exchange has to finish before the slot returns.
    screen.frame.on_btnSubmit_clicked();
    QCOMPARE(busy.count(), 1);
    QCOMPARE(idle.count(), 1);

    const QJsonArray requests =
        gateway_->command({{"cmd", "requests"}, {"path", kPath}}).value("requests").toArray();
    QCOMPARE(requests.size(), 1);
    const QJsonObject record = requests[0].toObject();
    QCOMPARE(record.value("access_code").toObject().value("user_id").toString(), QString("alice"));
    QVERIFY(record.value("plain").toBool());

    const QString label = screen.child<QLabel>("lblAccessCodeValue")->text();
    if (shown) {
      // The expected code is read back from the gateway, as it is not fixed here. The check for an
      // empty string keeps two empty values from passing as a match.
      const QString sent = gateway_->command({{"cmd", "codes"}, {"user", "alice"}})
                               .value("codes").toObject().value("access_code").toString();
      QVERIFY(!sent.isEmpty());
      QCOMPARE(label, sent);
      QVERIFY(boxes.boxes().empty());
    } else {
      QVERIFY(label.isEmpty());
      QCOMPARE(int(boxes.boxes().size()), 1);
      QVERIFY2(boxes.boxes()[0].text.startsWith("Failed to generate access code, error : "),
               qPrintable(boxes.boxes()[0].text));
      QCOMPARE(boxes.boxes()[0].code, code);
      QCOMPARE(int(boxes.boxes()[0].icon), int(AppTypes::MBICON_ERROR));
    }
    // The view stays usable for another try.
    QVERIFY(screen.child<QPushButton>("btnSubmit")->isEnabled());
  }

  void unreachableOrSilentService_data() {
    QTest::addColumn<bool>("silent");
    QTest::newRow("connection refused") << false;
    QTest::newRow("silent service times out") << true;
  }

  void unreachableOrSilentService() {
    QFETCH(bool, silent);
    uitest::SettingsOverride settings(settingsFor(silent ? gateway_->plainPort() : closedPort()));
    if (silent) {
      gateway_->command({{"cmd", "reply"}, {"rule", QJsonObject{{"path", kPath}, {"action", "silence"}}}});
    }
    RecordingMessageBox boxes;
    Hosted<AccessCodeFrame> screen;
    screen.frame.SetQoraChallenge(nullptr, nullptr);
    QSignalSpy idle(&screen.host, &ChlngHandlerFrame::RequestHideProgressFrame);
    QElapsedTimer clock;
    clock.start();
    screen.frame.on_btnSubmit_clicked();
    QVERIFY(clock.elapsed() < 10000);
    // With the 800 ms timeout the lower bound is 750 ms, which leaves 50 ms for timer inaccuracy.
    // It shows that the silent row really waited and did not fail early for another reason.
    if (silent) QVERIFY(clock.elapsed() >= kTimeoutMs - 50);
    QCOMPARE(idle.count(), 1);
    QCOMPARE(int(boxes.boxes().size()), 1);
    const QString text = boxes.boxes()[0].text;
    // The reason is named even without an HTTP reply.
    QVERIFY2(text.startsWith("Failed to generate access code, error : ") &&
                 text.size() > QString("Failed to generate access code, error : ").size(),
             qPrintable(text));
    // No status code arrives in either row, so the box carries 0, the same number as for a missing
    // header.
    QCOMPARE(boxes.boxes()[0].code, 0);
    QVERIFY(screen.child<QLabel>("lblAccessCodeValue")->text().isEmpty());
  }

 private:
  std::unique_ptr<TestGatewayProcess> gateway_;
};

QTEST_MAIN(AccessCodeGenerateTest)
#include "access_code_generate_test.moc"
