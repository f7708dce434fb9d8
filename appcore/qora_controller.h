// The only object of the application that talks to the SDK. Requests arrive as queued signals
// and run on the SDK worker thread to which the controller is moved, one at a time in the order
// they were emitted; each becomes one SDK call, and a call that fails at once is reported
// through the same signal as the SDK's later result. The SDK's callbacks (its runtime thread)
// copy what they need out of the SDK's records, write the login facts into the state store and
// emit signals that reach the GUI thread queued. A few methods are called directly from the GUI
// thread; they reach the SDK only while its core runs.
//
// Records handed over with a signal belong to the receiver, which releases them; an answer
// record (QORAAuthResponse_s) the SDK accepted is released here, a refused one comes back.
#pragma once

#include "appcore/core_run_gate.h"
#include "appcore/qora_meta_types.h"
#include "appcore/sdk_result_records.h"
#include "sdk/qora_callbacks.h"

#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class QORA;

class QoraController : public QObject, public virtual QORACallbacks, public virtual QORACallbacksEx {
  Q_OBJECT

 public:
  explicit QoraController(QObject* parent = nullptr);
  // Destroys the SDK's object first (it waits for callbacks still running on other threads).
  ~QoraController() override;

  // ---- direct calls (GUI thread); while the core does not run they answer identifier 1
  // (empty texts) without reaching the SDK.
  QString QoraGetDeviceUuid();
  int QoraServiceStartStop(QString& pSvc, bool bState);
  int QoraGetServiceByName(QString& qServiceName, QORAService_s& rService);
  QString QoraGetSSNId();
  // The session's services: a new list the caller owns, or null (no core, an error, none).
  std::unique_ptr<std::vector<QORAService_s>> QoraGetAllServices();
  // No SDK object needed; any thread.
  static QString QoraGetSdkVersion();
  static QORAErrorID GetErrorInfo(int nErrorCode);
  static QString GetErrorString(QORAErrorID eError);

  // Refreshes the users registered for time-based codes in the state store (kept when the SDK
  // lists none). Called from the callbacks, on their thread.
  void QoraFetchRegisteredUsers();

  // The context every SDK status record carries back: one object for the whole program.
  static void* AppContext();

 signals:
  void SDKInitialized(QORAChallengeResponse response);
  void UserLoggedIn(QORAChallengeResponse response);
  void UserLoggedOffEx(QORAChallengeResponse response, QORAError error);
  void InitializeFailed(QORAError error);
  void handleChallenge(QORAAuthResponse* response);
  void handleBlockedUser(QORAAuthResponse* response);
  void Terminated(QoraStatus* status);
  void UserLoggedOff(QoraStatus* status);
  void ConfigReceived(QoraStatus* status);
  void UpdateResponse(QString UserId, QString CredentialType, QORARequestStatus Status, QORAError err);
  void SessionTimedout();
  void RegisteredDeviceDetailsRcvd(QoraStatus* status);
  void DeviceDetailsUpdated(QoraStatus* status);
  void GetIwaCreds(QString qszUrl);
  void PrintSdkLogs(QORALoggingLevel eLevel, QString qszLogData);
  void NotificationHistoryReceived(QoraNotfDetails* details);
  void NotificationsReceived(QoraNotfDetails* details);
  void NotificationUpdated(QoraNotfDetails* details);
  void ShowAppWidget();
  void CredsForUpdate(QString UserID, QVector<QString> Credentials);
  void ForgotLoginIdStatus(QORARequestStatus status, QORAError error);
  void LoginIdUpdateStatus(QORARequestStatus status, QORAError error);
  void FallbackToNewDeviceActivationFlowStatus(QORAError error);
  void NotificationPollReceived(QoraNotfDetails* details);
  void SessionTimeOutWithError(QORARequestStatus status, QORAError error);
  void NewJWTTokenReceived(QString qszJWTJson, QORARequestStatus status, QORAError err);
  // The tray notice of an ended session. The icon travels as its resource path: this half of
  // the program has no GUI types; the application controller makes the icon.
  void showSysTrayMessage(QString title, QString msg, QString iconPath, int msecs);
  void closeModalDialog();
  void TOTPGenerated(QString qszUsername, QString qszTotp, int nTotpExpiryInSec, QORAError err);
  void TotpRegistrationStatusReceived(QORAError error);
  void OnSDKErrorReceived(QORAError err, QString qszMessage);

