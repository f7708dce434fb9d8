// The real program over many logins: one program and one window log in and off again and again
// through the window, and every tenth cycle meets a fault of the gateway (killed, silent, answering
// garbage, answering an error status, in turn) during the login. What the program holds must not
// grow with the cycles: its resident memory, its open descriptors and its threads are measured
// after every cycle, and the last figures are held against the first (they are printed).
//
// Not part of the test command (about half an hour): scripts/soak.sh runs it. QORA_SOAK_CYCLES
// changes the number of cycles (200).
#include "tests/e2e/support/e2e_main.h"
#include "tests/e2e/support/fault_bench.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using e2e::FaultBench;

namespace {

const QByteArray kShortTimers = e2e::kFaultShortTimers;

QByteArray Scenario(int) {
  return QJsonDocument(QJsonObject{{"server_name", "qora-soak-gateway"},
                                   {"login", QJsonObject{{"flows", QJsonObject{{"login", QJsonArray{QJsonArray{"pass"}}}}}}}})
      .toJson(QJsonDocument::Compact);
}

// What the process holds now.
struct Figures {
  long rssKb = 0;
  int fds = 0;
  int threads = 0;
};

Figures Measure(qint64 pid) {
  Figures f;
  QFile status(QString("/proc/%1/status").arg(pid));
  if (status.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("VmRSS:")) f.rssKb = line.mid(6).trimmed().split(' ').first().toLong();
      if (line.startsWith("Threads:")) f.threads = line.mid(8).trimmed().toInt();
    }
  }
  f.fds = QDir(QString("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files).size();
  return f;
}

}  // namespace

class GatewaySoakE2eTest : public QObject {
  Q_OBJECT

  FaultBench bench_{QStringLiteral("gateway_soak"), &Scenario};

  // From the login id screen to the dashboard and back (a log-off).
  bool cycle(QString* failed) {
    if (!bench_.loginFromLoginId(failed)) return false;
    return bench_.logOff(failed);
  }

 private slots:
  void soak() {
    QVERIFY2(bench_.ready(), "the gateway, its relay or the profile did not start");
    const int cycles = qEnvironmentVariableIsSet("QORA_SOAK_CYCLES") ? qEnvironmentVariableIntValue("QORA_SOAK_CYCLES") : 200;
    QVERIFY(bench_.startClient(kShortTimers));
    QVERIFY2(bench_.window().waitForWindow(60000), "the program showed no window");
    QVERIFY2(bench_.waitAnswered("/createSession.htm", 0, 1, 60000), "the program started no session");
    bench_.window().settle(30000, 500);

    QList<Figures> figures;
    int faults = 0;
    for (int n = 1; n <= cycles; ++n) {
      QString failed;
      if (n % 10 == 0) {
        // A fault at the password: the login fails with one message; the gateway comes back and
        // the same cycle logs in.
        const int kind = faults++ % 4;
        QVERIFY2(bench_.submit(QString::fromLatin1(FaultBench::kUser), "/checkChallenges.htm", bench_.nextRequest()),
                 "the login id got no answer");
        bench_.window().settle(10000, 300);
        const auto fault = static_cast<FaultBench::Fault>(kind);
        QVERIFY(bench_.inject(fault));
        QVERIFY(bench_.window().type(bench_.password()) && bench_.window().key("Return"));
        if (!bench_.waitForBox(20000)) QFAIL(qPrintable(QString("cycle %1: no message of the fault\n%2").arg(n).arg(bench_.diagnosis())));
        QVERIFY(bench_.closeBox());
        bench_.window().settle(10000, 300);
        QVERIFY(bench_.restore(fault));
        if (kind == 0) {
          // The gateway that came back does not know the session: the program says so, and its
          // start screen's button starts a new one.
          QVERIFY(bench_.window().key("ctrl+a") && bench_.window().type(FaultBench::kUser) && bench_.window().key("Return"));
          QVERIFY2(bench_.waitForBox(20000), "no word of the session the gateway forgot");
          QVERIFY(bench_.closeBox());
          QVERIFY2(bench_.startSessionFromStartScreen(&failed), qPrintable(failed));
        }
      }
      if (!cycle(&failed)) QFAIL(qPrintable(QString("cycle %1: %2\n%3").arg(n).arg(failed, bench_.diagnosis())));
      QVERIFY(bench_.client()->running());
      figures << Measure(bench_.client()->pid());
      if (n == 1 || n % 20 == 0) {
        qInfo("cycle %d: RSS %ld kB, %d descriptors, %d threads", n, figures.last().rssKb, figures.last().fds,
              figures.last().threads);
      }
    }
    // Flat: the last tenth's highest figures against those of the second tenth (after the first
    // logins have warmed the caches up): descriptors and threads within a few, memory within a
    // fifth.
    const int tenth = std::max(1, cycles / 10);
    Figures early, late;
    for (int i = 0; i < tenth; ++i) {
      const Figures& e = figures[std::min(tenth + i, int(figures.size()) - 1)];
      const Figures& l = figures[figures.size() - 1 - i];
      early = {std::max(early.rssKb, e.rssKb), std::max(early.fds, e.fds), std::max(early.threads, e.threads)};
      late = {std::max(late.rssKb, l.rssKb), std::max(late.fds, l.fds), std::max(late.threads, l.threads)};
    }
    qInfo("first: RSS %ld kB, %d descriptors, %d threads; last: RSS %ld kB, %d descriptors, %d threads",
          figures.first().rssKb, figures.first().fds, figures.first().threads, figures.last().rssKb,
          figures.last().fds, figures.last().threads);
    QVERIFY2(late.fds <= early.fds + 4, qPrintable(QString("descriptors grew: %1 -> %2").arg(early.fds).arg(late.fds)));
    QVERIFY2(late.threads <= early.threads + 2,
             qPrintable(QString("threads grew: %1 -> %2").arg(early.threads).arg(late.threads)));
    QVERIFY2(late.rssKb <= early.rssKb + early.rssKb / 5,
             qPrintable(QString("memory grew: %1 kB -> %2 kB").arg(early.rssKb).arg(late.rssKb)));
  }

  void cleanupTestCase() { bench_.stopClient(); }
};

// Two hundred cycles in one test function.
E2E_TEST_MAIN(GatewaySoakE2eTest, 7200000)

#include "gateway_soak_e2e_test.moc"
