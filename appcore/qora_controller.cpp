// The SDK controller: its life, the direct calls of the GUI thread and the requests that run on
// the SDK worker thread. The callbacks are in qora_controller_callbacks.cpp.
#include "appcore/qora_controller.h"

#include "appcore/app_literals.h"
#include "appcore/app_settings.h"
#include "appcore/app_state_mgr.h"
#include "appcore/proxy_seam.h"
#include "appcore/qora_sdk.h"
#include "appcore/sdk_error_texts.h"
#include "appcore/secret_text.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"

#include <QByteArray>
#include <QStringList>

#include <openssl/crypto.h>

namespace {

QoraSdk& sdk() { return QoraSdk::Get(); }

std::string utf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

std::string trimmedUtf8(const QString& text) { return utf8(text.trimmed()); }

std::string sessionUser() { return utf8(AppStateMgr::GetSessionUsername()); }

// The identifier the direct calls answer while the core does not run: "not initialised".
constexpr int kNotInitialized = 1;

// The text of an answer the application cannot send: a login id (its own screen adds it through
// another request) or a kind without a setter.
const char kUnsupportedSequence[] =
    "Un-supported user authentication sequence configured on server. Please re-launch the application and try "
    "again. If the issue persists, kindly contact admin.";
constexpr int kUnsupportedSequenceCode = 119;
constexpr int kWrongCurrentPassword = 147;
constexpr int kCurrentAndNewSame = 167;

QORAError_s errorOf(int id, int longCode, const std::string& text) {
  QORAError_s error;
  error.errorCode = static_cast<QORAErrorID>(id);
  error.longErrorCode = longCode;
  error.errorString = text;
  return error;
}

void wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(&secret[0], secret.size());
  secret.clear();
}

void wipe(QByteArray& secret) {
  if (!secret.isEmpty()) OPENSSL_cleanse(secret.data(), static_cast<size_t>(secret.size()));
  secret.clear();
}

// The record of a request that failed at once: only its error code is filled.
QoraCallBackStatus_s* failedStatus(const QORAError_s& result) {
  auto* status = new QoraCallBackStatus_s;
  status->errorCode = result.longErrorCode;
  return status;
}

QoraNotfDetails_s* failedDetails(const QORAError_s& result) {
  auto* details = new QoraNotfDetails_s;
  details->errorCode = result.longErrorCode;
  return details;
}

// The UTF-8 form of a secret in a buffer the caller wipes.
struct SecretUtf8 {
  explicit SecretUtf8(const QString& text) : bytes(text.toUtf8()), value(bytes.constData(), bytes.size()) {}
  ~SecretUtf8() {
    wipe(value);
    wipe(bytes);
  }
  SecretUtf8(const SecretUtf8&) = delete;
  SecretUtf8& operator=(const SecretUtf8&) = delete;
  QByteArray bytes;
  std::string value;
};

}  // namespace

QoraController::QoraController(QObject* parent) : QObject(parent) {}

QoraController::~QoraController() {
  // The SDK's object goes first: DestroyInstance waits for callbacks still running on other
  // threads, so none reaches this object once it is gone.
  sdk().destroyInstance();
  qoraLegacy = nullptr;
  QWriteLocker guard(&iwaLock);
  pendingIwaUrls.clear();
}

void* QoraController::AppContext() {
  static QString context(QStringLiteral("AppCtx"));
  return &context;
}

void QoraController::coreEnded() {
  const int waitMs = static_cast<int>(AppSettings::Integer("app_sdk_end_call_wait_ms"));
  if (!coreGate.close(waitMs)) {
    TSLOG_WARN("The SDK's core ended while a direct SDK call was still inside after %d ms", waitMs);
  }
}

// ---- direct calls ---------------------------------------------------------------------------------

QString QoraController::QoraGetDeviceUuid() {
  CoreRunGate::Pass pass(coreGate);
  if (!pass.passed()) return QString();
  std::string id;
  sdk().getDeviceID(id);
  return QString::fromUtf8(id.c_str()).trimmed();
}