 public slots:
  void QoraInitialize();
  void QoraTerminate();
  void QoraResetSDKAuthState();
  void QoraGetConfig(QString qConfigName);
  void QoraGetAllChallenges();
  void QoraLogOff();
  void QoraHandleAuthResponse(QORAAuthResponse* response);
  void QoraGetRegisteredDeviceDetails();
  void UpdateDeviceDetails(QORADeviceDetails* pDevice);
  void QoraGetNotifications(QString qszEnterpriseID, int nNumRecords, int nStartRecord, QString qszStartDate,
                            QString qszEndDate);
  void QoraGetNotificationsEx(QString qszEnterpriseID, int nNumRecords, int nStartRecord, QString qszStartDate,
                              QString qszEndDate);
  void QoraGetNotificationHistory(int nRecordCount, QString qszEnterpriseID, int nStartRecord, QString qszStartDate,
                                  QString qszEndDate, QString qszStatus, QString qszAction, QString qszKeyword,
                                  QString qszDevUUID);
  void UpdateNotification(QString qszNotificaionID, QString qszActionPerformed);
  void QoraRequestNewJWTToken(QString qszReason);
  void QoraHandleInitiateUpdateSequence(QString aCredentialName);
  void QoraAddLoginId(QString qszLoginID);
  void QoraForgotLoginId(QString qszSearchCriteriaKey, QString qszSearchCriteriaValue);
  void QoraFallbackToNewDeviceActivationFlow();
  void QoraForgotPassword();
  void QoraForgotPasswordByUserID(QString qszUserID);
  void QoraResendActivationCode();
  void QoraResetBlockedUserAccount();
  void QoraGenerateTotp(QString qszUserID);
  void ProvideIwaCreds(bool bStatus, QString qszUser, QString qszPass, QString qszUrl);

