// The view switch of the main window and its navigation: which frame, header and side-panel
// buttons each application state shows, the side-panel screens shown for one rebuild only,
// log-out, start, close, Enter and the events that must close the user-id completer.
#include "appcore/app_state_mgr.h"
#include "appcore/zv_logging.h"
#include "appcore/utils.h"
#include "appcore/zvui_strings.h"
#include "browser/browser_engine.h"
#include "browser/zavrid_api_js_bridge.h"
#include "services/external_app_handler.h"
#include "ui/challenges/about_box.h"
#include "ui/challenges/app_widget.h"
#include "ui/challenges/login_frame.h"
#include "ui/challenges/mbox.h"
#include "ui/challenges/progress_frame.h"
#include "ui/challenges/signature_connect.h"
#include "ui/challenges/widget_manager.h"
#include "ui/management/control_panel_frame.h"
#include "ui/management/profiles/connection_profile_mgr.h"
#include "ui_app_widget.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QKeyEvent>
#include <QPointer>
#include <QThread>
#include <QTimer>


// Rebuilds the main window for the stored application state and turns side-panel clicks, Enter and
// close requests into view changes or signals. respectAppState empties the content area, finds the
// state's row in kStateViews, runs its view step and puts the returned frame into the layout. The
// side-panel screens take the same path by storing their own state for the length of one rebuild.
// Frames come from mpWidgetManager and many are wired as they are fetched; the state,
// control-panel mode and user names live in AppStateMgr, so the state must be set before a rebuild
// is asked for.
void AppWidget::HighLightSelectedButton(QString name) {
  static const struct {
    const char* name;
    const char* button;
  } kButtons[] = {{"Home", "btnHome"},
                  {"ProxySettings", "btnProxySettings"},
                  {"ConnectionProfile", "btnConnectionProfileSettings"},
                  {"Settings", "btnSettings"},
                  {"Services", "btnServices"}};
  const char* chosen = nullptr;
  for (const auto& row : kButtons) {
    if (name.compare(QLatin1String(row.name), Qt::CaseInsensitive) == 0) {
      chosen = row.button;
      break;
    }
  }
  // An unknown name keeps the present highlight. Without this return no row would match below and
  // all five buttons would turn inactive.
  if (!chosen) return;
  const QString style = QStringLiteral("QToolButton {background-color: %1}");
  // The whole table is restyled, so the formerly active button loses its colour in the same pass.
  // The result of findChild is used directly: each object name in the table must belong to a
  // button of this window.
  for (const auto& row : kButtons) {
    auto* button = findChild<QToolButton*>(QLatin1String(row.button));
    const bool active = qstrcmp(row.button, chosen) == 0;
    button->setStyleSheet(
        style.arg(active ? zvui::SIDE_PANEL_BUTTON_ACTIVE.text() : zvui::SIDE_PANEL_BUTTON_INACTIVE.text()));
  }
}

void AppWidget::SetNotificationBellIcon(bool pending) {
  // Every answer of the notification poller comes here: a new icon each time would put one more
  // copy of the same picture into the pixmap cache on every poll.
  const char* const kShown = "bellPending";
  // The button itself remembers the last shown state as a dynamic property. Before the first call
  // the property is invalid, so that call sets an icon even when pending is false.
  const QVariant shown = ui->btnNotification->property(kShown);
  if (shown.isValid() && shown.toBool() == pending) return;
  ui->btnNotification->setProperty(kShown, pending);
  ui->btnNotification->setIcon(QIcon(pending ? zvui::NOTIFICATION_BELL_RED.text() : zvui::NOTIFICATION_BELL.text()));
}

// Toggle requests leave the frame through the window's own RequestToggleService signal, and the
// result comes back through OnServiceToggleResponse, so the frame and the code that does the
// switching meet only at the window.
QWidget* AppWidget::servicesFrame() {
  QWidget* frame = mpWidgetManager->getWidget(WidgetManager::SERVICES_FRAME);
  if (frame) {
    ConnectIfDeclared(frame, SIGNAL(ToggleService(QFrame*, QString, bool)), this,
                      SIGNAL(RequestToggleService(QFrame*, QString, bool)));
    ConnectIfDeclared(this, SIGNAL(OnServiceToggleResponse(QFrame*, int)), frame, SLOT(ServiceHandled(QFrame*, int)));
  }
  return frame;
}