int QoraController::QoraServiceStartStop(QString& pSvc, bool bState) {
  CoreRunGate::Pass pass(coreGate);
  if (!pass.passed()) return kNotInitialized;
  QORAService_s service;
  service.serviceName = trimmedUtf8(pSvc);
  const QORAError_s result = bState ? sdk().serviceAccessStart(service) : sdk().serviceAccessStop(service);
  return result.longErrorCode;
}

int QoraController::QoraGetServiceByName(QString& qServiceName, QORAService_s& rService) {
  CoreRunGate::Pass pass(coreGate);
  if (!pass.passed()) return kNotInitialized;
  return sdk().getServiceByServiceName(trimmedUtf8(qServiceName), rService).longErrorCode;
}

QString QoraController::QoraGetSSNId() {
  CoreRunGate::Pass pass(coreGate);
  if (!pass.passed()) return QString();
  std::string id;
  if (sdk().getSessionID(id).longErrorCode != 0) return QString();
  return QString::fromUtf8(id.c_str());
}

std::unique_ptr<std::vector<QORAService_s>> QoraController::QoraGetAllServices() {
  CoreRunGate::Pass pass(coreGate);
  if (!pass.passed()) return nullptr;
  std::vector<QORAService_s>* services = nullptr;
  const QORAError_s result = sdk().getAllServices(&services);
  std::unique_ptr<std::vector<QORAService_s>> owned(services);
  if (result.longErrorCode != 0) owned.reset();
  return owned;
}

QString QoraController::QoraGetSdkVersion() { return QString::fromUtf8(sdk().getSdkVersion().c_str()); }

QORAErrorID QoraController::GetErrorInfo(int nErrorCode) {
  return static_cast<QORAErrorID>(sdk().getErrorInfo(nErrorCode));
}

QString QoraController::GetErrorString(QORAErrorID eError) { return SdkErrorText(eError); }

void QoraController::QoraFetchRegisteredUsers() {
  std::vector<std::string> users;
  sdk().fetchRegisteredTOTPUsers(users);
  if (!users.empty()) AppStateMgr::SetTotpUsernames(users);
}

// ---- initialisation and the end of the SDK -----------------------------------------------------------

void QoraController::QoraInitialize() {
  QString name, host, agentInfo, certificateName, certificate, certificatePassword;
  int port = 0;
  int sslEnable = 0;
  AppStateMgr::GetCurrentProfile(name, host, port, agentInfo, certificateName, certificate, certificatePassword,
                                 sslEnable);
  QString proxyHost, proxyUser, proxyPassword, exceptions, proxyMode;
  int proxyPort = 0;
  AppStateMgr::GetProxySettings(proxyHost, proxyPort, proxyUser, proxyPassword, exceptions, proxyMode);

  // A port the SDK's 16-bit field cannot hold would reach it as another port: refused here as
  // the SDK refuses port 0.
  if (port < 1 || port > 65535) {
    TSLOG_ERROR("Profile %s has no usable port (%d)", name.toUtf8().constData(), port);
    onInitializeError(errorOf(QORA_ERR_INVALID_PORT, QORA_ERR_INVALID_PORT, utf8(SdkErrorText(QORA_ERR_INVALID_PORT))));
    return;
  }

  // Client certificate: only for an SSL flag of exactly 1; its texts only when both are there.
  std::unique_ptr<std::string> certificateText;
  std::unique_ptr<std::string> certificatePasswordText;
  std::unique_ptr<QORASSLCerts_s> ssl;
  if (sslEnable == 1) {
    ssl.reset(new QORASSLCerts_s);
    ssl->sslEnabled = 1;
    if (!certificate.isEmpty() && !certificatePassword.isEmpty()) {
      certificateText.reset(new std::string(utf8(certificate)));
      certificatePasswordText.reset(new std::string(utf8(certificatePassword)));
      ssl->clientCertificate = certificateText.get();
      ssl->clientCertificatePassword = certificatePasswordText.get();
    }
  }

  // Proxy: only with a host and a port; credentials only when both are there; the exception
  // list without empty parts. The proxy mode is not the SDK's business.
  std::unique_ptr<QORAProxySettings_s> proxy;
  if (!proxyHost.isEmpty() && proxyPort > 0) {
    proxy.reset(new QORAProxySettings_s);
    proxy->proxyHost = utf8(proxyHost);
    proxy->proxyPort = static_cast<uint16_t>(proxyPort);
    if (!proxyUser.isEmpty() && !proxyPassword.isEmpty()) {
      proxy->proxyUsername = utf8(proxyUser);
      proxy->proxyPassword = utf8(proxyPassword);
    }
    for (const QString& part : exceptions.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      proxy->exceptionList.push_back(utf8(part));
    }
  }

  const unsigned closingsBefore = coreGate.closings();
  const QORAError_s result =
      sdk().initialize(utf8(host), static_cast<uint16_t>(port), utf8(agentInfo), utf8(AppLiterals::APP_CIPHER_SPEC),
                       utf8(AppLiterals::APP_CIPHER_SALT), std::vector<std::string>(), proxy.get(), ssl.get(),
                       AppStateMgr::GetLoggingLevel(), this, AppContext());

  // The SDK keeps copies of what it needs; the secrets of ours are wiped before they go.
  if (certificateText) wipe(*certificateText);
  if (certificatePasswordText) wipe(*certificatePasswordText);
  if (proxy) wipe(proxy->proxyPassword);
  SecretQString::wipe(certificate);
  SecretQString::wipe(certificatePassword);
  SecretQString::wipe(proxyPassword);

  if (result.longErrorCode != 0) {
    onInitializeError(result);
    return;
  }
  coreGate.open(closingsBefore);
}

