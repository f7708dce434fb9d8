// The application's own figures, each against a reference measured in the same run, on the X
// display it runs under (scripts/bench.sh gives it a virtual one):
//   - start to the first visible window (warm) against the least Qt widgets program;
//   - memory idle on the dashboard against that program, and of a browser tab against a bare
//     Qt WebEngine view showing the same page (resident memory of the whole process tree, the
//     web engine's helper processes included);
//   - login to the dashboard through the real window against the same login driven through the
//     SDK's example host (the window's own cost);
//   - memory over 1,000 notification polls at a 10 ms interval (its slope).
// The real program is driven as a user drives it (tests/e2e: keystrokes through xdotool).
//
//   app_bench [--reps N] [--quick] [--only start|dashboard|tab|polls]
#include "bench/app/map_watcher.h"
#include "bench/bench_support.h"
#include "examples/example_host.h"
#include "examples/example_profile.h"
#include "tests/app/support/test_gateway_process.h"
#include "tests/e2e/support/client_under_test.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using bench::Clock;

// ---- memory of a process tree ---------------------------------------------------------------------------

std::map<qint64, qint64> ParentsOfAll() {
  std::map<qint64, qint64> parent;
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
    bool numeric = false;
    const qint64 pid = entry.toLongLong(&numeric);
    if (!numeric) continue;
    QFile stat("/proc/" + entry + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() > 1) parent[pid] = fields[1].toLongLong();
  }
  return parent;
}

qint64 FieldKb(const QString& path, const QByteArray& name) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.startsWith(name)) return line.mid(name.size()).trimmed().split(' ').first().toLongLong();
  }
  return 0;
}

// Resident memory of the process and all its descendants (the web engine's helpers), in MB.
// Resident, not proportional: a proportional share moves with whatever else on the machine maps
// the same libraries, so it would compare two programs measured at different moments unfairly.
double TreeRssMb(qint64 root) {
  const std::map<qint64, qint64> parent = ParentsOfAll();
  std::set<qint64> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent) {
      if (tree.count(ppid) && !tree.count(pid)) grew = tree.insert(pid).second;
    }
  }
  qint64 kb = 0;
  for (qint64 pid : tree) kb += FieldKb(QString("/proc/%1/status").arg(pid), "VmRSS:");
  return static_cast<double>(kb) / 1024.0;
}

double RssMb(qint64 pid) { return FieldKb(QString("/proc/%1/status").arg(pid), "VmRSS:") / 1024.0; }

void Idle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(20);
  }
}

// ---- the programs -----------------------------------------------------------------------------------------

// A program started with a runtime folder of its own on this display.
struct Started {
  std::unique_ptr<QTemporaryDir> dir = std::make_unique<QTemporaryDir>();
  std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
  ~Started() {
    if (process->state() == QProcess::NotRunning) return;
    process->terminate();
    if (!process->waitForFinished(10000)) {
      process->kill();
      process->waitForFinished(5000);
    }
  }
};

void Launch(Started& s, const QString& program, const QStringList& args) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("QORA_RUNTIME_DIR", s.dir->path() + "/run");
  env.remove("QORA_APP_DIR");
  s.process->setProcessEnvironment(env);
  s.process->setStandardOutputFile(QProcess::nullDevice());
  s.process->setStandardErrorFile(QProcess::nullDevice());
  s.process->start(program, args);
  s.process->waitForStarted(10000);
}

// Seconds from the start of the program to its first mapped window (< 0: none came).
double StartToWindow(bench::MapWatcher& watcher, const QString& program, const QStringList& args, QString appDirOf = {}) {
  Started s;
  QStringList all = args;
  if (!appDirOf.isEmpty()) all << "--app-dir" << s.dir->path() + "/app";
  watcher.drain();
  const auto t0 = Clock::now();
  Launch(s, program, all);
  Clock::time_point shown;
  if (!watcher.waitMapped(s.process->processId(), 60000, &shown)) return -1;
  return bench::seconds_between(t0, shown);
}

// ---- logins through the window and through the example host -----------------------------------------

// The window's part of one login: from the Return that sends the login id to the first picture of
// the password screen, and from the Return that sends the password to the first picture of the
// dashboard (what the driver spends typing in between is not the window's).
class WindowLogin {
 public:
  // Made before the program starts: its session is the first one after this.
  WindowLogin(TestGatewayProcess& gw, e2e::ClientUnderTest& client) : gw_(gw), client_(client) { since_ = next(); }

  bool waitLoginId() {
    e2e::XWindowDriver& w = client_.window();
    if (!w.waitForWindow(60000)) return false;
    if (!waitAnswered("/createSession.htm", since_)) return false;
    const QImage start = w.settle(30000, 300);
    w.waitSettled(start, 15000, &screen_);
    return true;
  }

