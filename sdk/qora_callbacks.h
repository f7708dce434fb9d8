// The two callback interfaces the application implements. QORACallbacks goes with the older
// interface class, QORACallbacksEx with QORAEx. The order of the operations is part of the
// interface. Every record argument is a copy the bridge made for this call; the application may
// keep it. The operations run on the core's network-runtime thread (or on the thread inside an
// interface call during initialisation), never on the application's user-interface thread.
//
// Both interfaces have a virtual destructor, so an application object may be deleted through
// either base.
#pragma once

#include "sdk/qora_records.h"
#include "sdk/qora_status_records.h"

#include <string>
#include <vector>

class QORACallbacks {
 public:
  virtual ~QORACallbacks() = default;

  virtual int onInitializeCompleted(QORAStatusInit_s status) = 0;
  virtual int onTerminate(QORAStatusTerminate_s) { return 0; }
  virtual int onPauseRuntime(QORAStatusPause_s) { return 0; }
  virtual int onResumeRuntime(QORAStatusResume_s) { return 0; }
  virtual int onConfigReceived(QORAStatusGetConfig_s) { return 0; }
  virtual int onCheckChallengeResponseStatus(QORAStatusCheckChallengesResponse_s) { return 0; }
  virtual int onGetAllChallengeStatus(QORAStatusGetAllChallenges_s) { return 0; }
  virtual int onUpdateChallengeStatus(QORAStatusUpdateChallenges_s) { return 0; }
  virtual int onLogOff(QORAStatusLogOff_s) { return 0; }
  virtual int onGetPostLoginChallenges(QORAStatusGetPostLoginChallenges_s) { return 0; }
  virtual int onGetRegistredDeviceDetails(QORAStatusGetRegisteredDeviceDetails_s) { return 0; }
  virtual int onUpdateDeviceDetails(QORAStatusUpdateDeviceDetails_s) { return 0; }
  virtual QORAIWACreds_s getCredentials(std::string /*url*/) { return QORAIWACreds_s{}; }
  virtual int onGetNotifications(QORAStatusGetNotifications_s) { return 0; }
  virtual int onUpdateNotification(QORAStatusUpdateNotification) { return 0; }
  virtual int onGetNotificationHistory(QORAStatusGetNotificationHistory_s) { return 0; }
  virtual void onSessionTimeout(void* /*appContext*/) {}
  virtual void onSdkLogPrintRequest(void* /*appContext*/, QORALoggingLevel /*level*/, std::string /*text*/) {}
  virtual std::string getApplicationSpecificValues(QORAApplicationValueType /*type*/) { return std::string(); }
};

class QORACallbacksEx {
 public:
  virtual ~QORACallbacksEx() = default;