// Fetches the dashboard frame, wires it for the given mode and renders it only when data is not
// empty. Empty data therefore means "keep the present content", which dashboardView uses on a
// return to Home, while firstDashboardFrame passes data to be rendered.
QWidget* AppWidget::GetControlPanel(AppTypes::ControlPanel_Mode mode, QString data) {
  QWidget* frame = mpWidgetManager->getWidget(WidgetManager::CONTROL_PANEL_FRAME);
  if (!frame) return nullptr;
  if (mode == AppTypes::CP_MODE_BUTTON_PANEL) {
    ConnectIfDeclared(frame, SIGNAL(OpenExternalApp(QString, QString, QString)), this,
                      SLOT(HandleOpenExternalApp(QString, QString, QString)));
    ConnectIfDeclared(frame, SIGNAL(ShowGenerateAccessCodeFrame()), this, SLOT(DisplayGenerateAccessCodeFrame()));
    ConnectIfDeclared(frame, SIGNAL(ShowUpdateFrame(int)), this, SLOT(ShowUpdateFrame(int)));
    // One signal with two receivers: Qt calls them in the order they were connected, so the
    // progress frame is up before the device request leaves the window. Swapping the lines would
    // swap that order.
    ConnectIfDeclared(frame, SIGNAL(ShowDeviceMgmtFrame()), this, SLOT(ShowProgressFrame()));
    ConnectIfDeclared(frame, SIGNAL(ShowDeviceMgmtFrame()), this, SIGNAL(GetRegisteredDeviceDetails()));
    ConnectIfDeclared(frame, SIGNAL(HandleBrowser(QString, QString)), this, SLOT(HandleBrowserRequest(QString, QString)));
    ConnectIfDeclared(frame, SIGNAL(GetNotificationHistory()), this, SLOT(ShowNotificationHistoryFilters()));
    ConnectIfDeclared(frame, SIGNAL(RequestLoginIDFrame(int)), this, SLOT(ShowLoginIDFrame(int)));
    ConnectIfDeclared(frame, SIGNAL(HandleQuickApp(QString)), this, SLOT(HandleQuickAppRequest(QString)));
  }
  if (mode == AppTypes::CP_MODE_URL) wireDashboardBridge();
  if (!data.isEmpty()) {
    if (auto* panel = qobject_cast<ControlPanelFrame*>(frame)) panel->RenderControlPanel(mode, data);
  }
  return frame;
}

void AppWidget::PrepareDashboard() {
  // After the user session came, the window still waits for the credentials that may be updated
  // and for the gateway's configuration before it shows the dashboard: the frame is built and
  // styled meanwhile, so that the answers only have to fill and show it. Only during a login:
  // afterwards the dashboard is there already.
  if (AppStateMgr::GetAppState() != APP_STATE_CHALLENGE) return;
  QWidget* frame = mpWidgetManager->getWidget(WidgetManager::CONTROL_PANEL_FRAME);
  if (!frame) return;
  // Qt otherwise leaves the style sheet and font work of a widget until it is first shown; asking
  // for it here moves that cost into the waiting time.
  frame->ensurePolished();
  for (QWidget* child : frame->findChildren<QWidget*>()) child->ensurePolished();
}

namespace {

// A password or secret question the user may update keeps the dashboard's button panel, even
// when the gateway configured none.
bool credentialUpdatesPending() {
  return AppStateMgr::GetUpdatePasswordChallengeCount() != 0 || AppStateMgr::GetUpdateSecQaChallengeCount() != 0;
}

}  // namespace

