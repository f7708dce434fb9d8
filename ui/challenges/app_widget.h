// The main window: one fixed-size top-level window with a header (application image, welcome
// line, time-based code, notifications, log-out), a side panel of navigation buttons and a main
// frame with a sub-header above a content area that shows exactly one screen at a time. Which
// screen follows the application state (the view switch), the challenge the SDK raises (the
// dispatch) and the login-id flow. Screens come from the frame cache, which owns them.
#pragma once

#include "appcore/app_types.h"
#include "appcore/sdk_result_records.h"
#include "sdk/qora_records.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

class ExternalAppHandler;
class ProgressFrame;
class QFrame;
class QThread;
class QTimer;
class WidgetManager;
// used by the dashboard views
class ControlPanelFrame;
struct WebViewSpecs;

namespace Ui {
class AppWidget;
}

class AppWidget : public QWidget {
  Q_OBJECT

 public:
  explicit AppWidget(QWidget* parent = nullptr);
  ~AppWidget() override;

  // Icons, button texts and tool tips of the header and side panel.
  void updateAppWidgetIcons();
  // The sub-header for a challenge kind (27: the given icon and title); show false hides it.
  void HideShowSubHeader(AppTypes::Challenge kind, QString iconPath, QString title, bool show);
  void StopPoller();
  void CleanUp();

  // The dashboard frame wired for the mode and rendered when data is not empty.
  QWidget* GetControlPanel(AppTypes::ControlPanel_Mode mode, QString data);
  // Builds the dashboard's frame ahead, hidden, while a login's last requests are in flight.
  void PrepareDashboard();
  void HighLightSelectedButton(QString name);
  void SetNotificationBellIcon(bool pending);
  void RemoveCurrentWidgetFromLayout();
  void AddWidgetToLayout(QWidget* widget);

  int currentChallengeKind() const { return mnCurrentChallenge; }
  QWidget* currentContentWidget() const { return mpCurrentWidget; }
  WidgetManager* frameCache() const { return mpWidgetManager; }
  ProgressFrame* busyOverlay() const { return mpProgressFrame; }

 public slots:
  // Rebuilds the view for the stored application state and shows the window.
  void respectAppState();
  // The busy overlay over the whole window; both also set the state store's busy flag.
  void ShowProgressFrame();
  void HideProgressFrame();
  // Shows the window normally and brings it to the front.
  void BringToTop();
  // A challenge the SDK raised: chooses, fills and places its screen and reports its status.
  void handleChallenge(QORAAuthResponse* authResponse);
  // Submits an answered record to the SDK controller.
  void handleAuthResponse(QORAAuthResponse* AuthResponse);
  // The login-id screen: 0 set during a challenge, 1 add from the dashboard, 2 recover.
  void ShowLoginIDFrame(int nOpmode);
  // A resend or forgot-password request that failed at once: the busy overlay goes and the
  // hosted screen is filled again from the record it holds, so the user can go on.
  void RestoreHostedChallenge();
  // The gateway blocked the user: the hosted screen's attempts line says none are left instead
  // of the count from before the last answer.
  void ShowAttemptsExhausted();
  // The credential-update flow of the dashboard (the record of an update challenge).
  void handleUpdateChallenge(QORAAuthResponse* response);

  // Closes what belongs to the logged-in user before the log-off result is shown.
  void DoPreLogOutHouseKeeping();

  void InitializeSdk();
  void on_btnHome_clicked();
  void on_btnServices_clicked();
  void on_btnProxySettings_clicked();
  void on_btnConnectionProfileSettings_clicked();
  void on_btnSettings_clicked();
  void on_btnAboutUs_clicked();
  void on_btnLogout_clicked();
  void on_btnNotification_clicked();
  void on_btnTotp_clicked();

  // ---- credential updates from the dashboard and time-based codes (app_widget_updates.cpp)
  // Asks the SDK to start updating the password (4) or the secret question (1) when the
  // gateway listed it as updatable; other kinds do nothing.
  void ShowUpdateFrame(int nChlngType);
  // "btnTotp" shown and enabled while time-based codes are offered, else hidden and disabled.
  void ShowHideTotpButton();
  // A generated code in the dashboard's view page, or the SDK's error and the dashboard home.
  void ShowTOTPFrame(QString qszUserID, QString qszTotp, int nTotpExpiryInSec, QORAError_s err);

