// Memory over notification polls: the application's controller and the real SDK logged in to the
// test gateway (the window's boundary played as the application tests play it), then 1,000 polls
// at a 10 ms interval sent as the window's poller sends them. The resident memory is sampled
// along the way; its slope (least squares) is printed against the slope of the same time idle.
// app_bench runs it as a child process of its own so its memory is its own.
//
//   notification_poll_bench [--polls N] [--interval-ms N]
#include "app/app_controller.h"
#include "app/core/app_state_mgr.h"
#include "app/core/resource.h"
#include "app/process_entry.h"
#include "app/single_instance_guard.h"
#include "bench/bench_support.h"
#include "tests/app/support/boundary_window.h"
#include "tests/app/support/login_driver.h"
#include "tests/app/support/recording_seams.h"
#include "tests/app/support/test_gateway_process.h"
#include "tests/app/support/wait_for.h"
#include "ui/challenges/app_widget.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

class BenchApp : public AppController {
 public:
  using AppController::AppController;
  using AppController::mainWidget;
  using AppController::qoraController;
};

// Resident memory moves by whole pages as the allocator's arenas grow and shrink: a slope within
// four pages per 100 polls (40 bytes a poll) is no growth; a real leak of a reply or a record per
// poll is far above it.
constexpr double kNoiseKbPer100 = 16.0;

BenchApp* App() { return static_cast<BenchApp*>(QCoreApplication::instance()); }

double RssKb() {
  QFile file("/proc/self/status");
  if (!file.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble();
  }
  return 0;
}

// Least-squares slope of y over x.
double Slope(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    sxy += x[i] * y[i];
  }
  const double d = n * sxx - sx * sx;
  return d != 0 ? (n * sxy - sx * sy) / d : 0;
}

// Samples the resident memory every `every` steps of `steps` (each step runs `step`, then the
// event loop for the interval). The slope in kB per 100 steps; *growth the last sample less the
// first.
double Run(int steps, int every, int intervalMs, const std::function<void()>& step, double* growth) {
  std::vector<double> x, y;
  for (int i = 0; i <= steps; ++i) {
    if (i % every == 0) {
      x.push_back(i);
      y.push_back(RssKb());
    }
    if (i == steps) break;
    if (step) step();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < intervalMs) QCoreApplication::processEvents(QEventLoop::AllEvents, intervalMs);
  }
  *growth = y.back() - y.front();
  return Slope(x, y) * 100;
}

}  // namespace

int main(int argc, char** argv) {
  const int polls = static_cast<int>(bench::option(argc, argv, "--polls", 1000));
  const int intervalMs = static_cast<int>(bench::option(argc, argv, "--interval-ms", 10));
  QTemporaryDir dir;
  qputenv("QORA_APP_DIR", (dir.path() + "/app").toUtf8());
  qputenv("QORA_RUNTIME_DIR", (dir.path() + "/run").toUtf8());
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ProcessEntry::PreparePrivilegedProcess(::geteuid() == 0);
  Resource::GetInstance();
  {
    BenchApp app(argc, argv);
    TestGatewayProcess gw("notifications.json", "alice");
    if (!gw.running() || !App()->GetInstanceChecker()->CheckAndCreateSingleInstance() || !App()->Initialize()) {
      std::printf("  notification_poll_bench: could not start\n");
      return 1;
    }
    RecordingMessageBox boxes(true);
    AppStateMgr::SetCurrentProfile("testgw", gw.host(), gw.port(), gw.agentInfo(), "", "", "", 0);
    BoundaryWindow window(App()->mainWidget, [] { return App()->qoraController; });
    GatewayUser alice(gw, "alice");
    window.attach();
    emit App()->mainWidget->Initialize();
    if (!WaitFor([] { return AppStateMgr::IsSdkInitialized(); }, 30000)) return 1;
    LogIn(window, alice, LoggedInOrOnDashboard);
    if (!LoggedInOrOnDashboard()) {
      std::printf("  notification_poll_bench: the login did not complete\n");
      return 1;
    }
    AppWidget* w = App()->mainWidget;
    auto poll = [w] { emit w->PollForNotifications(QString(), 0, 1, QString(), QString()); };
    // A warm-up: the first polls fill caches and pools that then stay.
    double growth = 0;
    Run(300, 300, intervalMs, poll, &growth);
    double idleGrowth = 0, pollGrowth = 0;
    const double idleSlope = Run(polls, 50, intervalMs, nullptr, &idleGrowth);
    const double baseline = gw.command(QJsonObject{{"cmd", "requests"}}).value("next").toInt();
    const double pollSlope = Run(polls, 50, intervalMs, poll, &pollGrowth);
    // Every request sent while polling (the polls are the only ones).
    const int before = static_cast<int>(baseline);
    const int answered = gw.command(QJsonObject{{"cmd", "requests"}}).value("next").toInt() - before;
    std::printf("  %-34s %+10.1f kB per 100 polls (growth %+.0f kB over %d polls, %d requests)  vs idle %+.1f kB per "
                "100 steps (growth %+.0f kB)  target <= %+.0f kB above idle: %s\n",
                "resident memory over polls", pollSlope, pollGrowth, polls, answered, idleSlope, idleGrowth, kNoiseKbPer100,
                pollSlope - idleSlope <= kNoiseKbPer100 ? "met" : "MISSED");
    std::fflush(stdout);
    emit App()->QoraTerminate();
    WaitFor([] { return !AppStateMgr::IsSdkInitialized(); }, 20000);
  }
  Resource::DestroyInstance();
  return 0;
}
