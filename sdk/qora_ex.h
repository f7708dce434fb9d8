// QORAEx: the SDK's public interface object. One process-wide instance (GetInstance) through
// which the application drives the core: every operation checks and trims its arguments,
// converts them to the core's records, calls one public core function and answers with a
// QORAError_s. Results of asynchronous work arrive later on the QORACallbacksEx object given to
// initialize, called from the core's network-runtime thread.
//
// Operations never throw and never report a success they did not have: an operation whose core
// function is not part of this build, or that would send nothing, answers
// QORA_ERR_FEATURE_NOT_SUPPORTED.
//
// Lifetime: the instance ends (and must not be used any more) once the application has been
// told that the core ended: onTerminate, onSessionTimeout, onSessionTerminated; a pause ends it
// without a callback. DestroyInstance detaches the instance from every host context that names
// it, so a late callback or log line of the core is dropped instead of reaching a deleted object.
// A call already running on another thread when the core ends itself finishes before the core
// context goes, or finds no context ("not initialised"); an ended instance is kept, empty, for
// the rest of the process, so that a call that took it just before it ended finds it so.
#pragma once

#include "core/context/core_callbacks.h"
#include "sdk/core_call_gate.h"
#include "sdk/qora_callbacks.h"
#include "sdk/qora_records.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef struct core_ctx_t core_ctx_t;
typedef struct totp_ctx_t totp_ctx_t;
typedef struct core_proxy_settings_t core_proxy_settings_t;
typedef struct core_service_t core_service_t;

// The result callback of openHttpConnection. It runs on the network-runtime thread; the status
// record and its response live only during the call. Its result is ignored.
typedef int (*QORAHttpResponseCallback)(QORAHttpStatus_s* status);

class QORAEx {
 public:
  // The instance, created with both contexts empty on first use.
  static QORAEx* GetInstance();
  // Detaches and ends the instance (kept, empty: see Lifetime above) and closes the key-value
  // store. It does not end the core.
  // It returns once no callback of the SDK runs on another thread (also when the instance is
  // already gone, as after onTerminate): the application may delete its callbacks after it.
  // Called from inside a callback it does not wait for that callback.
  static void DestroyInstance();
  // The record every operation returns: longErrorCode = code, errorCode its short identifier,
  // errorString that identifier's message ({0, 0, "Success"} for 0).
  static QORAError_s GetErrorInfo(int code);

  QORAEx(const QORAEx&) = delete;
  QORAEx& operator=(const QORAEx&) = delete;

  // Starts the core against host:port with the profile's agent information. Checks in order:
  // agent information empty 10, no callbacks 7, host empty 8, port 0 9. Success means the
  // connection has started; the outcome arrives as onInitialized or onInitializeError.
  QORAError_s initialize(const std::string& host, uint16_t port, const std::string& agentInfo,
                         const std::string& cipherSpec, const std::string& cipherSalt,
                         const std::vector<std::string>& options, const QORAProxySettings_s* proxySettings,
                         const QORASSLCerts_s* sslCerts, QORALoggingLevel logLevel, QORACallbacksEx* callbacks,
                         void* appContext);

  // ---- answers to challenges
  QORAError_s setUser(const std::string& userID);
  QORAError_s setActivationCode(const std::string& activationCode);
  QORAError_s activateUsing(const std::string& activationChoice);
  QORAError_s setDeviceName(const std::string& deviceName);
  QORAError_s setPassword(const std::string& password, QORAChallengeOpMode opMode);
  QORAError_s setEmailAccessCode(const std::string& accessCode);
  QORAError_s setSMSAccessCode(const std::string& accessCode, QORAChallengeOpMode opMode);
  QORAError_s setSecretQuestionAnswer(const std::vector<QORAChlngResp_s>& answers, QORAChallengeOpMode opMode);
  QORAError_s activateDeviceUsingVerifyAuth(const std::string& answer);
  QORAError_s setUserBiometric(const std::string& biometricTemplateData, QORAChallengeOpMode opMode);
  QORAError_s submitCustomChallengeResponse(const std::string& customChallengeJson);
  QORAError_s updatePassword(const std::string& currentPassword, const std::string& newPassword,
                             QORAChallengeOpMode opMode);

  // ---- time-based codes
  QORAError_s generateTOTP(const std::string& userID);
  QORAError_s setTOTPPassword(const std::string& password);
  QORAError_s fetchRegisteredTOTPUsers(std::vector<std::string>& users);