 signals:
  void Initialize();
  void WidgetCloseRequested();
  void RequestChallengeCancel();
  void RequestSwitchUser();
  void LogOff();
  void RequestToggleService(QFrame* rSenderObj, QString pSvc, bool bState);
  void OnServiceToggleResponse(QFrame* rSenderObj, int nResponse);
  void GetRegisteredDeviceDetails();
  void UpdateDeviceDetails(QORADeviceDetails* pDevice);
  void GetAllChallenges();
  void GetNotificationHistory(int nRecordCount, QString qszEnterpriseID, int nStartRecord, QString qszStartDate,
                              QString qszEndDate, QString qszStatus, QString qszAction, QString qszKeyword,
                              QString qszDevUUID);
  void GetNotifications(QString qszEnterpriseID, int nNumRecords, int nStartRecord, QString qszStartDate,
                        QString qszEndDate);
  void PollForNotifications(QString qszEnterpriseID, int nNumRecords, int nStartRecord, QString qszStartDate,
                            QString qszEndDate);
  void UpdateNotification(QString qszNotificationID, QString qszResponse);
  void SubmitAuthResponse(QORAAuthResponse* response);
  void InitiateUpdateSequence(QString CredentialName);
  void AddLoginId(QString LoginId);
  void ForgotLoginId(QString qszSearchCriteriaKey, QString qszSearchCriteriaValue);
  void InitiateActivateDeviceFallbackOption();
  void ForgotPassword();
  void ForgotPasswordByUserID(QString UserID);
  void ResendActivationCode();
  void RequestNewJWTToken(QString qszRefreshReason);
  void HideCompleter();
  void ResetDeviceMgmtFrameOnError();
  void onOpenExternalApp(QString aExeName, QString aExePath, QString aExeArgs);
  void SetExtAppPathonUserRequest(QString qszAppPath, QString qszExeName, QString qszExeArgs);
  void RequestTotpForUser(QString qszUserId);
  void AppWidgetForgotPasswsordByUserID(QString qszUserId);


  // ---- dashboard views: notifications, devices, access codes, external applications, browser
  // windows, quick apps, the registration page and the notification poller
 public:
  // The options text of a browser request ("name=...;mode=...;engine=...;
  // enablejsbridge=...") applied to a request that already holds the defaults.
  static void ApplyBrowserSpecs(const QString& specs, WebViewSpecs& request);
  // The address of the registration page for the view (register, recover, or neither).
  static QString RegistrationAddress(AppTypes::QuickAppView view);
  // The poll timer while it runs (null otherwise) and the launcher's thread (null until the
  // first launch request and again after log-off).
  QTimer* notificationPollTimer() const { return mpPollTimer; }
  QThread* launcherThread() const { return mpExtAppThread; }

 public slots:
  void ShowNotificationsFrame(AppTypes::NotfViewState eState, void* vpNotfData, int nNotfCount);
  void ShowNotificationHistoryFilters();
  void HandleNotificationUpdate(QString qszNotfUUID, QString qszAction, int AuthLevel);
  void Notification_StepUpAuth_Cancelled();
  void ResetNotificationIcon();
  void StartNotificationPoller();
  void PollNotifications();
  void ShowDeviceMgmtFrame(std::vector<QORADeviceDetails>* pDevices, int nStatusCode, QString qszStatusMsg,
                           QString qszDevMgmtCoolingPeriodTS);
  void FetchDeviceDetails();
  void DisplayGenerateAccessCodeFrame();
  void HandleOpenExternalApp(QString aPath, QString aExe, QString aArgs);
  void CaptureLogErrorAndAppError(QString qszExeName, QString qszErrMsg, QString qszAppPath,
                                  QString qszAppPathFromConfig, QString qszExeArgs, bool bIsLogError);
  void HandleBrowserRequest(QString qszUrl, QString qszSpecs);
  void HandleQuickAppRequest(QString qszUrl);
  void RegisterNewUser(AppTypes::QuickAppView view);
  void OnUserRegistrationClosed();

 private:
  // The dashboard frame with its view page emptied, or null.
  ControlPanelFrame* emptiedDashboard();
  // The web-page dashboard's bridge object, made when missing and wired to this window.
  void wireDashboardBridge();
  // ---- end of the dashboard views

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // The window never closes itself: before the SDK is initialised a close is a request to end
  // the application; after it the user confirms first.
  void closeEvent(QCloseEvent* event) override;

