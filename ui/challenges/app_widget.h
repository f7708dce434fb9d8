// The application's one top-level window. It asks for things by emitting signals, which the
// application controller wires to the SDK controller and to itself; results come back to its
// slots. This holds the window's signals and the slots the wiring connects; its form, views and
// screens are built on top of it.
#pragma once

#include "app/core/sdk_result_records.h"

#include <QString>
#include <QWidget>

class QFrame;

class AppWidget : public QWidget {
  Q_OBJECT

 public:
  explicit AppWidget(QWidget* parent = nullptr);
  ~AppWidget() override;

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

 public slots:
  // A challenge the SDK raised; the window owns the record from here on.
  void handleChallenge(QORAAuthResponse* response);
  // Shows the window in front of the others.
  void BringToTop();
};