 public:
  // ---- callbacks of both interfaces (one implementation where both declare an operation)
  int onInitializeCompleted(QORAStatusInit_s status) override;
  int onTerminate(QORAStatusTerminate_s status) override;
  int onPauseRuntime(QORAStatusPause_s status) override;
  int onResumeRuntime(QORAStatusResume_s status) override;
  int onConfigReceived(QORAStatusGetConfig_s status) override;
  int onCheckChallengeResponseStatus(QORAStatusCheckChallengesResponse_s status) override;
  int onGetAllChallengeStatus(QORAStatusGetAllChallenges_s status) override;
  int onUpdateChallengeStatus(QORAStatusUpdateChallenges_s status) override;
  int onLogOff(QORAStatusLogOff_s status) override;
  int onGetPostLoginChallenges(QORAStatusGetPostLoginChallenges_s status) override;
  int onGetRegistredDeviceDetails(QORAStatusGetRegisteredDeviceDetails_s status) override;
  int onUpdateDeviceDetails(QORAStatusUpdateDeviceDetails_s status) override;
  QORAIWACreds_s getCredentials(std::string url) override;
  int onGetNotifications(QORAStatusGetNotifications_s status) override;
  int onUpdateNotification(QORAStatusUpdateNotification status) override;
  int onGetNotificationHistory(QORAStatusGetNotificationHistory_s status) override;
  void onSessionTimeout(void* appContext) override;
  void onSdkLogPrintRequest(void* appContext, QORALoggingLevel level, std::string line) override;
  void onInitializeError(QORAError_s error) override;
  void onInitializeProgress(QORAError_s error) override;
  void onInitialized(QORAChallengeResponse_s response) override;
  void getUser(std::vector<std::string> users, std::string text, QORAChallengeResponse_s response,
               QORAError_s error) override;
  void onTOTPRegistrationStatus(QORAError_s error) override;
  void onTOTPGenerated(std::string userName, std::string code, int validitySeconds, QORAError_s error) override;
  void hideLoader() override;
  void showLoader() override;
  void onUserLoggedOff(QORAChallengeResponse_s response, QORAError_s error) override;
  void getActivationCode(std::string userId, std::string verificationKey, int attemptsLeft,
                         QORAChallengeResponse_s response, QORAError_s error) override;
  void activateUserOptions(std::string userId, std::vector<std::string> options,
                           std::vector<QORAChallengeInfo_s> details) override;
  void getPassword(std::string userId, QORAChallengeOpMode opMode, int attemptsLeft, QORAChallengeResponse_s response,
                   QORAError_s error) override;
  void getDeviceName(std::string userId, std::string deviceName, QORAChallengeResponse_s response,
                     QORAError_s error) override;
  void activateNewDeviceOptions(std::string userId, std::vector<std::string> options,
                                std::vector<QORAChallengeInfo_s> details) override;
  void onUserLoggedIn(std::string userId, QORAChallengeResponse_s response, QORAError_s error) override;
  void getTOTPPassword(std::string userId, QORAChallengeOpMode opMode, int attemptsLeft,
                       QORAChallengeResponse_s response, QORAError_s error) override;
  void credsAvailableForUpdate(std::string userId, std::vector<std::string> credentials) override;
  void UpdateCredentialResponse(std::string userId, std::string credentialType, QORARequestStatus_s status,
                                QORAError_s error) override;
  void onLoginIdUpdateStatus(QORARequestStatus_s status, QORAError_s error) override;
  void onGetLoginID() override;
  void onHandleCustomChallenge(std::string userId, std::string challengeJson, QORARequestStatus_s status,
                               QORAError_s error) override;
  void onForgotLoginIdStatus(QORARequestStatus_s status, QORAError_s error) override;
  void selectSecretQuestionAnswer(std::string userId, QORAChallengeOpMode opMode,
                                  std::vector<std::vector<std::string>> questions, int countToAnswer,
                                  QORAChallengeResponse_s response, QORAError_s error) override;
  void getSecretAnswer(std::string userId, QORAChallengeOpMode opMode, int attemptsLeft, QORAChlngResp_s pair,
                       QORAChallengeResponse_s response, QORAError_s error) override;
  void getUserBiometric(std::string userId, QORAChallengeOpMode opMode, int attemptsLeft,
                        QORAChallengeResponse_s response, QORAError_s error) override;
  std::string getApplicationSpecificValues(QORAApplicationValueType type) override;
  void onSessionTerminated(QORARequestStatus_s status, QORAError_s error) override;
  void onNewJWTTokenReceived(std::string tokenJson, QORARequestStatus_s status, QORAError_s error) override;
  void onUserEnrollmentResponseReceived(std::string response, QORARequestStatus_s status,
                                        QORAError_s error) override;
  void onResetUserResponseReceived(std::string response, QORARequestStatus_s status, QORAError_s error) override;
  void getEmailAccessCode(std::string userId, std::string verificationKey, int attemptsLeft,
                          QORAChallengeResponse_s response, QORAError_s error) override;
  void getSMSAccessCode(std::string userId, std::string verificationKey, int attemptsLeft,
                        QORAChallengeResponse_s response, QORAError_s error) override;

 private:
  // Closes the core-run gate: the end callbacks, a failed start and termination call it.
  void coreEnded();
  // A new answer record of a challenge callback with the common fields filled.
  static QORAAuthResponse_s* newChallengeRecord(AppTypes::Challenge kind, const std::string& userId,
                                                const QORAChallengeResponse_s& response, const QORAError_s& error);
  void emitCodeChallenge(AppTypes::Challenge kind, const std::string& userId, const std::string& verificationKey,
                         int attemptsLeft, const QORAChallengeResponse_s& response, const QORAError_s& error);
  void emitCredentialChallenge(AppTypes::Challenge kind, const std::string& userId, QORAChallengeOpMode opMode,
                               int attemptsLeft, const QORAChallengeResponse_s& response, const QORAError_s& error);

  QORA* qoraLegacy = nullptr;  // the application never starts the older interface; stays null
  QReadWriteLock iwaLock;      // guards pendingIwaUrls
  std::vector<std::string> pendingIwaUrls;
  CoreRunGate coreGate;
  // Counts the time-based-code callbacks (a new password prompt, a generated code or its
  // failure). The SDK raises them on the caller's thread before its unlock call returns, so an
  // unlock that failed can tell whether the SDK has already said what comes next.
  std::atomic<unsigned> totpFollowUps{0};
};