 private:
  Q_DISABLE_COPY(AppWidget)

  // ---- the view switch (app_widget_views.cpp): one view step per application state, each
  // setting the header and side panel and returning the frame for the content area (or null)
  struct StateView {
    AppState state;
    QWidget* (AppWidget::*build)();
    bool homeActive;  // Home is the side panel's active button in this view
  };
  static const StateView kStateViews[];
  void takeOutFirstContent();
  void showApplicationWelcome();
  // "Welcome" with the display name, or with sessionUser when there is no display name.
  void showUserWelcome(const QString& sessionUser);
  void homeButtonReadsHome();
  QWidget* startView();
  QWidget* challengeView();
  QWidget* loggedInView();
  QWidget* firstDashboardFrame(bool servicesOn);
  void showPasswordExpiryNotice();
  QWidget* dashboardView();
  QWidget* servicesView();
  QWidget* challengeCancelledView();
  QWidget* loggedOffView();
  QWidget* proxySettingsView();
  QWidget* connectionProfilesView();
  QWidget* generalSettingsView();
  QWidget* registrationView();

  // ---- the challenge dispatch (app_widget_dispatch.cpp): a row per challenge kind names the
  // screen, the host mode and the step that prepares the screen or answers without one
  struct Dispatch;
  struct ChallengeScreen {
    int kind;
    int screenId;  // -1: no screen
    int hostMode;  // -1: chosen by the prepare step
    void (AppWidget::*prepare)(QORAAuthResponse* response, Dispatch& dispatch);
  };
  static const ChallengeScreen kChallengeScreens[];
  void greetChallengeUser(const QORAAuthResponse& response);
  bool hostChosenScreen(QORAAuthResponse* response, Dispatch& dispatch);
  void prepareCheckUser(QORAAuthResponse* response, Dispatch& dispatch);
  void prepareSecretQuestion(QORAAuthResponse* response, Dispatch& dispatch);
  void prepareActivationCode(QORAAuthResponse* response, Dispatch& dispatch);
  void prepareAccessCode(QORAAuthResponse* response, Dispatch& dispatch);
  void preparePassword(QORAAuthResponse* response, Dispatch& dispatch);
  void prepareVerifyAuth(QORAAuthResponse* response, Dispatch& dispatch);
  void prepareCustom(QORAAuthResponse* response, Dispatch& dispatch);
  void prepareLoginId(QORAAuthResponse* response, Dispatch& dispatch);
  void prepareForgotLoginId(const QORAAuthResponse_s& response);
  void hostChallenge(QWidget* screen, int hostMode, QORAAuthResponse* response, QString& autoAnswer);
  void reportChallenge(QORAAuthResponse* response, int mode, bool switchUser, const QString& autoAnswer);
  void placeHost(QWidget* host);
  // The record the window holds for its hosted screen; a new record replaces (and frees) it
  // unless it went to the SDK controller, which owns it from then on.
  void holdRecord(QORAAuthResponse* response);
  // The end of a record's dispatch: frees it unless the screen holds it, the controller took it,
  // or an outer dispatch of the same record is still under way.
  void endDispatch(QORAAuthResponse* response);
  QWidget* servicesFrame();
  void showSidePanelScreen(const char* name, AppState state);

  Ui::AppWidget* ui;
  WidgetManager* mpWidgetManager = nullptr;
  ProgressFrame* mpProgressFrame = nullptr;
  QWidget* mpCurrentWidget = nullptr;
  QTimer* mpPollTimer = nullptr;
  // Before any challenge the sub-header of the challenge layout shows nothing (kind 27).
  int mnCurrentChallenge = AppTypes::CHLNG_NONE;
  QThread* mpExtAppThread = nullptr;
  ExternalAppHandler* mpExtAppHandler = nullptr;

  QORAAuthResponse* mpHeldRecord = nullptr;
  bool mbHeldRecordSubmitted = false;
  // The records whose dispatch is under way. A box the dispatch shows runs an event loop, and a
  // record handled in it must not free one an outer dispatch still reads.
  QList<QORAAuthResponse*> mDispatching;
  // Those of them that went to the SDK controller while they were being dispatched.
  QList<QORAAuthResponse*> mSubmittedInDispatch;
};
