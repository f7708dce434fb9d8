// The application's own figures, each against a reference measured in the same run, on the X
// display it runs under (scripts/bench.sh gives it a virtual one). The real program is driven as
// a user drives it (keystrokes and clicks through xdotool, as tests/e2e does):
//   - start to the first visible window (warm) against the least Qt widgets program;
//   - memory idle on the dashboard against that program, and with one browser tab (opened by
//     the dashboard's button) against a bare Qt WebEngine view showing the same page;
//   - login to the dashboard through the window against the same login driven through the SDK's
//     example host (the window's own cost), with a timeline of where each phase's time goes;
//   - memory over 1,000 polls of the program's own notification poller at a 10 ms interval (its
//     slope against the same program idle for as long).
//
//   - login to the dashboard in three separate runs (--only login; the script runs it while a
//     parallel build loads the machine): each run's ratio on its own.
//
//   app_bench [--reps N] [--quick] [--only start|dashboard|polls|login] [--login-reps N]
#include "bench/app/map_watcher.h"
#include "bench/app/process_memory.h"
#include "bench/app/window_login.h"
#include "bench/bench_support.h"
#include "examples/example_host.h"
#include "examples/example_profile.h"
#include "tests/app/support/test_gateway_process.h"
#include "tests/e2e/support/client_under_test.h"

#include <QDateTime>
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

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using bench::Clock;

const QString kUser = "alice";
// The dashboard's one button: its caption, and its centre in the main window (the button panel's
// first cell, left of the two credential-update buttons; build/screenshots/app_bench shows it).
const QString kButtonName = "Statement";
constexpr int kButtonX = 203;
constexpr int kButtonY = 290;
// The notifications' poll path of the program's poller.
const QString kPollPath = "/getNotificationsNoSessExt.htm";

void Idle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(20);
  }
}

// ---- the programs -----------------------------------------------------------------------------------------

// A program started with a runtime folder of its own on this display; stopped when it goes.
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

// Milliseconds from the start of the program to its first mapped window (< 0: none came).
double StartToWindowMs(bench::MapWatcher& watcher, const QString& program, QStringList args, bool appDir) {
  Started s;
  if (appDir) args << "--app-dir" << s.dir->path() + "/app";
  watcher.drain();
  const auto t0 = Clock::now();
  Launch(s, program, args);
  Clock::time_point shown;
  if (!watcher.waitMapped(s.process->processId(), 60000, &shown)) return -1;
  return bench::seconds_between(t0, shown) * 1000;
}

// Memory of a program showing one page: mapped, given time to load and settle.
double PageMemoryMb(bench::MapWatcher& watcher, const QString& program, const QString& url) {
  Started s;
  watcher.drain();
  Launch(s, program, {url});
  Clock::time_point at;
  if (!watcher.waitMapped(s.process->processId(), 60000, &at)) return -1;
  Idle(6000);
  return bench::TreeRssMb(s.process->processId());
}

// ---- the gateway ------------------------------------------------------------------------------------------

struct Gateway {
  QTemporaryDir work;  // the gateway's connection profile, this run's own
  QString profile = work.filePath("profile.json");
  TestGatewayProcess gw{"../../../bench/app/bench_scenario.json", kUser, {"--profile-out", profile}};
  QString password = gw.user(kUser).value("password").toString();

  bool configure(const QJsonObject& set) {
    return gw.command(QJsonObject{{"cmd", "configure"}, {"set", set}}).value("ok").toBool();
  }
  // The dashboard's button panel: one button that opens the page in the program's browser.
  bool offerPage(const QString& url) {
    const QJsonObject button{{"name", kButtonName},
                             {"action", "BTN_OPEN_APPVIEWER"},
                             {"params", QJsonObject{{"path", url}, {"args", "name=" + kButtonName}}}};
    const QJsonObject panel{{"key", "control_panel_v1"},
                            {"value", QJsonObject{{"mode", "BUTTON_PANEL"}, {"data", QJsonArray{button}}}}};
    return configure(QJsonObject{
        {"get_config", QJsonObject{{"status_code", 100}, {"message", "Success"}, {"config", QJsonArray{panel}}}}});
  }
  bool pollEverySeconds(int seconds) {
    return configure(QJsonObject{
        {"create_user_session",
         QJsonObject{{"user_settings", QJsonObject{{"NOTIFICATION_POLL_INTERVAL", seconds}}}}}});
  }
  int next() { return gw.command(QJsonObject{{"cmd", "requests"}}).value("next").toInt(); }
  // Waits until `count` requests to path arrived since the index.
  bool waitRequests(const QString& path, int since, int count, int timeoutS = 60) {
    return gw
        .command(QJsonObject{{"cmd", "wait"},
                             {"what", "requests"},
                             {"path", path},
                             {"since", since},
                             {"count", count},
                             {"timeout_s", timeoutS}},
                 (timeoutS + 5) * 1000)
        .value("ok")
        .toBool();
  }
};

