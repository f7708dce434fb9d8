// The SDK operations the SDK controller uses, behind one small interface: the program runs them
// on the SDK's QORAEx object, tests on a fake that fires callbacks from a thread of its own. The
// operations keep QORAEx's names, arguments and results; each call of the real adapter takes
// QORAEx::GetInstance() afresh, because the SDK deletes its object when the core ends and a later
// GetInstance makes a new one.
#pragma once

#include "sdk/qora_callbacks.h"
#include "sdk/qora_enums.h"
#include "sdk/qora_records.h"

#include <cstdint>
#include <string>
#include <vector>

class QoraSdk {
 public:
  virtual ~QoraSdk() = default;

  // The instance the controller uses: the real adapter unless a test installed another.
  static QoraSdk& Get();
  // Installs an instance (null: the real adapter again). The caller keeps ownership.
  static void Set(QoraSdk* sdk);
  // The program's end: the SDK's network thread ends by itself after its core and releases the
  // core's context last, which waits for a worker still making a login's key. Leaving the process
  // then would pull the process-wide state (the crypto library's, the runtime's) away under it,
  // so the end waits for the threads that are ending, within the setting's bound (the runtime's
  // own wait, vunt_await_ending_runtimes). A core that was never ended is not waited for.
  static void AwaitEndingThreads();

  // ---- no instance needed (the SDK's static operations)
  virtual std::string getSdkVersion() = 0;  // QORA::getSdkVersion
  virtual int getErrorInfo(int code) = 0;   // QORA::getErrorInfo: the identifier of a long code
  virtual void destroyInstance() = 0;       // QORAEx::DestroyInstance

  // ---- start and end
  virtual QORAError_s initialize(const std::string& host, uint16_t port, const std::string& agentInfo,
                                 const std::string& cipherSpec, const std::string& cipherSalt,
                                 const std::vector<std::string>& options, const QORAProxySettings_s* proxySettings,
                                 const QORASSLCerts_s* sslCerts, QORALoggingLevel logLevel,
                                 QORACallbacksEx* callbacks, void* appContext) = 0;
  virtual QORAError_s terminate() = 0;
  virtual QORAError_s logOff(const std::string& userID) = 0;
  virtual QORAError_s resetChallenge() = 0;

  // ---- answers to challenges
  virtual QORAError_s setUser(const std::string& userID) = 0;
  virtual QORAError_s setActivationCode(const std::string& code) = 0;
  virtual QORAError_s setEmailAccessCode(const std::string& code) = 0;
  virtual QORAError_s setSMSAccessCode(const std::string& code, QORAChallengeOpMode opMode) = 0;
  virtual QORAError_s setDeviceName(const std::string& name) = 0;
  virtual QORAError_s activateDeviceUsingVerifyAuth(const std::string& answer) = 0;
  virtual QORAError_s setTOTPPassword(const std::string& password) = 0;
  virtual QORAError_s submitCustomChallengeResponse(const std::string& json) = 0;
  virtual QORAError_s setPassword(const std::string& password, QORAChallengeOpMode opMode) = 0;
  virtual QORAError_s setUserBiometric(const std::string& data, QORAChallengeOpMode opMode) = 0;
  virtual QORAError_s updatePassword(const std::string& currentPassword, const std::string& newPassword,
                                     QORAChallengeOpMode opMode) = 0;
  virtual QORAError_s setSecretQuestionAnswer(const std::vector<QORAChlngResp_s>& answers,
                                              QORAChallengeOpMode opMode) = 0;

  // ---- flows
  virtual QORAError_s fallbackNewDeviceActivationFlow() = 0;
  virtual QORAError_s forgotPassword() = 0;
  virtual QORAError_s forgotPasswordByUserID(const std::string& userID) = 0;
  virtual QORAError_s resendActivationCode() = 0;
  virtual QORAError_s resetBlockedUserAccount() = 0;
  virtual QORAError_s initiateUpdateFlowForCredential(const std::string& credentialName) = 0;
  virtual QORAError_s addAlternateLoginId(const std::string& loginID) = 0;
  // The search value first, then the search criterion (its key), both as text.
  virtual QORAError_s forgotLoginId(const std::string& requestData, const std::string& requestDataType) = 0;
  virtual QORAError_s requestNewJWTToken(const std::string& reason) = 0;
  virtual QORAError_s generateTOTP(const std::string& userID) = 0;
  virtual QORAError_s fetchRegisteredTOTPUsers(std::vector<std::string>& users) = 0;
  virtual QORAError_s setIWACredentials(const std::string& url, const QORAIWACreds_s& credentials) = 0;

  // ---- gateway requests
  virtual QORAError_s getAllChallenges(const std::string& userID) = 0;
  virtual QORAError_s getConfig(const std::string& name) = 0;
  virtual QORAError_s getRegisteredDeviceDetails(const std::string& userID) = 0;
  virtual QORAError_s updateDeviceDetails(const std::string& userID, const std::vector<QORADeviceDetails>& devices) = 0;
  virtual QORAError_s getNotifications(int recordCount, int startRecord, const std::string& enterpriseID,
                                       const std::string& startDate, const std::string& endDate) = 0;
  virtual QORAError_s getNotificationsEx(int recordCount, int startRecord, const std::string& enterpriseID,
                                         const std::string& startDate, const std::string& endDate) = 0;
  virtual QORAError_s updateNotification(const std::string& notificationID, const std::string& action) = 0;
  virtual QORAError_s getNotificationHistory(int recordCount, const std::string& enterpriseID, int startRecord,
                                             const std::string& startDate, const std::string& endDate,
                                             const std::string& status, const std::string& action,
                                             const std::string& keyword, const std::string& deviceUUID) = 0;

  // ---- services and session facts
  // On success with services, *services receives a new list the caller deletes.
  virtual QORAError_s getAllServices(std::vector<QORAService_s>** services) = 0;
  virtual QORAError_s getServiceByServiceName(const std::string& name, QORAService_s& service) = 0;
  virtual QORAError_s serviceAccessStart(const QORAService_s& service) = 0;
  virtual QORAError_s serviceAccessStop(const QORAService_s& service) = 0;
  virtual QORAError_s getDeviceID(std::string& deviceID) = 0;
  virtual QORAError_s getSessionID(std::string& sessionID) = 0;
  virtual QORAError_s getAgentID(std::string& agentID) = 0;
};