// Which view each application state builds. The view step sets the header and side panel and
// returns the frame for the content area (null: none). States whose view is reached through
// Home keep Home the side panel's active button, also after a log-off and the next login from a
// side-panel screen.
const AppWidget::StateView AppWidget::kStateViews[] = {
    {APP_STATE_START, &AppWidget::startView, false},
    {APP_STATE_CHALLENGE, &AppWidget::challengeView, true},
    {APP_STATE_INIT_FAILED, &AppWidget::startView, false},
    {APP_STATE_LOGGED_IN, &AppWidget::loggedInView, true},
    {APP_STATE_DASHBOARD, &AppWidget::dashboardView, true},
    {APP_STATE_SERVICES, &AppWidget::servicesView, false},
    {APP_STATE_CHALLENGE_CANCELLED, &AppWidget::challengeCancelledView, true},
    {APP_STATE_LOGGED_OFF, &AppWidget::loggedOffView, true},
    {APP_STATE_PROXY_SETTINGS, &AppWidget::proxySettingsView, false},
    {APP_STATE_CONNECTION_PROFILES, &AppWidget::connectionProfilesView, false},
    {APP_STATE_GENERAL_SETTINGS, &AppWidget::generalSettingsView, false},
    {APP_STATE_USER_REGISTRATION, &AppWidget::registrationView, false},
};

void AppWidget::respectAppState() {
  // The old frame leaves the layout before a view step runs, as some steps go on to destroy frames
  // through mpWidgetManager.
  takeOutFirstContent();
  // Read once: loggedInView stores APP_STATE_DASHBOARD while it builds, and the row lookup and the
  // log line must still refer to the state found on entry.
  const AppState state = AppStateMgr::GetAppState();
  const StateView* view = nullptr;
  for (const StateView& row : kStateViews) {
    // There is no break, so a second row for the same state would win over the first. The table
    // lists each state once; keep it so.
    if (row.state == state) view = &row;
  }
  QWidget* frame = view ? (this->*view->build)() : nullptr;
  // Rows marked false leave the highlight alone: showSidePanelScreen has set it for its screens
  // beforehand, and startView sets Home itself.
  if (view && view->homeActive) HighLightSelectedButton(QStringLiteral("Home"));
  const bool totp = AppStateMgr::GetTotpMode() != 0;
  ui->btnTotp->setVisible(totp);
  ui->btnTotp->setEnabled(totp);
  if (frame) {
    AddWidgetToLayout(frame);
    frame->setFocus(Qt::OtherFocusReason);
  } else {
    // Reached by a state without a row and also by a view step that returns null, so an ordinary
    // log-off writes this line too.
    TSLOG_ERROR("Appstate invalid no widget to display %d", int(state));
  }
}

// takeAt hands the layout item to the caller, hence the delete; that frees the item and not the
// widget in it. The frame lives on hidden and disabled, and has to be shown and enabled again when
// it is reused. An empty layout gives null and nothing happens.
void AppWidget::takeOutFirstContent() {
  if (QLayoutItem* item = ui->fraContent->layout()->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      old->hide();
      old->setEnabled(false);
    }
    delete item;
  }
}

void AppWidget::showApplicationWelcome() {
  ui->lblWelcome->setText(utils::FillPlaceholder(zvui::WELCOME_TEXT.text(), zvui::APPLICATION_NAME.text()));
}

void AppWidget::showUserWelcome(const QString& sessionUser) {
  // Trimming comes before the test, so a display name made of blanks counts as none and the
  // session user is greeted instead.
  const QString display = AppStateMgr::GetDisplayUserName().trimmed();
  ui->lblWelcome->setText(zvui::WELCOME_USER_TEXT.text().arg(display.isEmpty() ? sessionUser : display));
}

// Undoes the Dashboard icon, text and tooltip that loggedInView puts on the same button.
void AppWidget::homeButtonReadsHome() {
  ui->btnHome->setIcon(QIcon(zvui::HOME_NEW_ICON.text()));
  ui->btnHome->setText(QStringLiteral("Home"));
  ui->btnHome->setToolTip(zvui::TT_HOME.text());
}

