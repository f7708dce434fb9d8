// The main window: one fixed-size top-level window with a header, a side panel and a content
// area that shows one screen at a time, chosen by the application state. This first form has
// the window's signals, the view switch, the busy state and the close handling; its screens
// arrive with the challenge dispatch.
#pragma once

#include "app/core/sdk_result_records.h"
#include "sdk/qora_records.h"

#include <QString>
#include <QWidget>

class QFrame;
class QLabel;

class AppWidget : public QWidget {
  Q_OBJECT

 public:
  explicit AppWidget(QWidget* parent = nullptr);
  ~AppWidget() override;

 public slots:
  // Rebuilds the view for the stored application state and shows the window.
  void respectAppState();
  // The busy overlay over the whole window; both also set the state store's busy flag.
  void ShowProgressFrame();
  void HideProgressFrame();
  // Shows the window normally and brings it to the front.
  void BringToTop();
  // A challenge the SDK raised; the window owns the record from here on.
  void handleChallenge(QORAAuthResponse* response);
  // Closes what belongs to the logged-in user before the log-off result is shown.
  void DoPreLogOutHouseKeeping();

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

 protected:
  // The window never closes itself: before the SDK is initialised a close is a request to end
  // the application; after it the user confirms first.
  void closeEvent(QCloseEvent* event) override;

 private:
  QLabel* welcome_;
  QLabel* content_;
};
