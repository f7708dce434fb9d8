// The main window's dashboard views and the requests of the dashboard's buttons and web page:
// the pending-notification list and the history on the dashboard's view page, the answer to a
// notification, the notification poller, the device list, the generate-access-code view,
// external applications through the launcher thread, browser windows, quick apps, the
// registration page, and raising the window.
#include "appcore/app_settings.h"
#include "appcore/app_state_mgr.h"
#include "appcore/ui_seams.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "browser/browser_engine.h"
#include "browser/in_app_web_view.h"
#include "browser/web_view_specs.h"
#include "browser/zavrid_api_js_bridge.h"
#include "services/external_app_handler.h"
#include "ui/challenges/app_widget.h"
#include "ui/challenges/chlng_handler_frame.h"
#include "ui/challenges/gui_challenge_manager.h"
#include "ui/challenges/mbox.h"
#include "ui/challenges/signature_connect.h"
#include "ui/challenges/widget_manager.h"
#include "ui/management/control_panel_frame.h"
#include "ui/management/notifications/live_notification_list_frame.h"
#include "ui/management/notifications/notification_hist_list_frame.h"
#include "ui/management/ssdm_frame.h"
#include "ui_app_widget.h"

#include <QApplication>
#include <QThread>
#include <QTimer>
#include <QVector>
#include <QWindow>

namespace {

// Shows one screen at a time inside the dashboard: the dashboard's layout is emptied, the screen
// is fetched from the shared widget manager, and then it is placed. Requests from the web page
// arrive as signals of one bridge object. Where data is needed, as for the history, the progress
// view goes up and the window emits a signal; the data is handed in separately through methods
// such as ShowNotificationsFrame and ShowDeviceMgmtFrame. Launching programs runs on a thread of
// its own and is reached by signals alone. Screens and bridge can be wired more than once, so
// their connections are mostly made unique.
const char kRegistrationPath[] = "/userreg/UserRegistrationForm.htm";
// Size of the first history request, which goes out together with start record 1.
constexpr int kHistoryRecordCount = 10;

}  // namespace

// Returns null when the manager has no control panel to give, so callers must test the result
// before placing a screen in it.
ControlPanelFrame* AppWidget::emptiedDashboard() {
  auto* dashboard = qobject_cast<ControlPanelFrame*>(mpWidgetManager->getWidget(WidgetManager::CONTROL_PANEL_FRAME));
  if (dashboard) dashboard->RemoveWidgetFromLayout();
  return dashboard;
}

// Can be called repeatedly: the bridge is looked up by name in the state store and created only
// when it is missing, and the connections below do not double up.
void AppWidget::wireDashboardBridge() {
  QObject* object = AppStateMgr::getJavascriptAPIObjects(AppTypes::JSB_ZAVRID_API).value(QStringLiteral("ZAVRIDAPI"));
  auto* api = qobject_cast<ZAVRID_APIJSBridge*>(object);
  if (!api) {
    // Created without a parent, so no QObject parent deletes it. Registering it on the next line
    // lets later calls find this same object.
    api = new ZAVRID_APIJSBridge(nullptr);
    AppStateMgr::addJavascriptAPIObject(AppTypes::JSB_ZAVRID_API, QStringLiteral("ZAVRIDAPI"), api);
  }
  const auto unique = Qt::UniqueConnection;
  connect(api, &ZAVRID_APIJSBridge::CP_RequestOpenExternalApp, this, &AppWidget::HandleOpenExternalApp, unique);
  // The credential-update screens belong to the update flow; wired when the window offers it.
  ConnectIfDeclared(api, SIGNAL(CP_RequestShowUpdateCredentialsFrame(int)), this, SLOT(ShowUpdateFrame(int)));
  // Two slots share this signal. Qt calls them in the order they were connected, so the progress
  // view is requested before the device query goes out. The same order is used for the
  // notification and device screens.
  connect(api, &ZAVRID_APIJSBridge::CP_RequestShowDeviceMgmtFrame, this, &AppWidget::ShowProgressFrame, unique);
  connect(api, &ZAVRID_APIJSBridge::CP_RequestShowDeviceMgmtFrame, this, &AppWidget::GetRegisteredDeviceDetails,
          unique);
  connect(api, &ZAVRID_APIJSBridge::CP_RequestGetNotificationHistory, this,
          &AppWidget::ShowNotificationHistoryFilters, unique);
  connect(api, &ZAVRID_APIJSBridge::CP_RequestHandleBrowser, this, &AppWidget::HandleBrowserRequest, unique);
  connect(api, &ZAVRID_APIJSBridge::CP_RequestQuickApp, this, &AppWidget::HandleQuickAppRequest, unique);
}