// The real program logged in to its dashboard through its window (a fresh application directory,
// as on a new machine). settings: overrides of config/settings.json.
struct OnDashboard {
  QTemporaryDir appDir;
  std::unique_ptr<e2e::ClientUnderTest> client;
  std::unique_ptr<bench::WindowLogin> login;
  double seconds = -1;  // the window's part of the login
  QString failure;  // why the login failed

  OnDashboard(Gateway& g, const QByteArray& settings = QByteArray()) {
    client = std::make_unique<e2e::ClientUnderTest>(appDir.path() + "/app", g.profile, settings);
    login = std::make_unique<bench::WindowLogin>(g.gw, *client);
    if (client->start() && login->waitLoginId()) seconds = login->logIn(kUser, g.password);
    if (seconds < 0) failure = login->failure();
  }
  bool ok() const { return seconds >= 0; }
  e2e::ClientUnderTest& program() { return *client; }
};

// ---- the SDK's example host -------------------------------------------------------------------------------

// The same login through the SDK's example host: from the request for the login id to the user
// session (the host answers at once). Seconds, < 0 when it failed; *timeline (optional) gets
// what happened, as offsets from the request for the login id.
double ExampleHostLogin(Gateway& g, QString* timeline) {
  QTemporaryDir data;
  example::Options options;
  std::string error;
  if (!example::load_profile(g.profile.toStdString(), "", options.profile, error)) {
    std::printf("  app_bench: the example host cannot read the profile: %s\n", error.c_str());
    return -1;
  }
  options.answers.user = kUser.toStdString();
  options.answers.password = g.password.toStdString();
  options.data_dir = data.path().toStdString();
  const int since = g.next();
  qint64 askedMs = 0, inMs = 0;
  std::vector<std::pair<qint64, QString>> events;
  options.print = [&](const std::string& line) {
    if (line.rfind("event ", 0) != 0) return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The SDK asks for a login id again once it has ended: the first request is the login's.
    if (line.rfind("event getUser", 0) == 0 && askedMs == 0) askedMs = now;
    if (line.rfind("event onUserLoggedIn", 0) == 0 && inMs == 0) inMs = now;
    events.emplace_back(now, QString::fromStdString(line));
  };
  const example::Result result = example::run_flow(options);
  if (!result.logged_in || askedMs == 0 || inMs == 0) {
    std::printf("  app_bench: the example host's login failed: %s\n", result.failure.c_str());
    return -1;
  }
  if (timeline) {
    const QJsonArray requests =
        g.gw.command(QJsonObject{{"cmd", "requests"}, {"since", since}}).value("requests").toArray();
    for (const QJsonValue& r : requests) {
      events.emplace_back(static_cast<qint64>(r.toObject().value("time").toDouble() * 1000),
                          "request " + r.toObject().value("path").toString());
    }
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    *timeline = QString("login id -> user session: %1 ms").arg(inMs - askedMs);
    for (const auto& [at, what] : events) {
      if (at >= askedMs && at <= inMs) *timeline += QString("; %1 +%2").arg(what).arg(at - askedMs);
    }
  }
  return (inMs - askedMs) / 1000.0;
}

// ---- the sections -----------------------------------------------------------------------------------------

void StartSection(bench::MapWatcher& watcher, Gateway& g, int reps) {
  bench::heading("start to the first visible window (warm; interleaved with the reference)");
  const QString client = QStringLiteral(QORA_CLIENT_PATH);
  const QString minimal = QStringLiteral(MINIMAL_WINDOW_PATH);
  const QStringList clientArgs{"--no-elevation", "--profile", g.profile};
  // Two rounds unmeasured: the page cache holds both programs and their libraries afterwards.
  for (int i = 0; i < 2; ++i) {
    StartToWindowMs(watcher, minimal, {}, false);
    StartToWindowMs(watcher, client, clientArgs, true);
  }
  std::vector<double> app, ref;
  for (int i = 0; i < reps; ++i) {
    const double r = StartToWindowMs(watcher, minimal, {}, false);
    const double a = StartToWindowMs(watcher, client, clientArgs, true);
    if (r > 0 && a > 0) {
      ref.push_back(r);
      app.push_back(a);
    }
  }
  if (app.empty()) {
    bench::note("no start showed a window: no figure");
    return;
  }
  bench::report("start to the first window", bench::summarize(app), "minimal Qt window", bench::summarize(ref), "ms",
                1.5, false);
  const double bestApp = *std::min_element(app.begin(), app.end());
  const double bestRef = *std::min_element(ref.begin(), ref.end());
  bench::note(QString("best of %1: %2 ms vs %3 ms, ratio %4 (the least disturbed start of each)")
                  .arg(app.size())
                  .arg(bestApp, 0, 'f', 1)
                  .arg(bestRef, 0, 'f', 1)
                  .arg(bestApp / bestRef, 0, 'f', 2)
                  .toStdString());
}