  // One login; its window time in seconds (< 0: it failed).
  double logIn(const QString& user, const QString& password) {
    e2e::XWindowDriver& w = client_.window();
    QElapsedTimer clock;
    since_ = next();
    if (!w.type(user)) return -1;
    clock.start();
    if (!w.key("Return")) return -1;
    qint64 shownAt = 0;
    if (!waitAnswered("/checkChallenges.htm", since_) || !w.waitSettled(screen_, 30000, &screen_, &shownAt, &clock)) {
      return -1;
    }
    const qint64 first = shownAt;
    since_ = next();
    if (!w.type(password)) return -1;
    const qint64 sent = clock.elapsed();
    if (!w.key("Return")) return -1;
    if (!waitAnswered("/createUserSession.htm", since_) || !w.waitSettled(screen_, 30000, &screen_, &shownAt, &clock)) {
      return -1;
    }
    return (first + (shownAt - sent)) / 1000.0;
  }

 private:
  int next() { return gw_.command(QJsonObject{{"cmd", "requests"}}).value("next").toInt(); }
  bool waitAnswered(const QString& path, int since) {
    return gw_
        .command(QJsonObject{{"cmd", "wait"}, {"what", "responses"}, {"path", path}, {"since", since}, {"timeout_s", 30}},
                 35000)
        .value("ok")
        .toBool();
  }

  TestGatewayProcess& gw_;
  e2e::ClientUnderTest& client_;
  QImage screen_;
  int since_ = 0;
};

// The same login through the SDK's example host: from the request for the login id to the user
// session (the host answers at once). Seconds, < 0 when it failed.
double ExampleHostLogin(const QString& profilePath, const QString& user, const QString& password) {
  QTemporaryDir data;
  example::Options options;
  std::string error;
  if (!example::load_profile(profilePath.toStdString(), "", options.profile, error)) {
    std::fprintf(stderr, "app_bench: the example host cannot read the profile: %s\n", error.c_str());
    return -1;
  }
  options.answers.user = user.toStdString();
  options.answers.password = password.toStdString();
  options.data_dir = data.path().toStdString();
  Clock::time_point asked{}, in{};
  options.print = [&](const std::string& line) {
    // The SDK asks for a login id again once it has ended: the first request is the login's.
    if (line.rfind("event getUser", 0) == 0 && asked == Clock::time_point{}) asked = Clock::now();
    if (line.rfind("event onUserLoggedIn", 0) == 0 && in == Clock::time_point{}) in = Clock::now();
  };
  const example::Result result = example::run_flow(options);
  if (!result.logged_in || asked == Clock::time_point{} || in == Clock::time_point{}) {
    std::fprintf(stderr, "app_bench: the example host's login failed: %s\n", result.failure.c_str());
    return -1;
  }
  return bench::seconds_between(asked, in);
}

// Memory of a program showing one page: mapped, given time to load and settle.
double PageMemoryMb(bench::MapWatcher& watcher, const QString& program, const QString& url) {
  Started s;
  watcher.drain();
  Launch(s, program, {url});
  Clock::time_point at;
  if (!watcher.waitMapped(s.process->processId(), 60000, &at)) return -1;
  Idle(6000);
  return TreeRssMb(s.process->processId());
}