  // ---- flows
  QORAError_s initiateUpdateFlowForCredential(const std::string& credentialName);
  QORAError_s resetChallenge();
  QORAError_s fallbackNewDeviceActivationFlow();
  QORAError_s forgotPassword();
  QORAError_s forgotPasswordByUserID(const std::string& userID);
  QORAError_s resendActivationCode();
  QORAError_s resetBlockedUserAccount();
  QORAError_s addAlternateLoginId(const std::string& loginID);
  // The search value, then its criterion (the search type's key, e.g. "EMAILID"), both as text:
  // the gateway takes the type as text.
  QORAError_s forgotLoginId(const std::string& requestData, const std::string& requestDataType);
  QORAError_s requestNewJWTToken(const std::string& reason);
  QORAError_s updateBiometric(bool flag);
  QORAError_s enrollUserInZAVRID(const std::string& userID, const std::string& firstName,
                                 const std::string& lastName, const std::string& email,
                                 const std::string& mobileNumber, const std::string& groupName);
  QORAError_s resetUserInZAVRID(const std::string& userID);

  // ---- services
  QORAError_s getServiceByServiceName(const std::string& serviceName, QORAService_s& service);
  QORAError_s getServiceByTargetCoordinate(const std::string& targetHost, uint16_t targetPort,
                                           std::vector<QORAService_s>& services);
  // On success with services, *services receives a new list the caller deletes.
  QORAError_s getAllServices(std::vector<QORAService_s>** services);
  QORAError_s serviceAccessStart(const QORAService_s& service);
  QORAError_s serviceAccessStop(const QORAService_s& service);
  QORAError_s serviceAccessStartAll();
  QORAError_s serviceAccessStopAll();

  // ---- session facts and local encryption
  QORAError_s getDefaultCipherSpec(std::string& cipherSpec);
  QORAError_s getDefaultCipherSalt(std::string& cipherSalt);
  QORAError_s getSessionID(std::string& sessionID);
  QORAError_s getAgentID(std::string& agentID);
  QORAError_s getDeviceID(std::string& deviceID);
  // The output buffer is the core's allocation (release it with free()).
  QORAError_s encryptDataPacket(int privacyScope, const std::string& cipherSpec, const std::string& cipherSalt,
                                const unsigned char* input, int inputLength, unsigned char** output,
                                int* outputLength);
  QORAError_s decryptDataPacket(int privacyScope, const std::string& cipherSpec, const std::string& cipherSalt,
                                const unsigned char* input, int inputLength, unsigned char** output,
                                int* outputLength);

  // ---- gateway requests
  QORAError_s terminate();
  QORAError_s getConfig(const std::string& userID);
  QORAError_s getAllChallenges(const std::string& userID);
  QORAError_s logOff(const std::string& userID);
  QORAError_s getNotifications(int recordCount, int startRecord, const std::string& enterpriseID,
                               const std::string& startDate, const std::string& endDate);
  QORAError_s getNotificationsEx(int recordCount, int startRecord, const std::string& enterpriseID,
                                 const std::string& startDate, const std::string& endDate);
  QORAError_s updateNotification(const std::string& notificationID, const std::string& notificationResponse);
  QORAError_s getNotificationHistory(int recordCount, const std::string& enterpriseID, int startRecord,
                                     const std::string& startDate, const std::string& endDate,
                                     const std::string& status, const std::string& action,
                                     const std::string& keyword, const std::string& deviceUUID);
  QORAError_s getRegisteredDeviceDetails(const std::string& userID);
  QORAError_s updateDeviceDetails(const std::string& userID, const std::vector<QORADeviceDetails>& devices);
  QORAError_s setIWACredentials(const std::string& url, const QORAIWACreds_s& credentials);
  // The request must stay valid until its callback has run; requestID is set on success.
  QORAError_s openHttpConnection(QORAHTTPRequest_s* request, QORAHttpResponseCallback callback, void* appContext,
                                 int& requestID);

  // The contexts as they are now (for diagnostics and tests; the core owns both).
  core_ctx_t* currentCoreContext() const;
  totp_ctx_t* currentTotpContext() const;

 private:
  friend struct QORAExAccess;
  QORAEx() = default;
  ~QORAEx() = default;

  // Both contexts, read inside the gate: the core context cannot go while the returned hold
  // lasts (the full expression of a call, or the scope of a named hold).
  CoreUse core() const;

  // Written by the core's initialisation (through their addresses), by the status bridge and by
  // terminate; read by every operation. Accessed atomically outside initialisation.
  core_ctx_t* coreContext = nullptr;
  totp_ctx_t* totpContext = nullptr;
};

// The core's proxy record for initialisation, or NULL: none without settings, with a host that
// is empty after trimming blanks and tabs, or with port 0. The texts point into *settings (the
// host untrimmed); user name and password are taken only when non-empty after trimming (the
// password only with a user name). Release with freeProxySettings.
core_proxy_settings_t* initializeProxySettings(const QORAProxySettings_s* settings);
void freeProxySettings(core_proxy_settings_t* proxy);

// The core's entry pfnVuntHttpResponse: turns the core's answer to openHttpConnection into a
// QORAHttpStatus_s for the request's callback, then releases the response context.
void on_Vunt_Http_Response_cb(void* response_ctx, int request_id, int status_code, const char* status_text,
                              core_http_header* headers, int header_count, const unsigned char* body,
                              size_t body_len, int error);