void QoraController::QoraTerminate() {
  proxyseam::CheckAndRevertSystemProxy(false);
  // Nothing may reach the SDK's object from the GUI thread once the core is asked to end.
  coreEnded();
  const QORAError_s result = sdk().terminate();
  if (result.longErrorCode != 0) emit Terminated(failedStatus(result));
}

void QoraController::QoraLogOff() {
  proxyseam::CheckAndRevertSystemProxy(true);
  const QORAError_s result = sdk().logOff(sessionUser());
  if (result.longErrorCode != 0) {
    QoraCallBackStatus_s* status = failedStatus(result);
    status->message = QString::fromUtf8(result.errorString.c_str());
    emit UserLoggedOff(status);
  }
}

void QoraController::QoraResetSDKAuthState() { sdk().resetChallenge(); }

void QoraController::QoraGetConfig(QString qConfigName) {
  const QORAError_s result = sdk().getConfig(utf8(qConfigName));
  if (result.longErrorCode != 0) emit ConfigReceived(failedStatus(result));
}

void QoraController::QoraGetAllChallenges() {
  const std::string user = sessionUser();
  // The application waits for this list before it shows the dashboard: a failure answers an
  // empty list instead of an error.
  if (sdk().getAllChallenges(user).longErrorCode != 0) credsAvailableForUpdate(user, {});
}

// ---- answers to challenges ------------------------------------------------------------------------