QWidget* AppWidget::startView() {
  // Must stay ahead of getWidget: destroying afterwards could take the very login frame that is
  // about to be returned.
  mpWidgetManager->destroyAllWidgets(false);
  auto* start = qobject_cast<LoginFrame*>(mpWidgetManager->getWidget(WidgetManager::LOGIN_FRAME));
  if (start) {
    start->ResetState();
    // This view can be built many times. The unique connection keeps one click from running
    // InitializeSdk more than once if the same frame is wired again.
    connect(start, &LoginFrame::initializeApp, this, &AppWidget::InitializeSdk, Qt::UniqueConnection);
  }
  HideShowSubHeader(AppTypes::CHLNG_NONE, QString(), QString(), false);
  HighLightSelectedButton(QStringLiteral("Home"));
  ui->lVerticalLine->hide();
  // A session that ended in the dashboard (expiry, termination) comes back here without the
  // logged-off view: the side panel's first button reads Home again.
  homeButtonReadsHome();
  ui->btnHome->show();
  ui->btnServices->hide();
  ui->btnLogout->hide();
  showApplicationWelcome();
  ui->btnProxySettings->show();
  ui->btnConnectionProfileSettings->show();
  ui->btnNotification->hide();
  SetNotificationBellIcon(false);
  return start;
}

// Returns only the host frame and does not choose the challenge screen inside it. The header is
// picked from mnCurrentChallenge, so that must be set before the state leads here.
QWidget* AppWidget::challengeView() {
  const bool servicesOn = AppStateMgr::IsServiceFrameEnabled();
  QWidget* frame = mpWidgetManager->getWidget(WidgetManager::CHALLENGE_HOST_FRAME);
  HideShowSubHeader(AppTypes::Challenge(mnCurrentChallenge), QString(), QString(), true);
  ui->lVerticalLine->hide();
  ui->btnHome->show();
  ui->btnServices->setVisible(servicesOn);
  ui->btnLogout->hide();
  ui->btnNotification->hide();
  ui->btnProxySettings->hide();
  ui->btnConnectionProfileSettings->hide();
  return frame;
}

// The first view after a login: the dashboard layout, its frame, the first notification fetch and
// the password-expiry notice; from here on the stored state is the dashboard.
QWidget* AppWidget::loggedInView() {
  const bool servicesOn = AppStateMgr::IsServiceFrameEnabled();
  showUserWelcome(AppStateMgr::GetSessionUsername());
  HideShowSubHeader(AppTypes::CHLNG_NONE, zvui::DASHBOARD_HEADER_ICON.text(), QStringLiteral("DASHBOARD"), true);
  ui->btnHome->setIcon(QIcon(zvui::DASHBOARD_ICON.text()));
  ui->btnHome->setToolTip(QStringLiteral("Dashboard"));
  ui->btnHome->setText(QStringLiteral("Dashboard"));
  ui->lVerticalLine->show();
  // Comes before firstDashboardFrame, which may fetch the services frame again: a new login does
  // not get the one left from the previous session.
  mpWidgetManager->destroyWidget(WidgetManager::SERVICES_FRAME);
  QWidget* frame = firstDashboardFrame(servicesOn);
  ui->btnHome->show();
  ui->btnServices->setVisible(servicesOn);
  ui->btnLogout->show();
  TSLOG_NOTIFY("Fetching initial notification");
  ui->btnNotification->show();
  // The flag goes up before the request, because a directly connected receiver runs inside the
  // emit and may already look at it.
  AppStateMgr::SetInitialGetNotificationInProgress(true);
  emit GetNotifications(QString(), 0, 1, QString(), QString());
  showPasswordExpiryNotice();
  // With this stored, the next rebuild runs dashboardView, so the first fetch and the expiry
  // notice are not repeated on each click on Home.
  AppStateMgr::SetAppState(APP_STATE_DASHBOARD);
  return frame;
}

// The first match decides: a configured panel needs both a mode and data, then come pending
// credential updates, then the services frame. For example, a URL mode with empty data and one
// updatable password ends in the button panel. Null when none applies.
QWidget* AppWidget::firstDashboardFrame(bool servicesOn) {
  const AppTypes::ControlPanel_Mode mode = AppStateMgr::GetControlPanelMode();
  const QString data = AppStateMgr::GetControlPanelData();
  const bool updates = credentialUpdatesPending();
  if (mode != AppTypes::CP_MODE_NONE && !data.isEmpty()) return GetControlPanel(mode, data);
  // The text "{}" is not empty, so it passes the test in GetControlPanel and the panel is
  // rendered; an empty string would skip RenderControlPanel.
  if (updates) return GetControlPanel(AppTypes::CP_MODE_BUTTON_PANEL, QStringLiteral("{}"));
  if (servicesOn) return servicesFrame();
  return nullptr;
}