// ---- notifications ---------------------------------------------------------------------------

void AppWidget::ShowNotificationsFrame(AppTypes::NotfViewState eState, void* vpNotfData, int nNotfCount) {
  RemoveCurrentWidgetFromLayout();
  auto* dashboard = qobject_cast<ControlPanelFrame*>(GetControlPanel(AppStateMgr::GetControlPanelMode(), QString()));
  if (!dashboard) return;
  dashboard->RemoveWidgetFromLayout();
  // Any state other than NOTF_VIEW_LIVE is treated as history.
  const bool live = eState == AppTypes::NOTF_VIEW_LIVE;
  // With a count of zero the bell and the active flag stay as they were. A filled history list
  // sets the bell to false and leaves the active flag alone.
  if (nNotfCount > 0) {
    SetNotificationBellIcon(live);
    if (live) AppStateMgr::SetNotificationFrameActive(true);
  }

  QWidget* list = nullptr;
  if (live) {
    HideShowSubHeader(AppTypes::CHLNG_NONE, zvui::LIVE_NOTIFICATIONS_ICON.text(), QStringLiteral("NOTIFICATIONS"),
                      true);
    auto* frame =
        qobject_cast<LiveNotificationListFrame*>(mpWidgetManager->getWidget(WidgetManager::LIVE_NOTIFICATIONS_FRAME));
    if (!frame) return;
    connect(frame, &LiveNotificationListFrame::DoStepUpAuthAndUpdateNotification, this, &AppWidget::ShowProgressFrame,
            Qt::UniqueConnection);
    connect(frame, &LiveNotificationListFrame::DoStepUpAuthAndUpdateNotification, this,
            &AppWidget::HandleNotificationUpdate, Qt::UniqueConnection);
    frame->SetNotificationData(vpNotfData);
    list = frame;
  } else {
    // The history screen is dropped first, so rows and filters of an earlier request do not carry
    // over. The live list is not dropped here, so it may already be wired from an earlier call.
    mpWidgetManager->destroyWidget(WidgetManager::NOTIFICATION_HISTORY_FRAME);
    HideShowSubHeader(AppTypes::CHLNG_NONE, zvui::NOTIFICATION_HISTORY_ICON.text(),
                      QStringLiteral("NOTIFICATION HISTORY"), true);
    auto* frame = qobject_cast<NotificationHistListFrame*>(
        mpWidgetManager->getWidget(WidgetManager::NOTIFICATION_HISTORY_FRAME));
    if (!frame) return;
    connect(frame, &NotificationHistListFrame::GetNotificationHistory, this, &AppWidget::ShowProgressFrame,
            Qt::UniqueConnection);
    connect(frame, &NotificationHistListFrame::GetNotificationHistory, this, &AppWidget::GetNotificationHistory,
            Qt::UniqueConnection);
    frame->SetNotificationHistoryPayload(vpNotfData);
    list = frame;
  }

  // Filled from the inside out: the list goes into the dashboard, then the dashboard into the
  // window's content area, which was emptied at the start.
  dashboard->AddWidgetToLayout(list);
  AddWidgetToLayout(dashboard);
  // activateWindow acts on the top-level window that contains the dashboard, so a live list also
  // asks for the focus, while the history opens quietly.
  if (live) {
    dashboard->showNormal();
    dashboard->raise();
    dashboard->activateWindow();
  }
}