QString DemoScenario() { return "../../../examples/demo_scenario.json"; }

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::fprintf(stderr, "app_bench needs an X display (scripts/bench.sh runs it under xvfb-run)\n");
    return 1;
  }
  QGuiApplication app(argc, argv);
  const bool quick = bench::flag(argc, argv, "--quick");
  const int reps = static_cast<int>(bench::option(argc, argv, "--reps", quick ? 3 : 5));
  const std::string only = bench::text_option(argc, argv, "--only", "");
  auto want = [&](const char* part) { return only.empty() || only == part; };
  const QString client = QStringLiteral(QORA_CLIENT_PATH);
  const QString minimal = QStringLiteral(MINIMAL_WINDOW_PATH);

  bench::MapWatcher watcher;
  if (!watcher.ok()) {
    std::fprintf(stderr, "app_bench: cannot open the X display\n");
    return 1;
  }
  QTemporaryDir work;  // the gateway's connection profile, this run's own
  const QString profile = work.filePath("profile.json");
  TestGatewayProcess gw(DemoScenario(), "alice", {"--profile-out", profile});
  if (!gw.running()) {
    std::fprintf(stderr, "app_bench: the test gateway did not start\n");
    return 1;
  }
  const QString user = "alice";
  const QString password = gw.user(user).value("password").toString();

  // ---- start to the first window ----
  if (want("start")) {
  bench::heading("start to the first visible window (warm)");
  StartToWindow(watcher, minimal, {});  // warm the caches of both
  StartToWindow(watcher, client, {"--no-elevation", "--profile", profile}, "app");
  std::vector<double> appStart, refStart;
  for (int i = 0; i < reps; ++i) {
    refStart.push_back(StartToWindow(watcher, minimal, {}) * 1000);
    appStart.push_back(StartToWindow(watcher, client, {"--no-elevation", "--profile", profile}, "app") * 1000);
  }
  bench::report("qora-client", bench::summarize(appStart), "minimal Qt window", bench::summarize(refStart), "ms", 2.0,
                false);
  }

  // ---- idle on the dashboard, and the logins ----
  if (want("dashboard")) {
  bench::heading("memory idle on the dashboard (resident, whole process tree)");
  double minimalMb = 0;
  {
    Started s;
    watcher.drain();
    Launch(s, minimal, {});
    Clock::time_point at;
    watcher.waitMapped(s.process->processId(), 30000, &at);
    Idle(2000);
    minimalMb = TreeRssMb(s.process->processId());
  }
  // Each login in a program of its own (a fresh application directory, as on a new machine); the
  // first one stays idle on the dashboard for the memory figure.
  std::vector<double> windowLogins;
  double dashboardMb = 0, dashboardRssMb = 0;
  for (int i = 0; i < reps; ++i) {
    QTemporaryDir appDir;
    e2e::ClientUnderTest program(appDir.path() + "/app", profile);
    WindowLogin login(gw, program);
    const double t = program.start() && login.waitLoginId() ? login.logIn(user, password) : -1;
    if (t < 0) {
      std::fprintf(stderr, "app_bench: login %d through the window did not complete\n", i + 1);
      continue;
    }
    windowLogins.push_back(t * 1000);
    if (i == 0) {
      Idle(5000);
      dashboardMb = TreeRssMb(program.pid());
      dashboardRssMb = RssMb(program.pid());
    }
  }
  // The program starts its web engine's helper processes at start-up, browser or not: the tree
  // is what the machine pays; its own process is the window's and the SDK's part.
  auto above = [&](const char* name, double mb) {
    std::printf("  %-34s %10.1f MB  vs %-26s %10.1f MB  above by %.1f MB  target <= 80 MB above: %s\n", name, mb,
                "minimal Qt window", minimalMb, mb - minimalMb, mb > 0 && mb - minimalMb <= 80 ? "met" : "MISSED");
  };
  above("qora-client, process tree", dashboardMb);
  above("qora-client, its own process", dashboardRssMb);
  std::fflush(stdout);

  bench::heading("login to the dashboard (the window's own cost)");
  std::vector<double> hostLogins;
  for (int i = 0; i < reps; ++i) {
    const double t = ExampleHostLogin(profile, user, password);
    if (t >= 0) hostLogins.push_back(t * 1000);
  }
  if (windowLogins.empty() || hostLogins.empty()) {
    bench::note(QString("a login did not complete: no figure (%1 through the window, %2 through the host)")
                    .arg(windowLogins.size())
                    .arg(hostLogins.size())
                    .toStdString());
  } else {
    bench::report("through the window", bench::summarize(windowLogins), "through the example host",
                  bench::summarize(hostLogins), "ms", 1.5, false);
  }
  }

  // ---- one browser tab ----
  if (want("tab")) {
  bench::heading("memory with one browser tab (resident, whole process tree)");
  QTemporaryDir pageDir;
  const QString page = pageDir.path() + "/page.html";
  {
    QFile file(page);
    if (file.open(QIODevice::WriteOnly)) {
      file.write("<!doctype html><html><head><title>Bench page</title></head><body><h1>Statement</h1>"
                 "<p>A page of the bank, as a tab shows it.</p></body></html>");
    }
  }
  const QString url = QUrl::fromLocalFile(page).toString();
  std::vector<double> tabMb, viewMb;
  for (int i = 0; i < (quick ? 1 : 2); ++i) {
    viewMb.push_back(PageMemoryMb(watcher, QStringLiteral(BARE_WEB_VIEW_PATH), url));
    tabMb.push_back(PageMemoryMb(watcher, QStringLiteral(BROWSER_TAB_PATH), url));
  }
  bench::report("the browser's tab", bench::summarize(tabMb), "bare Qt WebEngine view", bench::summarize(viewMb), "MB",
                1.3, false);
  bench::note("(the tab opened through the browser's classes: the dashboard offers no route to a page here yet)");
  }

  // ---- notification polls, in a process of their own ----
  if (want("polls")) {
  bench::heading("memory over notification polls (through the SDK controller, 10 ms apart)");
  QProcess polls;
  // Its web engine's chatter on stderr is no figure; its own failures come on stdout.
  polls.setStandardErrorFile(QProcess::nullDevice());
  polls.start(QStringLiteral(NOTIFICATION_POLL_BENCH_PATH), {"--polls", quick ? "300" : "1000"});
  polls.waitForFinished(300000);
  std::fputs(polls.readAllStandardOutput().constData(), stdout);
  bench::note("(the polls are sent as the window's poller sends them; the window has no poller of its own yet)");
  }
  return 0;
}