void AppWidget::showPasswordExpiryNotice() {
  const QString message = AppStateMgr::GetPassExpiryMessage().trimmed();
  const QString epoch = AppStateMgr::GetPassExpiryEpochTS().trimmed();
  // Both parts are needed; if either is missing or blank, the notice is silently left out.
  if (message.isEmpty() || epoch.isEmpty()) return;
  bool ok = false;
  const qint64 ms = epoch.toLongLong(&ok);
  // The text is read as milliseconds: "86400000" is one day after the epoch, whereas as seconds it
  // would be 1000 days. Text that is not a number, such as "12h", clears ok and gives an invalid
  // date, so the single test below covers it as well.
  const QDateTime when = ok ? QDateTime::fromMSecsSinceEpoch(ms) : QDateTime();
  if (!when.isValid()) {
    TSLOG_ERROR("Unable to translate expiry time left, date invalid");
    return;
  }
  QString text = message;
  // Replaces each occurrence of the placeholder with the time in the computer's own zone. A
  // message without the placeholder is shown as it came.
  text.replace(QStringLiteral("__DATETIME__"), when.toLocalTime().toString(Qt::TextDate).trimmed());
  MBox::ShowMessage(AppTypes::MBICON_INFO, text, 0);
}

QWidget* AppWidget::dashboardView() {
  const bool servicesOn = AppStateMgr::IsServiceFrameEnabled();
  QWidget* frame = nullptr;
  ui->btnNotification->show();
  HideShowSubHeader(AppTypes::CHLNG_NONE, zvui::DASHBOARD_HEADER_ICON.text(), QStringLiteral("DASHBOARD"), true);
  const AppTypes::ControlPanel_Mode mode = AppStateMgr::GetControlPanelMode();
  const bool updates = credentialUpdatesPending();
  if (mode == AppTypes::CP_MODE_NONE || updates || !AppStateMgr::GetControlPanelData().isEmpty()) {
    // With empty data nothing is rendered anew: the frame keeps what it holds, and
    // ShowControlPanelHome brings it back to its home page.
    frame = GetControlPanel(mode, QString());
    if (auto* panel = qobject_cast<ControlPanelFrame*>(frame)) panel->ShowControlPanelHome();
  } else if (servicesOn) {
    frame = servicesFrame();
  }
  // A return to the dashboard ends a quick app's page instead of keeping its web view hidden in
  // the background.
  mpWidgetManager->destroyWidget(WidgetManager::QUICK_APP_WEB_VIEW);
  return frame;
}

QWidget* AppWidget::servicesView() {
  HideShowSubHeader(AppTypes::CHLNG_NONE, zvui::SERVICES_HEADER_ICON.text(), QStringLiteral("HTTP/HTTPS PROXY DETAILS"),
                    true);
  return servicesFrame();
}

// A cancelled login is logged off, and the start screen's side-panel buttons come back at once.
QWidget* AppWidget::challengeCancelledView() {
  // challengeView hid these two and loggedOffView does not show them, so it has to happen here.
  ui->btnProxySettings->show();
  ui->btnConnectionProfileSettings->show();
  return loggedOffView();
}

QWidget* AppWidget::loggedOffView() {
  // resizeEvent tests this pointer; left set, it could be followed after the frames are destroyed
  // below.
  mpProgressFrame = nullptr;  // the controller hid it before switching here
  ui->lVerticalLine->hide();
  ui->btnNotification->hide();
  // Polling stops and the content area is emptied before the frames are destroyed, so the layout
  // does not hold a frame while it goes away.
  StopPoller();
  RemoveCurrentWidgetFromLayout();
  mpWidgetManager->destroyAllWidgets(false);
  // No view stays under the header: the last one's title ("DASHBOARD") would name a screen
  // that is gone while the next login's first challenge is on its way.
  HideShowSubHeader(AppTypes::CHLNG_NONE, QString(), QString(), false);
  SetNotificationBellIcon(false);
  ui->btnLogout->hide();
  showApplicationWelcome();
  homeButtonReadsHome();
  return nullptr;
}