void AppWidget::ShowNotificationHistoryFilters() {
  ShowProgressFrame();
  // The history screen pages from the first record onwards.
  AppStateMgr::SetStartRecord(1);
  // A directly connected receiver runs inside this emit, so the start record has to be in the
  // state store by now.
  emit GetNotificationHistory(kHistoryRecordCount, QString(), 0, QString(), QString(), QString(), QString(),
                              QString(), QString());
}

// The frame-active flag is off only while the message box or the emit runs, and both paths switch
// it on again. Level 2 is refused here, and its id and action are not passed on.
void AppWidget::HandleNotificationUpdate(QString qszNotfUUID, QString qszAction, int AuthLevel) {
  AppStateMgr::SetNotificationFrameActive(false);
  if (AuthLevel == 2) {
    // The other slot on this signal has raised the progress view. No update is sent on this path,
    // so no reply would take it down.
    HideProgressFrame();
    TSLOG_WARN("Biometric stepup auth not supported");
    QString text = QStringLiteral("Failed to update notification. Biometric stepup auth not supported please contact admin");
    MBox::ShowMessage(AppTypes::MBICON_ERROR, text, 0);
    HideProgressFrame();
  } else {
    emit UpdateNotification(qszNotfUUID, qszAction);
  }
  AppStateMgr::SetNotificationFrameActive(true);
}

void AppWidget::Notification_StepUpAuth_Cancelled() {
  // preparePassword switched this flag off when it set up the step-up password screen. Cancelling
  // restores it before the notification view is opened again.
  AppStateMgr::SetNotificationFrameActive(true);
  on_btnNotification_clicked();
}

void AppWidget::ResetNotificationIcon() {
  on_btnHome_clicked();
  SetNotificationBellIcon(false);
}

void AppWidget::StartNotificationPoller() {
  const int seconds = AppStateMgr::GetNotfTimeInterval();
  // The timer pointer doubles as the running mark, so a second call keeps the first timer and its
  // interval. Zero or negative seconds leave polling off.
  if (seconds <= 0 || mpPollTimer) {
    TSLOG_WARN("Notification poller not started because, its already running or invalid time interval specified - %d",
               seconds);
    return;
  }
  mpPollTimer = new QTimer(this);
  connect(mpPollTimer, &QTimer::timeout, this, &AppWidget::PollNotifications, Qt::UniqueConnection);
  // The setting gives the milliseconds per unit: 30 seconds with a unit of 1000 makes 30000. The
  // product must fit an int. The timer repeats, and its first poll comes after one full interval,
  // not at once.
  mpPollTimer->start(seconds * static_cast<int>(AppSettings::Integer("app_notification_poll_unit_ms")));
}

void AppWidget::PollNotifications() {
  TSLOG_INSTRUMENT("Polling for notification");
  emit PollForNotifications(QString(), 0, 1, QString(), QString());
}

// ---- devices and access codes ------------------------------------------------------------------

void AppWidget::ShowDeviceMgmtFrame(std::vector<QORADeviceDetails>* pDevices, int nStatusCode, QString qszStatusMsg,
                                    QString qszDevMgmtCoolingPeriodTS) {
  // This method takes over pDevices on every path: the list goes to the device screen or is
  // deleted here. The caller must not use or delete it afterwards.
  ControlPanelFrame* dashboard = emptiedDashboard();
  HideShowSubHeader(AppTypes::CHLNG_NONE, zvui::DEVICE_MGMT_HEADER_ICON.text(), QStringLiteral("DEVICE MANAGEMENT"),
                    true);
  // The dashboard was emptied above, so the old device screen is out of its layout before it is
  // destroyed.
  mpWidgetManager->destroyWidget(WidgetManager::DEVICE_MGMT_FRAME);
  auto* devices = qobject_cast<SSDMFrame*>(mpWidgetManager->getWidget(WidgetManager::DEVICE_MGMT_FRAME));
  if (!devices || !dashboard) {
    delete pDevices;  // the screen would have owned the list
    return;
  }
  devices->AddDevices(pDevices, nStatusCode, qszStatusMsg, qszDevMgmtCoolingPeriodTS);
  dashboard->AddWidgetToLayout(devices);
  connect(devices, &SSDMFrame::UpdateDeviceDetails, this, &AppWidget::ShowProgressFrame, Qt::UniqueConnection);
  connect(devices, &SSDMFrame::UpdateDeviceDetails, this, &AppWidget::UpdateDeviceDetails, Qt::UniqueConnection);
  // Qt drops this connection together with the screen, so each rebuilt screen has to be connected
  // again.
  connect(this, &AppWidget::ResetDeviceMgmtFrameOnError, devices, &SSDMFrame::onDeviceMgmtFrameReset,
          Qt::UniqueConnection);
}