// The browser window the dashboard's button opened: waits for a second top-level window of the
// program. Milliseconds from the click, < 0 when none came.
qint64 OpenPageFromDashboard(e2e::XWindowDriver& w) {
  auto opened = [&w] {
    const QList<e2e::XWindow> all = w.windows();
    return all.size() >= 2 && all[1].width >= 400;
  };
  // The pointer may still rest where the previous program's button was: it leaves first, so the
  // press comes after the pointer's arrival on the button as a user's does. A click the window
  // missed is made once more.
  for (int attempt = 0; attempt < 2; ++attempt) {
    e2e::Xdotool({"mousemove", "--window", QString::number(w.mainWindow().id), "--sync", "5", "5"});
    QElapsedTimer clock;
    clock.start();
    if (!w.click(kButtonX, kButtonY)) return -1;
    while (clock.elapsed() < 20000) {
      if (opened()) return clock.elapsed();
      QThread::msleep(20);
    }
  }
  return -1;
}

void DashboardSection(bench::MapWatcher& watcher, Gateway& g, int reps, int memoryReps) {
  // The page both the program's browser and the bare view show.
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
  if (!g.offerPage(url)) bench::note("the gateway did not take the dashboard's button panel");

  double minimalMb = 0;
  {
    Started s;
    watcher.drain();
    Launch(s, QStringLiteral(MINIMAL_WINDOW_PATH), {});
    Clock::time_point at;
    watcher.waitMapped(s.process->processId(), 30000, &at);
    Idle(2000);
    minimalMb = bench::TreeRssMb(s.process->processId());
  }

  // Each login in a program of its own, interleaved with one through the example host. The first
  // ones stay on the dashboard for its memory, then open the page from the dashboard's button;
  // a bare web view shows the same page right after each.
  std::vector<double> windowLogins, hostLogins, dashTree, dashOwn, tabTree, viewTree, tabOpenMs;
  int helpersIdle = -1;
  QStringList windowTimeline;
  QString hostTimeline;
  for (int i = 0; i < reps; ++i) {
    {
      OnDashboard d(g);
      if (!d.ok()) {
        std::printf("  app_bench: login %d through the window did not complete: %s\n", i + 1,
                    qPrintable(d.failure));
      } else {
        windowLogins.push_back(d.seconds * 1000);
        if (windowTimeline.isEmpty()) windowTimeline = d.login->timeline();
        if (i == 0) {
          // The dashboard's picture and the program's logs of this login, for a look afterwards.
          const QString shots = QStringLiteral(APP_BENCH_SHOTS_DIR);
          d.program().window().screenshot(shots, "dashboard");
          for (const auto& [name, text] : {std::make_pair("qora-client.log", d.program().log()),
                                           std::make_pair("SDK.log", d.program().sdkLog())}) {
            QFile file(shots + "/" + name);
            if (file.open(QIODevice::WriteOnly)) file.write(text);
          }
        }
        if (i < memoryReps) {
          Idle(5000);
          dashTree.push_back(bench::TreeRssMb(d.program().pid()));
          dashOwn.push_back(bench::RssMb(d.program().pid()));
          if (helpersIdle < 0) helpersIdle = bench::DescendantCount(d.program().pid());
          const qint64 opened = OpenPageFromDashboard(d.program().window());
          if (opened < 0) {
            std::printf("  app_bench: the dashboard's button opened no browser window\n");
          } else {
            tabOpenMs.push_back(opened);
            Idle(6000);
            tabTree.push_back(bench::TreeRssMb(d.program().pid()));
            if (i == 0) d.program().window().screenshot(QStringLiteral(APP_BENCH_SHOTS_DIR), "browser");
          }
        }
      }
    }
    if (i < memoryReps) viewTree.push_back(PageMemoryMb(watcher, QStringLiteral(BARE_WEB_VIEW_PATH), url));
    const double host = ExampleHostLogin(g, hostTimeline.isEmpty() ? &hostTimeline : nullptr);
    if (host >= 0) hostLogins.push_back(host * 1000);
  }

  bench::heading("memory idle on the dashboard, no browser (resident)");
  auto above = [&](const char* name, const std::vector<double>& mb, bool summary) {
    if (mb.empty()) return bench::note(std::string(name) + ": no figure");
    const bench::Summary m = bench::summarize(mb);
    constexpr double kAboveMb = 60;
    const bool met = m.median - minimalMb <= kAboveMb;
    std::printf("  %-34s %10.1f MB  vs %-26s %10.1f MB  above by %.1f MB  target <= %.0f MB above: %s\n", name,
                m.median, "minimal Qt window", minimalMb, m.median - minimalMb, kAboveMb, met ? "met" : "MISSED");
    std::fflush(stdout);
    if (!summary || minimalMb <= 0) return;
    char result[32], reference[64];
    std::snprintf(result, sizeof(result), "%.1f MB", m.median);
    std::snprintf(reference, sizeof(reference), "minimal Qt window %.1f MB", minimalMb);
    bench::summary_row({std::string("idle memory on the dashboard (") + name + ")", result, reference,
                        m.median / minimalMb, "<= +60 MB", (minimalMb + kAboveMb) / minimalMb, false, met,
                        QString("%1% / one sample").arg(m.spread() * 100, 0, 'f', 0).toStdString()});
  };
  above("qora-client, process tree", dashTree, true);
  above("qora-client, its own process", dashOwn, false);
  bench::note(QString("helper processes while idle on the dashboard: %1").arg(helpersIdle).toStdString());

  bench::heading("memory with one browser tab, opened by the dashboard's button (resident, process tree)");
  if (tabTree.empty() || viewTree.empty()) {
    bench::note("no tab opened: no figure");
  } else {
    bench::report("qora-client with the tab", bench::summarize(tabTree), "bare Qt WebEngine view",
                  bench::summarize(viewTree), "MB", 1.3, false);
    bench::note(QString("the button's click to the browser window: %1 ms (median)")
                    .arg(bench::summarize(tabOpenMs).median, 0, 'f', 0)
                    .toStdString());
  }

  bench::heading("login to the dashboard (the window's own cost; interleaved with the example host)");
  if (windowLogins.empty() || hostLogins.empty()) {
    bench::note(QString("a login did not complete: no figure (%1 through the window, %2 through the host)")
                    .arg(windowLogins.size())
                    .arg(hostLogins.size())
                    .toStdString());
    return;
  }
  bench::report("login to the dashboard", bench::summarize(windowLogins), "through the example host",
                bench::summarize(hostLogins), "ms", 1.5, false);
  bench::note("where the time goes (offsets from each Return; the first login of each):");
  for (const QString& line : windowTimeline) bench::note("  window, " + line.toStdString());
  bench::note("  example host, " + hostTimeline.toStdString());
}

