// The main window's dashboard views with the SDK controller's requests recorded from the
// window's signals: the notification list and history on the dashboard's view page with the
// bell and the active flag, the history request, the refused biometric answer, the poller
// (without waiting for it), browser requests and their specification, the registration page's
// address, and the launcher's thread.
#include "app/support/recording_seams.h"
#include "appcore/app_ini.h"
#include "appcore/app_state_mgr.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "browser/browser.h"
#include "browser/browser_main_window.h"
#include "browser/chromium_web_view.h"
#include "browser/in_app_web_view.h"
#include "browser/support/loopback_http_server.h"
#include "browser/support/web_test.h"
#include "browser/tab_widget.h"
#include "browser/web_view.h"
#include "browser/web_view_specs.h"
#include "services/services_test_support.h"
#include "ui/challenges/app_widget.h"
#include "ui/challenges/chlng_handler_frame.h"
#include "ui/challenges/widget_manager.h"
#include "ui/management/control_panel_frame.h"
#include "ui/management/notifications/live_notification_list_frame.h"
#include "ui/management/notifications/notification_hist_list_frame.h"
#include "ui_test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

Q_DECLARE_METATYPE(AppTypes::NotfViewState)

namespace {

QImage iconImage(const QIcon& icon) { return icon.pixmap(24, 24).toImage(); }
QImage bell(bool red) { return iconImage(QIcon(red ? zvui::NOTIFICATION_BELL_RED.text() : zvui::NOTIFICATION_BELL.text())); }

// n entries of a list screen, named prefix-0, prefix-1, ...
template <class Entry>
QVector<Entry> entries(int n, const std::string& prefix) {
  QVector<Entry> list;
  for (int i = 0; i < n; ++i) {
    Entry entry;
    entry.notification_uuid = prefix + "-" + std::to_string(i);
    list << entry;
  }
  return list;
}
QVector<QORANotification> pending(int n) { return entries<QORANotification>(n, "uuid"); }
QVector<QORANotificationHistory> history(int n) { return entries<QORANotificationHistory>(n, "old"); }

ControlPanelFrame* dashboardOf(AppWidget& w) {
  return qobject_cast<ControlPanelFrame*>(w.frameCache()->getWidget(WidgetManager::CONTROL_PANEL_FRAME));
}

BrowserMainWindow* browserWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* window = qobject_cast<BrowserMainWindow*>(widget);
    if (window && window->isVisible() && !window->IsDevToolWindow()) return window;
  }
  return nullptr;
}

}  // namespace

class MainWindowDashboardTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  std::unique_ptr<LogCapture> log_;
  LoopbackHttpServer server_;

  QString logText() { return log_->text(); }

 private slots:
  void initTestCase() {
    uitest::InitApplication();
    qRegisterMetaType<AppTypes::NotfViewState>();
    log_.reset(new LogCapture);
    server_.route("/a", LoopbackHttpServer::Page("A", "<h3>first page</h3>"));
    server_.route("/b", LoopbackHttpServer::Page("B", "<h3>second page</h3>"));
  }
  void init() {
    uitest::ResetStore();
    AppStateMgr::SetAppState(APP_STATE_DASHBOARD);
    AppStateMgr::SetControlPanelInfo(AppTypes::CP_MODE_BUTTON_PANEL, QStringLiteral("[]"));
    AppStateMgr::SetAppDirPath(dir_.path());
    AppStateMgr::SetIniFile(dir_.path() + "/client.ini");
  }
  void cleanupTestCase() { Browser::DestroyInstance(); }

  // The pending list turns the bell red and marks the notification screen active; an empty
  // list leaves both as they were; a history page puts the normal bell back. The list lands
  // on the dashboard's view page and the dashboard is the window's content.
  void notificationViews_data() {
    QTest::addColumn<int>("view");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("redBefore");
    QTest::addColumn<bool>("redAfter");
    QTest::addColumn<bool>("activeAfter");
    QTest::addColumn<int>("frame");
    QTest::addColumn<QString>("title");
    QTest::newRow("three pending") << int(AppTypes::NOTF_VIEW_LIVE) << 3 << false << true << true
                                   << int(WidgetManager::LIVE_NOTIFICATIONS_FRAME) << "NOTIFICATIONS";
    QTest::newRow("no pending") << int(AppTypes::NOTF_VIEW_LIVE) << 0 << false << false << false
                                << int(WidgetManager::LIVE_NOTIFICATIONS_FRAME) << "NOTIFICATIONS";
    QTest::newRow("empty list, bell stays red") << int(AppTypes::NOTF_VIEW_LIVE) << 0 << true << true << false
                                                << int(WidgetManager::LIVE_NOTIFICATIONS_FRAME) << "NOTIFICATIONS";
    QTest::newRow("history page") << int(AppTypes::NOTF_VIEW_HISTORY) << 4 << true << false << false
                                  << int(WidgetManager::NOTIFICATION_HISTORY_FRAME) << "NOTIFICATION HISTORY";
  }
  void notificationViews() {
    QFETCH(int, view);
    QFETCH(int, count);
    QFETCH(bool, redBefore);
    QFETCH(bool, redAfter);
    QFETCH(bool, activeAfter);
    QFETCH(int, frame);
    QFETCH(QString, title);
    AppWidget w;
    w.resize(700, 500);
    w.SetNotificationBellIcon(redBefore);
    QVector<QORANotification> live = pending(count);
    QVector<QORANotificationHistory> past = history(count);
    void* data = view == AppTypes::NOTF_VIEW_LIVE ? static_cast<void*>(&live) : static_cast<void*>(&past);
    w.ShowNotificationsFrame(AppTypes::NotfViewState(view), data, count);

    auto* button = w.findChild<QPushButton*>("btnNotification");
    QCOMPARE(iconImage(button->icon()), bell(redAfter));
    QCOMPARE(AppStateMgr::IsNotificationFrameActive(), activeAfter);
    QCOMPARE(w.findChild<QLabel*>("lblHeaderTitle")->text(), title);
    ControlPanelFrame* dashboard = dashboardOf(w);
    QCOMPARE(w.currentContentWidget(), static_cast<QWidget*>(dashboard));
    QWidget* list = w.frameCache()->getWidget(frame);
    QVERIFY(list && dashboard->isAncestorOf(list));
    QVERIFY(list->isVisibleTo(&w));
    if (view == AppTypes::NOTF_VIEW_LIVE) {
      QCOMPARE(qobject_cast<LiveNotificationListFrame*>(list)->rows().size(), count);
    } else {
      QCOMPARE(qobject_cast<NotificationHistListFrame*>(list)->entries().size(), count);
    }
  }

  // The list's answer goes out as the window's UpdateNotification, except the biometric level:
  // a box, nothing sent, no busy overlay left; the active flag is set again afterwards.
  void answers_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("sent");
    QTest::newRow("no step-up") << 0 << true;
    QTest::newRow("password step-up") << 1 << true;
    QTest::newRow("biometric refused") << 2 << false;
  }
  void answers() {
    QFETCH(int, level);
    QFETCH(bool, sent);
    RecordingMessageBox boxes;
    AppWidget w;
    QVector<QORANotification> live = pending(1);
    w.ShowNotificationsFrame(AppTypes::NOTF_VIEW_LIVE, &live, 1);
    QSignalSpy updates(&w, &AppWidget::UpdateNotification);
    auto* list = qobject_cast<LiveNotificationListFrame*>(w.frameCache()->getWidget(WidgetManager::LIVE_NOTIFICATIONS_FRAME));
    emit list->DoStepUpAuthAndUpdateNotification("uuid-0", "ACCEPT", level);
    QCOMPARE(updates.count(), sent ? 1 : 0);
    if (sent) QCOMPARE(updates.at(0), (QList<QVariant>{"uuid-0", "ACCEPT"}));
    QCOMPARE(int(boxes.boxes().size()), sent ? 0 : 1);
    if (!sent) {
      QCOMPARE(boxes.boxes()[0].icon, AppTypes::MBICON_ERROR);
      QCOMPARE(boxes.boxes()[0].code, 0);
      QCOMPARE(boxes.boxes()[0].text,
               QString("Failed to update notification. Biometric stepup auth not supported please contact admin"));
      QVERIFY(!AppStateMgr::WasAppBusy());
      QVERIFY(logText().contains("Biometric stepup auth not supported"));
    } else {
      QVERIFY(AppStateMgr::WasAppBusy());  // the overlay waits for the answer's result
    }
    QVERIFY(AppStateMgr::IsNotificationFrameActive());
  }

  // The dashboard's history button asks for 10 records from record 0 with no filters; the
  // history screen pages from record 1. The poll and the fetch after a cancelled step-up ask
  // from record 1 for no count.
  void requests() {
    AppWidget w;
    AppStateMgr::SetStartRecord(21);
    QSignalSpy historyAsked(&w, &AppWidget::GetNotificationHistory);
    QSignalSpy polled(&w, &AppWidget::PollForNotifications);
    w.ShowNotificationHistoryFilters();
    QCOMPARE(historyAsked.count(), 1);
    QCOMPARE(historyAsked.at(0), (QList<QVariant>{10, "", 0, "", "", "", "", "", ""}));
    QCOMPARE(AppStateMgr::GetStartRecord(), 1);
    QVERIFY(AppStateMgr::WasAppBusy());
    w.PollNotifications();
    QCOMPARE(polled.count(), 1);
    QCOMPARE(polled.at(0), (QList<QVariant>{"", 0, 1, "", ""}));

    // A cancelled step-up fetches the pending list again as the bell does, the screen active.
    QSignalSpy fetched(&w, &AppWidget::GetNotifications);
    AppStateMgr::SetNotificationFrameActive(false);
    w.Notification_StepUpAuth_Cancelled();
    QCOMPARE(fetched.count(), 1);
    QCOMPARE(fetched.at(0), (QList<QVariant>{"", 0, 1, "", ""}));
    QVERIFY(AppStateMgr::IsNotificationFrameActive());

    // Nothing left pending: home, the normal bell, the screen no longer active.
    w.SetNotificationBellIcon(true);
    w.ResetNotificationIcon();
    QCOMPARE(iconImage(w.findChild<QPushButton*>("btnNotification")->icon()), bell(false));
    QVERIFY(!AppStateMgr::IsNotificationFrameActive());
    QCOMPARE(w.currentContentWidget(), static_cast<QWidget*>(dashboardOf(w)));
  }

  // The poller: the interval in seconds becomes a repeating timer in ms; a second start and a
  // non-positive interval only log. Nobody waits for the timer: its timeout is fired by hand.
  void poller_data() {
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("expectedMs");
    QTest::newRow("30 s") << 30 << 30000;
    QTest::newRow("0: not started") << 0 << -1;
    QTest::newRow("negative: not started") << -5 << -1;
  }
  void poller() {
    QFETCH(int, seconds);
    QFETCH(int, expectedMs);
    AppStateMgr::SetNotfTimeInterval(seconds);
    AppWidget w;
    const QString warning = QString("Notification poller not started because, its already running or invalid time "
                                    "interval specified - %1").arg(seconds);
    const int warningsBefore = logText().count(warning);
    w.StartNotificationPoller();
    QTimer* timer = w.notificationPollTimer();
    if (expectedMs < 0) {
      QVERIFY(!timer);
      QCOMPARE(logText().count(warning), warningsBefore + 1);
      return;
    }
    QVERIFY(timer);
    QCOMPARE(timer->interval(), expectedMs);
    QVERIFY(timer->isActive());
    QVERIFY(!timer->isSingleShot());
    w.StartNotificationPoller();
    QCOMPARE(w.notificationPollTimer(), timer);
    QCOMPARE(logText().count(warning), warningsBefore + 1);
    QSignalSpy polled(&w, &AppWidget::PollForNotifications);
    QVERIFY(QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection));
    QCOMPARE(polled.count(), 1);
    w.StopPoller();
    QVERIFY(!w.notificationPollTimer());
  }

  // The generate-access-code view: the access-code screen in the challenge host (mode 27) as
  // the content, no busy overlay left; the host's cancel goes back to the dashboard home.
  void generateAccessCodeView() {
    AppWidget w;
    w.resize(700, 500);
    w.DisplayGenerateAccessCodeFrame();
    auto* host = qobject_cast<ChlngHandlerFrame*>(w.frameCache()->getWidget(WidgetManager::CHALLENGE_HOST_FRAME));
    QVERIFY(host);
    QCOMPARE(w.currentContentWidget(), static_cast<QWidget*>(host));
    QCOMPARE(host->currentChallengeFrame(), w.frameCache()->getWidget(WidgetManager::ACCESS_CODE_FRAME));
    QVERIFY(!AppStateMgr::WasAppBusy());
    QVERIFY(!w.busyOverlay());
    AppStateMgr::SetNotificationFrameActive(true);
    emit host->ChallengeCancelRequested();
    QVERIFY(!AppStateMgr::IsNotificationFrameActive());  // the home button's doing
    QCOMPARE(w.currentContentWidget(), w.frameCache()->getWidget(WidgetManager::CONTROL_PANEL_FRAME));
  }

  // The specification items as a page or a button writes them.
  void browserSpecs_data() {
    QTest::addColumn<QString>("specs");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("engine");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("bridge");
    const QString url = "https://app.example.test/";
    QTest::newRow("name, popup, bridge") << "name=Mail;mode=popup;enablejsbridge=TRUE" << "Mail" << 0 << 2 << true;
    QTest::newRow("mode with a blank before its value") << "mode= TAB" << url << 0 << 0 << false;
    QTest::newRow("tab, small letters") << "mode=tab" << url << 0 << 1 << false;
    QTest::newRow("empty name, engine IE") << "name=;engine=IE" << url << 1 << 0 << false;
    QTest::newRow("blank name") << "name=  " << url << 0 << 0 << false;
    QTest::newRow("two equals signs") << "a=b=c;name=x=y" << url << 0 << 0 << false;
    QTest::newRow("key with a blank before it") << " name=Mail; mode=POPUP" << url << 0 << 0 << false;
    QTest::newRow("name trimmed, last valid wins") << ";;name= Mail ;name=Post;name=" << "Post" << 0 << 0 << false;
    QTest::newRow("bridge anything but true") << "enablejsbridge=yes" << url << 0 << 0 << false;
  }
  void browserSpecs() {
    QFETCH(QString, specs);
    QFETCH(QString, title);
    QFETCH(int, engine);
    QFETCH(int, mode);
    QFETCH(bool, bridge);
    WebViewSpecs request;
    request.title = request.url = "https://app.example.test/";
    AppWidget::ApplyBrowserSpecs(specs, request);
    QCOMPARE(request.title, title);
    QCOMPARE(request.engine, engine);
    QCOMPARE(request.openMode, mode);
    QCOMPARE(request.enableJsBridge, bridge);
    QCOMPARE(request.url, QString("https://app.example.test/"));
    QCOMPARE(request.options[0], false);
    QVERIFY(request.options[1] && request.options[2] && request.options[3] && request.options[4]);
  }

  // An empty address opens nothing; a request opens a tab titled by its name; a second request
  // with that title brings the tab forward and loads nothing.
  void browserWindows() {
    Browser::DestroyInstance();
    AppWidget w;
    w.HandleBrowserRequest("   ", "name=Mail;mode=popup");
    QVERIFY(!Browser::mpBrowser || !browserWindow());

    w.HandleBrowserRequest(" " + server_.url("/a") + " ", "name=Mail;mode=popup;enablejsbridge=TRUE");
    QTRY_VERIFY(browserWindow());
    TabWidget* tabs = browserWindow()->GetTabWidget();
    QCOMPARE(tabs->count(), 1);
    auto* view = qobject_cast<ChromiumWebView*>(tabs->currentWidget());
    QVERIFY(view && WebTest::WaitForLoad(view));
    QCOMPARE(view->url().path(), QString("/a"));
    QCOMPARE(static_cast<WebView*>(view)->mName, QString("Mail"));  // the name the request gave

    w.HandleBrowserRequest(server_.url("/b"), "name=Mail");
    QTest::qWait(300);
    QCOMPARE(tabs->count(), 1);
    QCOMPARE(view->url().path(), QString("/a"));
    QVERIFY(browserWindow()->isVisible());
    Browser::DestroyInstance();
  }

  // The registration page lives on the connected host's registration port; the view chooses
  // the query.
  void registrationAddress_data() {
    QTest::addColumn<int>("view");
    QTest::addColumn<QString>("address");
    const QString base = "https://gw.example.test:8443/userreg/UserRegistrationForm.htm";
    QTest::newRow("register") << int(AppTypes::QAV_REGISTER) << base + "?view=register";
    QTest::newRow("recover") << int(AppTypes::QAV_RECOVER) << base + "?view=recover";
    QTest::newRow("quick-app view: no query") << int(AppTypes::QAV_QUICK_APP) << base;
  }
  void registrationAddress() {
    QFETCH(int, view);
    QFETCH(QString, address);
    AppStateMgr::SetCurrentProfile("test", "gw.example.test", 443, "", "", "", "", 0);
    AppStateMgr::UpdateKeywordsMap();
    QCOMPARE(AppWidget::RegistrationAddress(AppTypes::QuickAppView(view)), address);
  }

  // The registration view replaces the content with a fresh page frame in state 11; its close
  // goes back to the challenges and asks the SDK for the first challenge again.
  void registrationViewAndItsClose() {
    AppStateMgr::SetCurrentProfile("test", "127.0.0.1", 443, "", "", "", "", 0);
    AppStateMgr::UpdateKeywordsMap();
    AppStateMgr::SetAppState(APP_STATE_CHALLENGE);
    AppWidget w;
    QSignalSpy switchUser(&w, &AppWidget::RequestSwitchUser);
    w.RegisterNewUser(AppTypes::QAV_REGISTER);
    QPointer<QWidget> first = w.frameCache()->getWidget(WidgetManager::REGISTRATION_WEB_VIEW);
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_USER_REGISTRATION);
    QCOMPARE(w.currentContentWidget(), first.data());
    w.RegisterNewUser(AppTypes::QAV_RECOVER);
    QVERIFY(!first);  // rebuilt for every request
    auto* page = qobject_cast<InAppWebView*>(w.frameCache()->getWidget(WidgetManager::REGISTRATION_WEB_VIEW));
    QCOMPARE(w.currentContentWidget(), static_cast<QWidget*>(page));
    emit page->ShowCheckUserFrame();
    QCOMPARE(AppStateMgr::GetAppState(), APP_STATE_CHALLENGE);
    QCOMPARE(w.currentContentWidget(), w.frameCache()->getWidget(WidgetManager::CHALLENGE_HOST_FRAME));
    QCOMPARE(switchUser.count(), 1);
  }

  // Two launch requests share one launcher thread; the log-off house-keeping ends it and the
  // next request makes a new one. The launcher gets name, folder and arguments in that order;
  // a program that is not allowed is refused and logged with the launcher's text as a value.
  void launcherThread() {
    {
      QSettings ini(AppStateMgr::GetIniFile(), QSettings::IniFormat);
      ini.remove(AppIni::ALLOWED_EXTERNAL_APPLICATIONS);
    }
    AppWidget w;
    QSignalSpy launches(&w, &AppWidget::onOpenExternalApp);
    QVERIFY(!w.launcherThread());
    w.HandleOpenExternalApp("/usr/bin", "xterm", "");
    QPointer<QThread> first = w.launcherThread();
    QVERIFY(first && first->isRunning());
    w.HandleOpenExternalApp("/usr/bin", "xterm", "-e;true");
    QCOMPARE(w.launcherThread(), first.data());
    QCOMPARE(launches.count(), 2);
    QCOMPARE(launches.at(0), (QList<QVariant>{"xterm", "/usr/bin", ""}));
    QCOMPARE(launches.at(1), (QList<QVariant>{"xterm", "/usr/bin", "-e;true"}));
    QTRY_VERIFY(logText().contains("xterm"));

    w.DoPreLogOutHouseKeeping();
    QVERIFY(!first);
    QVERIFY(!w.launcherThread());
    w.HandleOpenExternalApp("/usr/bin", "xterm", "");
    QVERIFY(w.launcherThread() && w.launcherThread()->isRunning());
    w.DoPreLogOutHouseKeeping();
  }

  // A launcher text with format directives is written as it is: never read as a format.
  void launcherTextIsNoFormat() {
    AppWidget w;
    w.CaptureLogErrorAndAppError("app%n", "Could not start %s in %s %n%x", "/opt/%s", "", "", true);
    QVERIFY(logText().contains("Could not start app%n in /opt/%s %n%x"));
  }

  // Nothing found: the question; "Yes" opens the locate dialog (its caption, folder and filter)
  // and hands the choice (empty when cancelled) back to the launcher; "No" hands nothing back.
  void locateTheProgram_data() {
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("located") << true << "/usr/bin/xterm";
    QTest::newRow("dialog cancelled") << true << "";
    QTest::newRow("no") << false << "";
  }
  void locateTheProgram() {
    QFETCH(bool, yes);
    QFETCH(QString, chosen);
    RecordingMessageBox boxes(yes);
    RecordingFileDialog dialog(chosen);
    AppWidget w;
    QSignalSpy answered(&w, &AppWidget::SetExtAppPathonUserRequest);
    w.CaptureLogErrorAndAppError("xterm", "not found", "", "/usr/bin", "-e;true", false);
    QCOMPARE(int(boxes.boxes().size()), 1);
    QCOMPARE(boxes.boxes()[0].icon, AppTypes::MBICON_QUESTION);
    QCOMPARE(boxes.boxes()[0].text,
             QString("Sorry, the application is not found. Do you want to browse and locate the application?"));
    QCOMPARE(answered.count(), yes ? 1 : 0);
    if (!yes) return;
    QCOMPARE(answered.at(0), (QList<QVariant>{chosen, "xterm", "-e;true"}));
    QCOMPARE(int(dialog.dialogs().size()), 1);
    const RecordedFileDialog asked = dialog.dialogs()[0];
    QCOMPARE(asked.caption, QString("Open External Application"));
    QCOMPARE(asked.folder, QString("/usr/bin"));
    QCOMPARE(asked.filter, QString("Application (xterm)"));
    QVERIFY(asked.readOnly);
  }
};

QORA_WEB_TEST_MAIN(MainWindowDashboardTest)
#include "main_window_dashboard_test.moc"