void AppWidget::FetchDeviceDetails() {
  if (auto* dashboard =
          qobject_cast<ControlPanelFrame*>(mpWidgetManager->getWidget(WidgetManager::CONTROL_PANEL_FRAME))) {
    dashboard->FetchDeviceDetails();
  }
}

void AppWidget::DisplayGenerateAccessCodeFrame() {
  ShowProgressFrame();
  // takeAt hands the layout item to the caller, hence the delete below. Deleting the item does not
  // delete its widget, which remains a child of its parent and would stay visible if it were not
  // hidden.
  if (QLayoutItem* item = ui->fraContent->layout()->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      old->hide();
      old->setEnabled(false);
    }
    delete item;
  }
  QWidget* accessCode = mpWidgetManager->getWidget(WidgetManager::ACCESS_CODE_FRAME);
  if (!accessCode) return;
  auto* host = qobject_cast<ChlngHandlerFrame*>(mpWidgetManager->getWidget(WidgetManager::CHALLENGE_HOST_FRAME));
  if (!host) return;
  // The host still carries the wiring of the last login challenge, whose cancel ends the SDK:
  // here Cancel only goes back to the dashboard, the session stays.
  disconnect(host, nullptr, nullptr, nullptr);
  // Wired only after the full disconnect of the host, which would have removed these connections
  // too.
  connect(host, SIGNAL(RequestProgressFrame()), this, SLOT(ShowProgressFrame()), Qt::UniqueConnection);
  ConnectIfDeclared(host, SIGNAL(RequestHideProgressFrame()), this, SLOT(HideProgressFrame()));
  connect(host, SIGNAL(ChallengeCancelRequested()), this, SLOT(on_btnHome_clicked()), Qt::UniqueConnection);
  host->addChallengeFrame(accessCode);
  host->SetMode(27);
  // The same screen also serves the SDK's access-code challenges. Here no SDK record stands behind
  // it, so null is passed for both arguments.
  if (auto* manager = dynamic_cast<GuiChallengeManager*>(accessCode)) manager->SetQoraChallenge(nullptr, nullptr);
  HideProgressFrame();
  AddWidgetToLayout(host);
  host->setFocus(Qt::OtherFocusReason);
}

// ---- external applications ---------------------------------------------------------------------

void AppWidget::HandleOpenExternalApp(QString aPath, QString aExe, QString aArgs) {
  // Handler and thread are made at the first request and kept for later ones; the thread pointer
  // marks that this is done.
  if (!mpExtAppThread) {
    mpExtAppHandler = new ExternalAppHandler;
    connect(this, &AppWidget::onOpenExternalApp, mpExtAppHandler, &ExternalAppHandler::OpenExtApp,
            Qt::UniqueConnection);
    connect(mpExtAppHandler, &ExternalAppHandler::HandleLogErrorAndAppError, this,
            &AppWidget::CaptureLogErrorAndAppError, Qt::UniqueConnection);
    connect(this, &AppWidget::SetExtAppPathonUserRequest, mpExtAppHandler, &ExternalAppHandler::SetExtAppPath,
            Qt::UniqueConnection);
    mpExtAppThread = new QThread;
    mpExtAppThread->start(QThread::InheritPriority);
    // moveToThread needs an object without a parent, as this one is. Connecting before the move is
    // fine, because an automatic connection picks direct or queued delivery at each emit, by the
    // threads involved at that time.
    mpExtAppHandler->moveToThread(mpExtAppThread);
  }
  // The call is queued to the launcher thread, so the window does not wait for the program to
  // start. Mind the order: the page sends path then program, this signal carries program then
  // path.
  emit onOpenExternalApp(aExe, aPath, aArgs);
}