void QoraController::QoraHandleAuthResponse(QORAAuthResponse* response) {
  if (!response) return;
  QORAError_s result;
  unsigned followUpsBefore = 0;
  {
    SecretUtf8 answer(response->answer);
    const std::string& a = answer.value;
    const QORAChallengeOpMode mode = response->opMode;
    switch (response->challengeType) {
      case AppTypes::CHLNG_CHECK_USER:
        result = sdk().setUser(a);
        break;
      case AppTypes::CHLNG_SEC_QA:
      {
        std::vector<QORAChlngResp_s> pairs = response->challengePairs;
        pairs.push_back(QORAChlngResp_s{response->secretQuestion, response->secretAnswer});
        result = sdk().setSecretQuestionAnswer(pairs, mode);
        for (QORAChlngResp_s& pair : pairs) wipe(pair.response);
        break;
      }
      case AppTypes::CHLNG_ACT_CODE:
        result = sdk().setActivationCode(a);
        break;
      case AppTypes::CHLNG_PASSWORD:
        // An update carries the current password in challengeText.
        if (mode == AppTypes::OP_MODE_UPDATE_ON_EXPIRY || mode == AppTypes::OP_MODE_UPDATE) {
          result = sdk().updatePassword(response->challengeText, a, mode);
        } else {
          result = sdk().setPassword(a, mode);
        }
        break;
      case AppTypes::CHLNG_EMAIL_ACCESS_CODE:
        result = sdk().setEmailAccessCode(a);
        break;
      case AppTypes::CHLNG_SMS_ACCESS_CODE:
        result = sdk().setSMSAccessCode(a, mode);
        break;
      case AppTypes::CHLNG_DEV_NAME:
        result = sdk().setDeviceName(a);
        break;
      case AppTypes::CHLNG_VERIFY_AUTH_OPTIONS:
      case AppTypes::CHLNG_VERIFY_AUTH:
      case AppTypes::CHLNG_VERIFY_AUTH_MANUAL:
        result = sdk().activateDeviceUsingVerifyAuth(a);
        break;
      case AppTypes::CHLNG_CUSTOM:
        result = sdk().submitCustomChallengeResponse(response->challengeText);
        break;
      case AppTypes::CHLNG_USER_BIOMETRIC:
        result = sdk().setUserBiometric(a, mode);
        break;
      case AppTypes::CHLNG_TOTP:
        followUpsBefore = totpFollowUps;
        result = sdk().setTOTPPassword(a);
        break;
      default:
        result = errorOf(kUnsupportedSequenceCode, kUnsupportedSequenceCode, kUnsupportedSequence);
        break;
    }
  }

  // No secret stays in the record, whatever the outcome.
  SecretQString::wipe(response->answer);
  response->answer = QStringLiteral("0000");
  wipe(response->challengeText);
  response->challengeText = "0000";
  wipe(response->secretAnswer);
  for (QORAChlngResp_s& pair : response->challengePairs) wipe(pair.response);
  response->challengePairs.clear();
  response->challengeResponse.status.statusCode = 100;
  response->challengeResponse.status.statusMessage.clear();

  if (result.longErrorCode == 0) {
    delete response;  // the SDK goes on with its next callback
    return;
  }
  // A refused time-based-code password: the SDK has already asked again with one attempt fewer,
  // or reported that the attempts ran out, before it returned the refusal. Showing the refused
  // record again would replace that prompt with the old count, or add a second box inviting a
  // try that no longer exists.
  if (response->challengeType == AppTypes::CHLNG_TOTP && totpFollowUps != followUpsBefore) {
    delete response;
    return;
  }
  QString message;
  if (result.errorCode == kWrongCurrentPassword) {
    message = zvui::UPDATE_FAIL_WRONG_CURRENT_PSWD.text();
  } else if (result.errorCode == kCurrentAndNewSame) {
    message = zvui::PASSWORD_CURRENT_AND_NEW_SAME.text();
  } else {
    message = QString::fromUtf8(result.errorString.c_str());
  }
  response->error = errorOf(result.errorCode, result.longErrorCode, utf8(message));
  emit handleChallenge(response);
}

// ---- other requests -------------------------------------------------------------------------------

void QoraController::QoraGetRegisteredDeviceDetails() {
  const QORAError_s result = sdk().getRegisteredDeviceDetails(sessionUser());
  if (result.longErrorCode != 0) emit RegisteredDeviceDetailsRcvd(failedStatus(result));
}

void QoraController::UpdateDeviceDetails(QORADeviceDetails* pDevice) {
  std::vector<QORADeviceDetails> devices;
  if (pDevice) devices.push_back(*pDevice);
  const QORAError_s result = sdk().updateDeviceDetails(sessionUser(), devices);
  if (result.longErrorCode != 0) emit DeviceDetailsUpdated(failedStatus(result));
}

void QoraController::QoraGetNotifications(QString qszEnterpriseID, int nNumRecords, int nStartRecord,
                                          QString qszStartDate, QString qszEndDate) {
  const QORAError_s result = sdk().getNotifications(nNumRecords, nStartRecord, utf8(qszEnterpriseID),
                                                    utf8(qszStartDate), utf8(qszEndDate));
  if (result.longErrorCode != 0) emit NotificationsReceived(failedDetails(result));
}

void QoraController::QoraGetNotificationsEx(QString qszEnterpriseID, int nNumRecords, int nStartRecord,
                                            QString qszStartDate, QString qszEndDate) {
  const QORAError_s result = sdk().getNotificationsEx(nNumRecords, nStartRecord, utf8(qszEnterpriseID),
                                                      utf8(qszStartDate), utf8(qszEndDate));
  if (result.longErrorCode != 0) emit NotificationPollReceived(failedDetails(result));
}

