// QORA: the older form of the SDK's interface. One object per core instance, made by the
// class-wide initialize or resumeRuntime; its operations answer plain int codes (0 success, an
// identifier of this layer, or the core's packed error word: getErrorInfo gives the identifier of
// any of them) and its results arrive on the older callback interface QORACallbacks as status
// records. Beyond what QORAEx offers it pauses the core into an encrypted text and resumes from
// it, submits and updates challenge lists in the "chlng" format, asks for post-login challenges
// and encrypts HTTP requests and decrypts HTTP responses carried inside other HTTP messages.
//
// Operations never throw, and an operation whose core function is not part of this build answers
// QORA_ERR_FEATURE_NOT_SUPPORTED (170) after its own argument checks: never a success for work
// that was not done.
//
// Lifetime. The SDK itself deletes an object made by initialize or resumeRuntime once its core
// has ended and the application has been told: after onTerminate, onPauseRuntime and
// onSessionTimeout. From then on the application must neither use nor delete it. An operation
// that is still running on another thread when that happens finishes first (the object goes when
// it returns). Otherwise the application deletes the object, which terminates its core when it
// still has one, detaches it from the core and waits for callbacks still running on other
// threads, so the callbacks may be deleted right after it.
//
// An object without a core context (default-made, a copy, after pause or terminate, or after the
// core reported its end) answers every operation with an error.
#pragma once

#include "sdk/qora_callbacks.h"
#include "sdk/qora_ex.h"
#include "sdk/qora_records.h"

#include <cstdint>
#include <string>
#include <vector>

typedef struct core_ctx_t core_ctx_t;
typedef struct totp_ctx_t totp_ctx_t;
typedef struct bridge_ctx_t bridge_ctx_t;

class QORA {
 public:
  // An object with no core context. A copy has none either (the core context is the object's
  // own), and assignment changes nothing.
  QORA();
  QORA(const QORA& other);
  QORA& operator=(const QORA& other);
  // Terminates the core when the object still has a context (see Lifetime above).
  virtual ~QORA();

  // Starts a core against host:port with the profile's agent information. Checks in order: no
  // out place 74, agent information empty 10, no callbacks 7, host empty 8, port 0 9. On success
  // *qora holds the new object and the outcome arrives as onInitializeCompleted. On any failure
  // *qora is emptied; an object the caller held there before is left alone (never deleted).
  // The older form connects without a client certificate (the SSL record's enabled flag stays 0)
  // and sets no directory for the key-value store.
  static int initialize(QORA** qora, const std::string& agentInfo, QORACallbacks* callbacks, const std::string& host,
                        uint16_t port, const std::string& cipherSpec, const std::string& cipherSalt,
                        const QORAProxySettings_s* proxySettings, const QORASSLCerts_s* sslCerts,
                        const std::vector<std::string>& options, QORALoggingLevel logLevel, void* appContext);
  // Resumes a core from the text pauseRuntime handed out. Checks in order: saved state empty 13,
  // no callbacks 7, no out place 74. On success *qora holds the new object and the outcome
  // arrives as onResumeRuntime; on any failure *qora is emptied (as for initialize).
  static int resumeRuntime(QORA** qora, const std::string& savedState, QORACallbacks* callbacks,
                           const QORAProxySettings_s* proxySettings, QORALoggingLevel logLevel, void* appContext);
  // The short identifier of a code (no text).
  static int getErrorInfo(int code);
  // The core's version text.
  static std::string getSdkVersion();

  // ---- pause and the end of the core
  // Writes the core's whole state into savedState (encrypted; the input of resumeRuntime). On
  // success the object has no core context any more; onPauseRuntime follows, after which the
  // object is gone. A core error empties savedState; a pause that produced no state gives 13.
  int pauseRuntime(std::string& savedState);
  // On success the object forgets its context; onTerminate follows, after which it is gone.
  int terminate();

  // ---- services
  int getServiceByServiceName(const std::string& serviceName, QORAService_s& service);
  int getServiceByTargetCoordinate(const std::string& targetHost, uint16_t targetPort,
                                   std::vector<QORAService_s>& services);
  // Empties the list, then fills it with the session's services.
  int getAllServices(std::vector<QORAService_s>& services);
  int serviceAccessStart(const QORAService_s& service);
  int serviceAccessStop(const QORAService_s& service);
  int serviceAccessStartAll();
  int serviceAccessStopAll();