// Serves two kinds of report from the launcher: a log error is only written to the log, anything
// else asks the user to locate the program. It is queued to the window's thread, where dialogs are
// allowed.
void AppWidget::CaptureLogErrorAndAppError(QString qszExeName, QString qszErrMsg, QString qszAppPath,
                                           QString qszAppPathFromConfig, QString qszExeArgs, bool bIsLogError) {
  if (bIsLogError) {
    // The launcher's text names its two "%s" places (the program, then the folder); it is
    // filled here and written as an argument, never used as a format.
    QString line = qszErrMsg;
    const int first = line.indexOf(QLatin1String("%s"));
    if (first >= 0) line.replace(first, 2, qszExeName);
    // The search resumes behind the inserted name, so a "%s" inside the name is not taken for the
    // folder's place. With the name "a%s.exe" put in at position 0, it continues from 7.
    const int second = line.indexOf(QLatin1String("%s"), first < 0 ? 0 : first + qszExeName.size());
    if (second >= 0) line.replace(second, 2, qszAppPath);
    TSLOG_ERROR("%s", line.toUtf8().constData());
    return;
  }
  QString question = QStringLiteral("Sorry, the application is not found. Do you want to browse and locate the application?");
  // A zero result ends the matter here, and the launcher is sent nothing.
  if (!MBox::ShowMessage(AppTypes::MBICON_QUESTION, question, 0)) return;
  QString chosen;
  if (uiseam::FileDialog* dialog = uiseam::GetFileDialog()) {
    // The filter is the program's own name, so for "tool.exe" it reads "Application (tool.exe)"
    // and other programs are not offered.
    chosen = dialog->getOpenFileName(QStringLiteral("Open External Application"), qszAppPathFromConfig,
                                     QStringLiteral("Application (%1)").arg(qszExeName), true);
  }
  // Sent even when no dialog is available; the path is then empty.
  emit SetExtAppPathonUserRequest(chosen, qszExeName, qszExeArgs);
}

// ---- browser windows and quick apps ------------------------------------------------------------

void AppWidget::ApplyBrowserSpecs(const QString& specs, WebViewSpecs& request) {
  // Specs are key=value items split by semicolons. For example, "name= Help ;mode=popup;size=3"
  // sets the title to "Help" and the open mode to 2, and the unknown size is ignored.
  for (const QString& item : specs.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const QStringList pair = item.split(QLatin1Char('='));
    // A value that itself contains "=" yields more than two pieces, so "name=a=b" is skipped as a
    // whole. Keys are not trimmed: a space after the semicolon makes the key unknown.
    if (pair.size() != 2 || pair[0].isEmpty() || pair[1].isEmpty()) continue;
    const QString& key = pair[0];
    const QString& value = pair[1];
    if (key.compare(QLatin1String("name"), Qt::CaseInsensitive) == 0) {
      if (!value.trimmed().isEmpty()) request.title = value.trimmed();
    } else if (key.compare(QLatin1String("mode"), Qt::CaseInsensitive) == 0) {
      if (value.trimmed().isEmpty()) continue;
      // An unrecognised mode keeps the value the request already has. When a key is repeated, the
      // last recognised mode and the last non-blank name win.
      if (value.compare(QLatin1String("TAB"), Qt::CaseInsensitive) == 0) request.openMode = 1;
      if (value.compare(QLatin1String("POPUP"), Qt::CaseInsensitive) == 0) request.openMode = 2;
    } else if (key.compare(QLatin1String("engine"), Qt::CaseInsensitive) == 0) {
      if (value.compare(QLatin1String("IE"), Qt::CaseInsensitive) == 0) request.engine = 1;
    } else if (key.compare(QLatin1String("enablejsbridge"), Qt::CaseInsensitive) == 0) {
      // Can only switch the bridge on; "false" leaves the request's default as it is.
      if (value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) request.enableJsBridge = true;
    }
  }
}