void QoraController::QoraGetNotificationHistory(int nRecordCount, QString qszEnterpriseID, int nStartRecord,
                                                QString qszStartDate, QString qszEndDate, QString qszStatus,
                                                QString qszAction, QString qszKeyword, QString qszDevUUID) {
  const QORAError_s result =
      sdk().getNotificationHistory(nRecordCount, utf8(qszEnterpriseID), nStartRecord, utf8(qszStartDate),
                                   utf8(qszEndDate), utf8(qszStatus), utf8(qszAction), utf8(qszKeyword),
                                   utf8(qszDevUUID));
  if (result.longErrorCode != 0) emit NotificationHistoryReceived(failedDetails(result));
}

void QoraController::UpdateNotification(QString qszNotificaionID, QString qszActionPerformed) {
  AppStateMgr::SetUUIDOfUpdatedNotification(qszNotificaionID.trimmed());
  const QORAError_s result = sdk().updateNotification(utf8(qszNotificaionID), utf8(qszActionPerformed));
  if (result.longErrorCode != 0) emit NotificationUpdated(failedDetails(result));
}

void QoraController::QoraRequestNewJWTToken(QString qszReason) {
  const QORAError_s result = sdk().requestNewJWTToken(trimmedUtf8(qszReason));
  if (result.longErrorCode != 0) emit NewJWTTokenReceived(QString(), QORARequestStatus_s(), result);
}

void QoraController::QoraHandleInitiateUpdateSequence(QString aCredentialName) {
  const QORAError_s result = sdk().initiateUpdateFlowForCredential(utf8(aCredentialName));
  if (result.longErrorCode != 0) {
    emit UpdateResponse(AppStateMgr::GetSessionUsername(), aCredentialName, QORARequestStatus_s(), result);
  }
}

void QoraController::QoraAddLoginId(QString qszLoginID) {
  const QORAError_s result = sdk().addAlternateLoginId(trimmedUtf8(qszLoginID));
  if (result.errorCode != 0) emit LoginIdUpdateStatus(QORARequestStatus_s(), result);
}

void QoraController::QoraForgotLoginId(QString qszSearchCriteriaKey, QString qszSearchCriteriaValue) {
  const QORAError_s result =
      sdk().forgotLoginId(trimmedUtf8(qszSearchCriteriaValue), trimmedUtf8(qszSearchCriteriaKey));
  if (result.errorCode != 0) emit ForgotLoginIdStatus(QORARequestStatus_s(), result);
}

void QoraController::QoraFallbackToNewDeviceActivationFlow() {
  const QORAError_s result = sdk().fallbackNewDeviceActivationFlow();
  if (result.errorCode != 0) emit FallbackToNewDeviceActivationFlowStatus(result);
}

// A refused forgot-password or resend request would leave the window under its busy overlay
// for good (the window shows it before asking): the error goes to the application's SDK-error
// handler, which hides the overlay and shows it.
void QoraController::QoraForgotPassword() {
  const QORAError_s result = sdk().forgotPassword();
  if (result.longErrorCode != 0) emit OnSDKErrorReceived(result, QString());
}

void QoraController::QoraForgotPasswordByUserID(QString qszUserID) {
  if (sdk().forgotPasswordByUserID(utf8(qszUserID)).longErrorCode != 0) sdk().resetChallenge();
}

void QoraController::QoraResendActivationCode() {
  const QORAError_s result = sdk().resendActivationCode();
  if (result.longErrorCode != 0) emit OnSDKErrorReceived(result, QString());
}

void QoraController::QoraResetBlockedUserAccount() {
  const QORAError_s result = sdk().resetBlockedUserAccount();
  if (result.longErrorCode != 0) emit OnSDKErrorReceived(result, QString());
}

void QoraController::QoraGenerateTotp(QString qszUserID) {
  const QORAError_s result = sdk().generateTOTP(utf8(qszUserID));
  if (result.longErrorCode != 0) emit TOTPGenerated(qszUserID, QString(), 0, result);
}