QWidget* AppWidget::proxySettingsView() {
  HideShowSubHeader(AppTypes::CHLNG_NONE, zvui::PROXY_SETTINGS_HEADER_ICON.text(),
                    QStringLiteral("CONFIGURE PROXY TO ACCESS THE INTERNET"), true);
  QWidget* frame = mpWidgetManager->getWidget(WidgetManager::PROXY_SETTINGS_FRAME);
  // A plain rebuild is enough for Cancel: showSidePanelScreen has put the earlier state back by
  // the time the user can click, so this leads to the view he came from.
  ConnectIfDeclared(frame, SIGNAL(CancelClicked()), this, SLOT(respectAppState()));
  return frame;
}

QWidget* AppWidget::connectionProfilesView() {
  HideShowSubHeader(AppTypes::CHLNG_NONE, zvui::CONN_PROFILE_HEADER_ICON.text(),
                    QStringLiteral("CONNECTION PROFILE SETTINGS"), true);
  QWidget* frame = mpWidgetManager->getWidget(WidgetManager::CONNECTION_PROFILES_FRAME);
  // Aborting goes through the Home handler, which also moves the highlight back to Home and clears
  // the notification-frame flag.
  ConnectIfDeclared(frame, SIGNAL(ConnectionProfileSettingsAborted()), this, SLOT(on_btnHome_clicked()));
  ConnectIfDeclared(frame, SIGNAL(RequestProgressFrame()), this, SLOT(ShowProgressFrame()));
  ConnectIfDeclared(frame, SIGNAL(RequestProgressFrameHide()), this, SLOT(HideProgressFrame()));
  return frame;
}

QWidget* AppWidget::generalSettingsView() {
  HideShowSubHeader(AppTypes::CHLNG_NONE, zvui::SETTINGS_HEADER_ICON.text(), QStringLiteral("GENERAL SETTINGS"), true);
  return mpWidgetManager->getWidget(WidgetManager::SETTINGS_FRAME);
}

// Sets neither header nor side panel, so both stay as the previous view left them.
QWidget* AppWidget::registrationView() {
  return mpWidgetManager->getWidget(WidgetManager::REGISTRATION_WEB_VIEW);
}

// Home has no view of its own; it rebuilds the stored state. The same click gives the dashboard
// after a login, the challenge host during one and the start screen before it.
void AppWidget::on_btnHome_clicked() {
  HighLightSelectedButton(QStringLiteral("Home"));
  AppStateMgr::SetNotificationFrameActive(false);
  respectAppState();
}

// Stores the screen's state only while respectAppState runs. From the dashboard, a click on
// Settings stores APP_STATE_GENERAL_SETTINGS, builds that view and puts APP_STATE_DASHBOARD back,
// so Home finds the dashboard again. A view step that stores a state itself, as loggedInView does,
// must not be shown this way: its change would be overwritten.
void AppWidget::showSidePanelScreen(const char* name, AppState state) {
  HighLightSelectedButton(QLatin1String(name));
  const AppState stored = AppStateMgr::GetAppState();
  AppStateMgr::SetAppState(state);
  respectAppState();
  AppStateMgr::SetAppState(stored);
}

void AppWidget::on_btnServices_clicked() {
  showSidePanelScreen("Services", APP_STATE_SERVICES);
}

void AppWidget::on_btnProxySettings_clicked() {
  showSidePanelScreen("ProxySettings", APP_STATE_PROXY_SETTINGS);
}

void AppWidget::on_btnConnectionProfileSettings_clicked() {
  showSidePanelScreen("ConnectionProfile", APP_STATE_CONNECTION_PROFILES);
}

void AppWidget::on_btnSettings_clicked() {
  showSidePanelScreen("Settings", APP_STATE_GENERAL_SETTINGS);
}