// The login to the dashboard in `runs` separate runs of `reps` logins through the window, each
// interleaved with one through the example host; each run's ratio must hold on its own (the
// script runs this under a parallel build of the project).
void LoginRunsSection(Gateway& g, int runs, int reps) {
  bench::heading(QString("login to the dashboard in %1 runs of %2 (%3)")
                     .arg(runs)
                     .arg(reps)
                     .arg(QString::fromStdString(bench::load_text()))
                     .toStdString());
  int held = 0;
  for (int run = 1; run <= runs; ++run) {
    std::vector<double> window, host;
    for (int i = 0; i < reps; ++i) {
      {
        OnDashboard d(g);
        if (d.ok()) {
          window.push_back(d.seconds * 1000);
        } else {
          std::printf("  app_bench: login through the window did not complete: %s\n", qPrintable(d.failure));
        }
      }
      const double h = ExampleHostLogin(g, nullptr);
      if (h >= 0) host.push_back(h * 1000);
    }
    if (window.empty() || host.empty()) {
      bench::note("a run without a complete login: no figure");
      continue;
    }
    const bench::Summary w = bench::summarize(window), e = bench::summarize(host);
    if (w.median / e.median <= 1.5) ++held;
    bench::report(QString("login to the dashboard, run %1 of %2").arg(run).arg(runs).toStdString(), w,
                  "example host", e, "ms", 1.5, false);
    bench::note("  (" + bench::load_text() + ")");
  }
  bench::note(QString("the ratio held in %1 of %2 runs").arg(held).arg(runs).toStdString());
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

// Resident memory of the program sampled every `every` polls over `polls` polls of its own
// poller; the slope in kB per 100 polls, *seconds how long they took (0: they did not come).
double SamplePolls(Gateway& g, qint64 pid, int polls, int every, double* seconds, double* growth) {
  std::vector<double> x, y;
  const int base = g.next();
  QElapsedTimer clock;
  clock.start();
  for (int n = 0; n <= polls; n += every) {
    if (n > 0 && !g.waitRequests(kPollPath, base, n)) {
      *seconds = 0;
      return 0;
    }
    x.push_back(n);
    y.push_back(bench::RssMb(pid) * 1024);
  }
  *seconds = clock.elapsed() / 1000.0;
  *growth = y.back() - y.front();
  return Slope(x, y) * 100;
}

// Resident memory of the program sampled `samples` times over `seconds`: the slope in kB per
// second.
double SampleIdle(qint64 pid, double seconds, int samples, double* growth) {
  std::vector<double> x, y;
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < samples; ++i) {
    Idle(static_cast<int>(seconds * 1000 * i / (samples - 1)) - static_cast<int>(clock.elapsed()));
    x.push_back(clock.elapsed() / 1000.0);
    y.push_back(bench::RssMb(pid) * 1024);
  }
  *growth = y.back() - y.front();
  return Slope(x, y);
}