  virtual void onInitializeError(QORAError_s) {}
  virtual void onInitializeProgress(QORAError_s) {}
  virtual void onInitialized(QORAChallengeResponse_s) {}
  virtual void getUser(std::vector<std::string> /*users*/, std::string /*lastLoggedInUserID*/,
                       QORAChallengeResponse_s, QORAError_s) {}
  virtual void getActivationCode(std::string /*userID*/, std::string /*prompt*/, int /*attemptsLeft*/,
                                 QORAChallengeResponse_s, QORAError_s) {}
  virtual void activateUserOptions(std::string /*userID*/, std::vector<std::string> /*optionNames*/,
                                   std::vector<QORAChallengeInfo_s> /*optionDetails*/) {}
  virtual void getPassword(std::string /*userID*/, QORAChallengeOpMode, int /*attemptsLeft*/,
                           QORAChallengeResponse_s, QORAError_s) {}
  virtual void getDeviceName(std::string /*userID*/, std::string /*proposedName*/, QORAChallengeResponse_s,
                             QORAError_s) {}
  virtual void activateNewDeviceOptions(std::string /*userID*/, std::vector<std::string> /*optionNames*/,
                                        std::vector<QORAChallengeInfo_s> /*optionDetails*/) {}
  virtual void onUserLoggedIn(std::string /*userID*/, QORAChallengeResponse_s, QORAError_s) {}
  virtual void onUserLoggedOff(QORAChallengeResponse_s, QORAError_s) {}
  virtual void onTOTPRegistrationStatus(QORAError_s) {}
  virtual void onTOTPGenerated(std::string /*userID*/, std::string /*code*/, int /*secondsLeft*/, QORAError_s) {}
  virtual void getTOTPPassword(std::string /*userID*/, QORAChallengeOpMode, int /*attemptsLeft*/,
                               QORAChallengeResponse_s, QORAError_s) {}
  virtual void credsAvailableForUpdate(std::string /*userID*/, std::vector<std::string> /*credentialNames*/) {}
  virtual void onGetLoginID() {}
  virtual void selectSecretQuestionAnswer(std::string /*userID*/, QORAChallengeOpMode,
                                          std::vector<std::vector<std::string>> /*questionGroups*/,
                                          int /*countToAnswer*/, QORAChallengeResponse_s, QORAError_s) {}
  virtual void getSecretAnswer(std::string /*userID*/, QORAChallengeOpMode, int /*attemptsLeft*/, QORAChlngResp_s,
                               QORAChallengeResponse_s, QORAError_s) {}
  virtual void onHandleCustomChallenge(std::string /*userID*/, std::string /*challengeJson*/, QORARequestStatus_s,
                                       QORAError_s) {}
  virtual void getUserBiometric(std::string /*userID*/, QORAChallengeOpMode, int /*attemptsLeft*/,
                                QORAChallengeResponse_s, QORAError_s) {}
  virtual void hideLoader() {}
  virtual void showLoader() {}
  virtual int onTerminate(QORAStatusTerminate_s) { return 0; }
  virtual int onConfigReceived(QORAStatusGetConfig_s) { return 0; }
  virtual void UpdateCredentialResponse(std::string /*userID*/, std::string /*credentialType*/, QORARequestStatus_s,
                                        QORAError_s) {}
  virtual int onGetPostLoginChallenges(QORAStatusGetPostLoginChallenges_s) { return 0; }
  virtual int onGetRegistredDeviceDetails(QORAStatusGetRegisteredDeviceDetails_s) { return 0; }
  virtual int onUpdateDeviceDetails(QORAStatusUpdateDeviceDetails_s) { return 0; }
  virtual QORAIWACreds_s getCredentials(std::string /*url*/) { return QORAIWACreds_s{}; }
  virtual int onGetNotifications(QORAStatusGetNotifications_s) { return 0; }
  virtual int onUpdateNotification(QORAStatusUpdateNotification) { return 0; }
  virtual int onGetNotificationHistory(QORAStatusGetNotificationHistory_s) { return 0; }
  virtual void onSessionTimeout(void* /*appContext*/) {}
  virtual void onSdkLogPrintRequest(void* /*appContext*/, QORALoggingLevel /*level*/, std::string /*text*/) {}
  virtual void onLoginIdUpdateStatus(QORARequestStatus_s, QORAError_s) {}
  virtual void onForgotLoginIdStatus(QORARequestStatus_s, QORAError_s) {}
  virtual std::string getApplicationSpecificValues(QORAApplicationValueType /*type*/) { return std::string(); }
  virtual void onSessionTerminated(QORARequestStatus_s, QORAError_s) {}
  virtual void onNewJWTTokenReceived(std::string /*tokenJson*/, QORARequestStatus_s, QORAError_s) {}
  virtual void onUserEnrollmentResponseReceived(std::string /*response*/, QORARequestStatus_s, QORAError_s) {}
  virtual void onResetUserResponseReceived(std::string /*response*/, QORARequestStatus_s, QORAError_s) {}
  virtual void onSignDataResponse(std::string, std::string, std::string, std::string, QORARequestStatus_s,
                                  QORAError_s) {}
  virtual void getEmailAccessCode(std::string /*userID*/, std::string /*prompt*/, int /*attemptsLeft*/,
                                  QORAChallengeResponse_s, QORAError_s) {}
  virtual void getSMSAccessCode(std::string /*userID*/, std::string /*prompt*/, int /*attemptsLeft*/,
                                QORAChallengeResponse_s, QORAError_s) {}
};