void AppWidget::on_btnLogout_clicked() {
  const bool downloading = BrowserEngine::Downloading();
  QString question = downloading ? QStringLiteral("Download is in progress. Are you sure you want to logout?")
                                 : QStringLiteral("Are you sure you want to logout?");
  if (!MBox::ShowMessage(AppTypes::MBICON_QUESTION, question, 0)) {
    // The user chose to stay because of the running download, so the downloads are brought up for
    // him.
    if (downloading) BrowserEngine::ShowDownloads();
    return;
  }
  TSLOG_NOTIFY("Proceeding to logoff - clearing restoring system proxy and doing house keeping");
  ui->btnHome->setFocus();
  ShowProgressFrame();
  // Clean-up and closing the browser windows are started before LogOff is emitted, while the
  // session is still there.
  DoPreLogOutHouseKeeping();
  // Without an initialised SDK there is no session to end, and the progress frame is taken down at
  // once. Otherwise it stays up while the log-off runs.
  if (AppStateMgr::IsSdkInitialized()) {
    RemoveCurrentWidgetFromLayout();
    StopPoller();
    emit LogOff();
  } else {
    HideProgressFrame();
  }
}

void AppWidget::DoPreLogOutHouseKeeping() {
  ui->btnHome->setIcon(QIcon(zvui::HOME_NEW_ICON.text()));
  ui->btnHome->setToolTip(QStringLiteral("Home"));
  ui->btnHome->setText(QStringLiteral("Home"));
  CleanUp();
  BrowserEngine::CloseWindows();
}

// Only sends the request. Nothing here hides the progress frame again, so the code that handles
// the answer has to, also on failure.
void AppWidget::on_btnNotification_clicked() {
  ShowProgressFrame();
  emit GetNotifications(QString(), 0, 1, QString(), QString());
}

void AppWidget::on_btnTotp_clicked() {
  // Also true on a side-panel screen opened from the dashboard, since the stored state is put back
  // after that screen is built. The session user is known then and no choice is needed.
  if (AppStateMgr::GetAppState() == APP_STATE_DASHBOARD) {
    ShowProgressFrame();
    emit RequestTotpForUser(AppStateMgr::GetSessionUsername());
    return;
  }
  const std::vector<std::string> users = AppStateMgr::GetTotpUsernames();
  if (users.empty()) {
    TSLOG_WARN("No user is registered for time-based codes");
  } else if (users.size() == 1) {
    ShowProgressFrame();
    const QString user = QString::fromStdString(users.front());
    AppStateMgr::SetDisplayUserName(user);
    emit RequestTotpForUser(user);
  } else {
    // With two or more users the choice is posed as a challenge: for two names, options holds both
    // and no code is requested yet. The record is allocated here and handed to handleChallenge; it
    // is neither used nor deleted here afterwards.
    auto* choice = new QORAAuthResponse;
    choice->challengeType = AppTypes::CHLNG_TOTP_USER;
    choice->options = users;
    handleChallenge(choice);
  }
}

void AppWidget::InitializeSdk() {
  ConnectionProfileMgr* profiles = ConnectionProfileMgr::GetInstance();
  // The profile file named at start gave nothing: the user hears which file and why (once at
  // start, and again when he starts a login without any profile), on the connection-profile
  // screen where he can import one, instead of a login refused for want of a port.
  static bool fileProblemTold = false;
  // Example: with an unreadable file but two known profiles, the first call reports the problem
  // and returns, while the second goes on to the checks below. With an empty profile list each
  // call stops here.
  if (profiles && !profiles->ProfileFileProblem().isEmpty() &&
      (!fileProblemTold || profiles->GetProfileNameList().isEmpty())) {
    fileProblemTold = true;
    // The screen is switched first, so the message appears over the place where the user can act
    // on it.
    on_btnConnectionProfileSettings_clicked();
    QString problem = profiles->ProfileFileProblem();
    MBox::ShowMessage(AppTypes::MBICON_ERROR, problem, 0);
    return;
  }
  // Only a real choice stops the start: with two or more profiles and none selected the user must
  // pick one, while one profile or none goes on.
  if (AppStateMgr::GetCurrentProfileName().trimmed().isEmpty() && profiles &&
      profiles->GetProfileNameList().size() > 1) {
    on_btnConnectionProfileSettings_clicked();
    QString warning = zvui::SELECT_CONNECTION_PROFILE.text();
    MBox::ShowMessage(AppTypes::MBICON_WARN, warning, 0);
    return;
  }
  if (AppStateMgr::IsSdkInitialized()) {
    TSLOG_NOTIFY("SDK already initialized");
    return;
  }
  ShowProgressFrame();
  emit Initialize();
}