// Resident memory moves by whole pages as the allocator's arenas grow and shrink: a slope within
// four pages per 100 polls is no growth; a leak of a reply or a record per poll is far above it.
constexpr double kNoiseKbPer100 = 16.0;

void PollsSection(Gateway& g, int polls) {
  bench::heading("memory over the program's own notification poller (every 10 ms)");
  // The poller's interval comes in seconds with the user's settings; one second lasts 10 ms here.
  g.pollEverySeconds(1);
  double pollSeconds = 0, pollGrowth = 0, slope = 0;
  {
    OnDashboard d(g, R"({"app_notification_poll_unit_ms": {"value": 10}})");
    g.pollEverySeconds(3600);
    if (!d.ok()) return bench::note("the login through the window did not complete: no figure");
    // A warm-up: the first polls fill caches and pools that then stay.
    double warmSeconds = 0, warmGrowth = 0;
    SamplePolls(g, d.program().pid(), 300, 300, &warmSeconds, &warmGrowth);
    if (warmSeconds <= 0) return bench::note("the poller sent no polls: no figure");
    slope = SamplePolls(g, d.program().pid(), polls, 50, &pollSeconds, &pollGrowth);
    if (pollSeconds <= 0) return bench::note("the poller stopped: no figure");
  }
  // The reference: the same program idle on its dashboard for as long (its poller at an hour).
  double idleGrowth = 0, idleSlope = 0;
  {
    OnDashboard d(g);
    if (!d.ok()) return bench::note("the idle reference's login did not complete: no figure");
    idleSlope = SampleIdle(d.program().pid(), pollSeconds, polls / 50 + 1, &idleGrowth) * pollSeconds * 100 / polls;
  }
  std::printf("  %-34s %+10.1f kB per 100 polls (growth %+.0f kB over %d polls in %.1f s)  vs idle %+.1f kB per "
              "as long (growth %+.0f kB)  target <= %+.0f kB above idle: %s\n",
              "resident memory over polls", slope, pollGrowth, polls, pollSeconds, idleSlope, idleGrowth,
              kNoiseKbPer100, slope - idleSlope <= kNoiseKbPer100 ? "met" : "MISSED");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::fprintf(stderr, "app_bench needs an X display (scripts/bench.sh runs it under xvfb-run)\n");
    return 1;
  }
  QGuiApplication app(argc, argv);
  const bool quick = bench::flag(argc, argv, "--quick");
  const int reps = static_cast<int>(bench::option(argc, argv, "--reps", quick ? 3 : 7));
  const std::string only = bench::text_option(argc, argv, "--only", "");
  auto want = [&](const char* part) { return only.empty() || only == part; };

  bench::MapWatcher watcher;
  if (!watcher.ok()) {
    std::fprintf(stderr, "app_bench: cannot open the X display\n");
    return 1;
  }
  Gateway g;
  if (!g.gw.running()) {
    std::fprintf(stderr, "app_bench: the test gateway did not start\n");
    return 1;
  }
  bench::summary_section("application");
  if (want("start")) StartSection(watcher, g, reps);
  if (want("dashboard")) DashboardSection(watcher, g, reps, quick ? 1 : 3);
  if (want("polls")) PollsSection(g, quick ? 300 : 1000);
  // Only when asked for: the script runs it under a parallel build. Seven logins a side per run:
  // each login makes an RSA key whose time is a random draw (under 100 ms to most of a second), and
  // the medians of three draws a side swung by a factor of two either way.
  if (only == "login") LoginRunsSection(g, 3, static_cast<int>(bench::option(argc, argv, "--login-reps", 7)));
  return 0;
}