void AppWidget::HandleBrowserRequest(QString qszUrl, QString qszSpecs) {
  const QString url = qszUrl.trimmed();
  if (url.isEmpty()) return;
  WebViewSpecs request;
  // The address serves as title unless the specs, applied afterwards, bring a name.
  request.title = url;
  request.url = url;
  ApplyBrowserSpecs(qszSpecs.trimmed(), request);

  // Without a browser engine the request is dropped silently.
  if (const BrowserEngineCalls* engine = BrowserEngine::Get()) engine->openPage(request);
}

void AppWidget::HandleQuickAppRequest(QString qszUrl) {
  ControlPanelFrame* dashboard = emptiedDashboard();
  auto* view = qobject_cast<InAppWebView*>(mpWidgetManager->getWidget(WidgetManager::QUICK_APP_WEB_VIEW));
  if (!view || !dashboard) return;
  // The view is not destroyed between quick apps; the new address is loaded into whichever view
  // the manager returns.
  view->LoadUrl(qszUrl, AppTypes::QAV_QUICK_APP);
  dashboard->AddWidgetToLayout(view);
}

// ---- user registration -----------------------------------------------------------------------

QString AppWidget::RegistrationAddress(AppTypes::QuickAppView view) {
  const QString port = QString::number(AppSettings::Integer("app_registration_port"));
  // Macros are replaced before the query is added, so the query text is never touched by them.
  // With port 8443 and QAV_RECOVER the result ends in
  // ":8443/userreg/UserRegistrationForm.htm?view=recover"; views other than the two below get no
  // query.
  QString address = AppStateMgr::ReplaceMacrosInUrl(QStringLiteral("https://__CONNECTEDIP__:") + port +
                                                    QLatin1String(kRegistrationPath));
  if (view == AppTypes::QAV_REGISTER) address += QLatin1String("?view=register");
  if (view == AppTypes::QAV_RECOVER) address += QLatin1String("?view=recover");
  return address;
}

void AppWidget::RegisterNewUser(AppTypes::QuickAppView view) {
  const QString address = RegistrationAddress(view);
  mpWidgetManager->destroyWidget(WidgetManager::REGISTRATION_WEB_VIEW);
  // respectAppState takes no argument, so the new state has to be stored before it is called.
  AppStateMgr::SetAppState(APP_STATE_USER_REGISTRATION);
  respectAppState();
  auto* page = qobject_cast<InAppWebView*>(mpWidgetManager->getWidget(WidgetManager::REGISTRATION_WEB_VIEW));
  if (!page) return;
  // Recovery is loaded as QAV_REGISTER too; only the query in the address tells the two apart.
  page->LoadUrl(address, AppTypes::QAV_REGISTER);
  // Qt cannot make a connection to a lambda unique, so a reused page would run it once per
  // registration; destroying the old page above avoids that. With the page as context, the
  // connection ends with it. The lambda runs inside the page's own signal, so the page must not be
  // deleted directly from there.
  connect(page, &InAppWebView::ShowCheckUserFrame, page, [this] { OnUserRegistrationClosed(); }, Qt::DirectConnection);
}

void AppWidget::OnUserRegistrationClosed() {
  AppStateMgr::SetAppState(APP_STATE_CHALLENGE);
  respectAppState();
  // No challenge list is kept for this return: the SDK raises the first challenge again.
  emit RequestSwitchUser();
}

// ---- the window itself -----------------------------------------------------------------------

void AppWidget::BringToTop() {
  // Null until the native window exists; the last branch covers that case, where show() creates
  // it.
  QWindow* handle = windowHandle();
  // Set when one of this application's own windows has the focus; raising is then enough.
  if (QApplication::activeWindow()) {
    raise();
  } else if (handle) {
    // In front of other applications' windows too: stay on top for a moment. The hint goes to
    // the desktop's window itself; the widget's own flags would destroy that window and make a
    // new one, shown again from hidden.
    const Qt::WindowFlags flags = handle->flags();
    handle->setFlags(flags | Qt::WindowStaysOnTopHint);
    show();
    raise();
    // Puts back the exact earlier flags instead of clearing the hint, so a window that was already
    // on top stays so.
    handle->setFlags(flags);
  } else {
    show();
  }
  activateWindow();
  // A minimised window comes back too (the window has a fixed size, so nothing else changes).
  showNormal();
}