void AppWidget::closeEvent(QCloseEvent* event) {
  // Qt must not close the window by itself. The decision is passed on through
  // WidgetCloseRequested, and without that signal the window stays open.
  event->ignore();
  // The question box below runs its own event loop, in which this window may be destroyed. The
  // guarded pointer then becomes null, and the function returns before it touches a member.
  QPointer<AppWidget> self(this);
  raise();
  activateWindow();
  showNormal();
  // The busy flag is down only for the call that hides the progress frame, then put back, so that
  // a "no" to the question can still tell whether the frame has to return.
  const bool busy = AppStateMgr::WasAppBusy();
  AppStateMgr::SetAppBusyState(false);
  HideProgressFrame();
  AppStateMgr::SetAppBusyState(busy);
  if (!AppStateMgr::IsSdkInitialized()) {
    emit WidgetCloseRequested();
    return;
  }
  const bool dashboard = AppStateMgr::GetAppState() == APP_STATE_DASHBOARD;
  // Downloads count only in the dashboard; in other states the plain exit question is asked and no
  // downloads are brought up after a "no".
  const bool downloading = dashboard && BrowserEngine::Downloading();
  QString question;
  if (downloading) {
    question = QStringLiteral(
        "This will log you off, cancel all your active downloads and exit the application. Do you want to proceed?");
  } else if (dashboard) {
    question = QStringLiteral("This will log you off and exit the application. Do you want to proceed?");
  } else {
    question = QStringLiteral("Are you sure you want to exit the application?");
  }
  const bool yes = MBox::ShowMessageEx(AppTypes::MBICON_QUESTION, question, 0);
  if (!self) return;
  if (yes) {
    BrowserEngine::CloseDownloads();
    emit HideCompleter();
    emit WidgetCloseRequested();
    return;
  }
  // The flag is read again here instead of using the earlier copy, so work that finished while the
  // question was open does not bring the progress frame back.
  if (AppStateMgr::WasAppBusy()) ShowProgressFrame();
  if (downloading) BrowserEngine::ShowDownloads();
}

void AppWidget::keyPressEvent(QKeyEvent* event) {
  // When a focused button leaves Enter unhandled, Qt passes the key on to its parent widgets and
  // it arrives here, where it does what a click would do. Other keys are dropped.
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return;
  event->accept();
  // Three independent groups, each acting on its first focused button.
  if (ui->btnAboutUs->hasFocus()) {
    on_btnAboutUs_clicked();
  } else if (ui->btnConnectionProfileSettings->hasFocus()) {
    on_btnConnectionProfileSettings_clicked();
  }
  // The log-out handler moves the focus to btnHome. Because Home is tested earlier in the same
  // chain, that key press does not go on to trigger Home as well.
  if (ui->btnHome->hasFocus()) {
    on_btnHome_clicked();
  } else if (ui->btnLogout->hasFocus()) {
    on_btnLogout_clicked();
  }
  if (ui->btnProxySettings->hasFocus()) {
    on_btnProxySettings_clicked();
  } else if (ui->btnServices->hasFocus()) {
    on_btnServices_clicked();
  } else if (ui->btnSettings->hasFocus()) {
    on_btnSettings_clicked();
  } else if (ui->btnNotification->hasFocus()) {
    on_btnNotification_clicked();
  } else if (ui->btnTotp->hasFocus()) {
    on_btnTotp_clicked();
  }
}

void AppWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The progress frame lies over the whole window and is sized by hand, so it must follow each
  // change of size while it exists.
  if (mpProgressFrame) mpProgressFrame->resize(size());
}

bool AppWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched == this) {
    // The completer's list is a window of its own and would stay behind when this one moves or is
    // minimised. A WindowStateChange event comes after the change, so windowState() already gives
    // the new state. The event is only observed and goes on to its normal handling.
    if (event->type() == QEvent::Move) {
      emit HideCompleter();
    } else if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
      emit HideCompleter();
    }
  }
  return QWidget::eventFilter(watched, event);
}

void AppWidget::on_btnAboutUs_clicked() {
  AboutUs about(this);
  // exec returns when the box is closed, so the dialog can live on the stack.
  about.exec();
}