  // ---- session facts and local encryption
  int getDefaultCipherSpec(std::string& cipherSpec);
  int getDefaultCipherSalt(std::string& cipherSalt);
  // Missing or empty ids give 30, 29 and 31; the out text is then empty.
  int getSessionID(std::string& sessionID);
  int getAgentID(std::string& agentID);
  int getDeviceID(std::string& deviceID);
  // The scope passes unchanged (keys may be combined); the output is the core's allocation
  // (release it with free()).
  int encryptDataPacket(int privacyScope, const std::string& cipherSpec, const std::string& cipherSalt,
                        const unsigned char* input, int inputLength, unsigned char** output, int* outputLength);
  int decryptDataPacket(int privacyScope, const std::string& cipherSpec, const std::string& cipherSalt,
                        const unsigned char* input, int inputLength, unsigned char** output, int* outputLength);
  // A whole HTTP request into a carrier request whose body is the encrypted request, and the
  // plain response out of a whole carrier response. The scope is mapped by getCorePrivacyScope
  // (2, 4, 8 stay, anything else is the session key). Outputs are the core's allocation (free()).
  int encryptHttpRequest(int privacyScope, const std::string& cipherSpec, const std::string& cipherSalt,
                         const char* request, int length, char** output, int* outputLength);
  int decryptHttpResponse(int privacyScope, const std::string& cipherSpec, const std::string& cipherSalt,
                          const char* response, int length, char** output, int* outputLength);

  // ---- gateway requests (the outcome arrives as a status record)
  int getConfig(const std::string& userID);
  int getAllChallenges(const std::string& userID);
  // The answered challenges as "chlng" JSON. User id empty after trimming 79, no challenges 80,
  // no JSON 81. The outcome: onCheckChallengeResponseStatus.
  int checkChallengeResponse(const std::vector<QORAChallenge_s>& challenges, const std::string& userID);
  // The same for a credential update; the outcome: onUpdateChallengeStatus.
  int updateChallenges(const std::vector<QORAChallenge_s>& challenges, const std::string& userID);
  int logOff(const std::string& userID);
  int getPostLoginChallenges(const std::string& userID, const std::string& useCase);
  int getRegisteredDeviceDetails(const std::string& userID);
  int updateDeviceDetails(const std::string& userID, const std::vector<QORADeviceDetails>& devices);
  int getNotifications(int recordCount, int startRecord, const std::string& enterpriseID,
                       const std::string& startDate, const std::string& endDate);
  int updateNotification(const std::string& notificationID, const std::string& notificationResponse);
  int getNotificationHistory(int recordCount, const std::string& enterpriseID, int startRecord,
                             const std::string& startDate, const std::string& endDate, const std::string& status,
                             const std::string& action, const std::string& keyword, const std::string& deviceUUID);
  int resetChallenge();
  // The request must stay valid until its callback has run; requestID is set on success.
  int openHttpConnection(QORAHTTPRequest_s* request, QORAHttpResponseCallback callback, void* appContext,
                         int& requestID);
  int setIWACredentials(const std::string& url, const QORAIWACreds_s& credentials);

  // The core context as it is now (for diagnostics and tests; the core owns it).
  core_ctx_t* currentCoreContext() const;

 private:
  friend struct QORAAccess;
  friend class QORAOperation;

  // Written by initialize and resume, by the status bridge and by pause and terminate; read by
  // every operation. Guarded by the class's state lock (never held while calling out).
  core_ctx_t* coreContext = nullptr;
  totp_ctx_t* totpContext = nullptr;  // the older table never gets one; released if it did

  // The object's life beside its core (guarded by the same lock): the host context the core
  // reaches it through, operations running on it, whether its core has ended (it is deleted
  // once the last running operation returns), and whether its context has gone for good.
  const bridge_ctx_t* host_ = nullptr;
  int running_ = 0;
  bool ended_ = false;
  bool contextGone_ = false;
};
