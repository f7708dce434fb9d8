// The SDK controller's callbacks. The SDK frees its records when a callback returns, so each
// override copies what it needs into a record of its own and hands that over with a signal;
// login facts go into the state store before the signal that reports them. Apart from the
// application values, the log line and the Windows-login request, nothing here answers the SDK.
#include "appcore/qora_controller.h"

#include "appcore/app_settings.h"
#include "appcore/app_state_mgr.h"
#include "appcore/message_box_permit.h"
#include "appcore/qora_sdk.h"
#include "appcore/utils.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "sdk/host/os_tag.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <openssl/crypto.h>

#include <algorithm>

namespace {

// The length is passed explicitly, so a zero byte inside the string does not cut the text short.
// Bytes that are not valid UTF-8 come out as replacement characters, so the way back through utf8
// restores valid text only.
QString text(const std::string& s) { return QString::fromUtf8(s.c_str(), static_cast<int>(s.size())); }

// The bytes stay in a local because constData points into them; the returned string is a copy with
// its own length.
std::string utf8(const QString& s) {
  const QByteArray bytes = s.toUtf8();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Keeps order, duplicates and empty entries, so index i of the result is index i of the input.
QStringList textList(const std::vector<std::string>& list) {
  QStringList out;
  for (const std::string& s : list) out << text(s);
  return out;
}

// Returns a heap copy that the receiving record holds by raw pointer. The braces pass the message
// first and the code second, which must stay in step with the struct's member order.
QORAResponseStatus_s* newResponseStatus(const QORAResponseStatus_s& status) {
  return new QORAResponseStatus_s{status.statusMessage, status.statusCode};
}

// A result record with the SDK record's error code and response status, and the context the
// SDK hands back unless the result leaves it out.
template <typename Record, typename Status>
Record* newResultRecord(const Status& status, bool withContext = true) {
  // Works for every status type that has appContext, errorCode and status. The test of withContext
  // is an ordinary if, so the type needs an appContext member even when the caller passes false;
  // the record's context then keeps its default.
  auto* record = new Record;
  if (withContext) record->context = status.appContext;
  record->errorCode = status.errorCode;
  record->responseStatus = newResponseStatus(status.status);
  return record;
}

// Stands in where a callback brings no error but the record or signal needs one: the session
// timeout, the device options and the login id prompt.
const QORAError_s kNoError{};  // {0, 0, "Success"}

const char kSessionExpired[] = "Your session has expired.";
constexpr int kSessionExpiredNoticeMs = 10000;
// Compared in getUser with the status code of the response, not with the code in QORAError_s.
constexpr int kBlockedUser = 141;
constexpr int kPollRequest = 18;  // the SDK's request kind of getNotificationsEx

}  // namespace

// All challenge callbacks build their record here, and fields not set here keep their defaults. A
// caller must fill in the rest before it emits: a queued signal carries only the pointer, so the
// receiver may already be using the record once emit returns.
QORAAuthResponse_s* QoraController::newChallengeRecord(AppTypes::Challenge kind, const std::string& userId,
                                                       const QORAChallengeResponse_s& response,
                                                       const QORAError_s& error) {
  auto* record = new QORAAuthResponse_s;
  record->challengeType = kind;
  record->userId = text(userId);
  record->challengeResponse = response;
  record->error = error;
  return record;
}

// The challenges that ask for a code sent or shown somewhere (the prompt names where).
void QoraController::emitCodeChallenge(AppTypes::Challenge kind, const std::string& userId,
                                       const std::string& verificationKey, int attemptsLeft,
                                       const QORAChallengeResponse_s& response, const QORAError_s& error) {
  // Leaves opMode at its default, since the code callbacks get no mode from the SDK.
  QORAAuthResponse_s* record = newChallengeRecord(kind, userId, response, error);
  record->verificationKey = verificationKey;
  record->attemptsLeft = attemptsLeft;
  emit handleChallenge(record);
}

// The challenges of a credential with its operation mode.
void QoraController::emitCredentialChallenge(AppTypes::Challenge kind, const std::string& userId,
                                             QORAChallengeOpMode opMode, int attemptsLeft,
                                             const QORAChallengeResponse_s& response, const QORAError_s& error) {
  QORAAuthResponse_s* record = newChallengeRecord(kind, userId, response, error);
  record->opMode = opMode;
  record->attemptsLeft = attemptsLeft;
  emit handleChallenge(record);
}

// ---- start and end of the core ----------------------------------------------------------------------

void QoraController::onInitializeError(QORAError_s error) {
  // Both calls come before the signal, so a slot that reacts to the failed start finds their work
  // already done.
  QoraFetchRegisteredUsers();
  coreEnded();
  emit InitializeFailed(error);
}

void QoraController::onInitializeProgress(QORAError_s) {}

void QoraController::onInitialized(QORAChallengeResponse_s response) {
  // The id is asked for inside the callback, when the core is up, and what goes into the store is
  // the result of utils::Scramble, not the plain id. It is stored before the signal so that slots
  // can rely on it.
  std::string agentId;
  QoraSdk::Get().getAgentID(agentId);
  QString id = text(agentId);
  AppStateMgr::SetAgentId(utils::Scramble(id));
  emit SDKInitialized(response);
}

int QoraController::onTerminate(QORAStatusTerminate_s status) {
  // Dropped first, because the SDK deletes its object when the core ends and the pointer must not
  // outlive it.
  qoraLegacy = nullptr;
  coreEnded();
  // Filled by hand instead of through newResultRecord: only context and error code are set, so a
  // receiver must not count on a response status here.
  auto* record = new QoraCallBackStatus_s;
  record->context = status.appContext;
  record->errorCode = status.errorCode;
  emit Terminated(record);
  return 0;
}

void QoraController::onSessionTimeout(void*) {
  qoraLegacy = nullptr;
  // A timeout takes the same path as a termination by the gateway, with an empty status and the
  // success error. A slot of SessionTimeOutWithError therefore sees error code 0 after a plain
  // timeout.
  onSessionTerminated(QORARequestStatus_s(), kNoError);
}

void QoraController::onSessionTerminated(QORARequestStatus_s status, QORAError_s error) {
  coreEnded();
  // A message box on the screen holds the permit: ask for it to be closed first, then wait for
  // the permit so that the end of the session is not reported under an open box. A box that
  // does not close delays the report only by the bound.
  emit closeModalDialog();
  emit showSysTrayMessage(zvui::APPLICATION_NAME.text(), QString::fromUtf8(kSessionExpired),
                          zvui::APP_IMAGE_SMALL.text(), kSessionExpiredNoticeMs);
  const int waitMs = static_cast<int>(AppSettings::Integer("app_session_end_box_wait_ms"));
  // Blocks the calling thread for up to waitMs, so the box has to be closed on another thread. If
  // both shared one, the box could not give the permit back during the wait and the whole bound
  // would pass.
  const bool permit = sem.tryAcquire(1, waitMs);
  if (!permit) TSLOG_WARN("A message box stayed open for %d ms; reporting the end of the session anyway", waitMs);
  emit SessionTimeOutWithError(status, error);
  // Given back only if it was taken. After a failed wait the open box still holds the permit and
  // returns it itself; a release here as well would leave one permit too many, and two boxes could
  // then be open together. Holding it across the emit keeps a new box from taking it in between.
  if (permit) sem.release(1);
}

// ---- challenges ---------------------------------------------------------------------------------------

void QoraController::getUser(std::vector<std::string> users, std::string userText, QORAChallengeResponse_s response,
                             QORAError_s error) {
  // The user is what is being asked for, so the record's user id stays empty and the known users
  // travel as options.
  QORAAuthResponse_s* record = newChallengeRecord(AppTypes::CHLNG_CHECK_USER, std::string(), response, error);
  record->userText = userText;
  record->options = users;
  // The record goes out through exactly one of the two signals, so it has one receiving side.
  // Status code 141 leads to handleBlockedUser, while 0 or any other code leads to
  // handleChallenge.
  if (response.status.statusCode == kBlockedUser) {
    emit handleBlockedUser(record);
  } else {
    emit handleChallenge(record);
  }
}

void QoraController::getActivationCode(std::string userId, std::string verificationKey, int attemptsLeft,
                                       QORAChallengeResponse_s response, QORAError_s error) {
  emitCodeChallenge(AppTypes::CHLNG_ACT_CODE, userId, verificationKey, attemptsLeft, response, error);
}

void QoraController::selectSecretQuestionAnswer(std::string userId, QORAChallengeOpMode opMode,
                                                std::vector<std::vector<std::string>> questions, int count,
                                                QORAChallengeResponse_s response, QORAError_s error) {
  // The record is completed with a question count of at least 1: a count of 3 stays 3, while 0 or
  // a negative one becomes 1, so the screen has a question to ask in each case.
  QORAAuthResponse_s* record = newChallengeRecord(AppTypes::CHLNG_SEC_QA, userId, response, error);
  record->opMode = opMode;
  record->questions = questions;
  // The gateway may want several questions set at once; the screen asks for each in turn and
  // they go back together.
  record->questionCount = count > 1 ? count : 1;
  emit handleChallenge(record);
}

void QoraController::getSecretAnswer(std::string userId, QORAChallengeOpMode opMode, int attemptsLeft,
                                     QORAChlngResp_s pair, QORAChallengeResponse_s response, QORAError_s error) {
  // Uses the same challenge kind as selectSecretQuestionAnswer. There the record carries a list of
  // questions and a count; here it carries one question with its answer and the attempts left, so
  // a receiver has to look beyond the kind.
  QORAAuthResponse_s* record = newChallengeRecord(AppTypes::CHLNG_SEC_QA, userId, response, error);
  record->opMode = opMode;
  record->attemptsLeft = attemptsLeft;
  record->secretQuestion = pair.challenge;
  record->secretAnswer = pair.response;
  emit handleChallenge(record);
}

void QoraController::getPassword(std::string userId, QORAChallengeOpMode opMode, int attemptsLeft,
                                 QORAChallengeResponse_s response, QORAError_s error) {
  // Written at each password challenge, false included, so the value left by an earlier user does
  // not survive.
  AppStateMgr::SetIsADUser(response.isADUser);
  emitCredentialChallenge(AppTypes::CHLNG_PASSWORD, userId, opMode, attemptsLeft, response, error);
}

void QoraController::getDeviceName(std::string userId, std::string deviceName, QORAChallengeResponse_s response,
                                   QORAError_s error) {
  QORAAuthResponse_s* record = newChallengeRecord(AppTypes::CHLNG_DEV_NAME, userId, response, error);
  record->deviceName = deviceName;
  emit handleChallenge(record);
}

void QoraController::activateNewDeviceOptions(std::string, std::vector<std::string> options,
                                              std::vector<QORAChallengeInfo_s> details) {
  // The SDK passes no response or error with these options, so a response is made up to carry the
  // details in challengeInfo; its other fields keep their defaults. The user id the SDK passes is
  // not handed on.
  QORAChallengeResponse_s response;
  response.challengeInfo = details;
  QORAAuthResponse_s* record =
      newChallengeRecord(AppTypes::CHLNG_VERIFY_AUTH_OPTIONS, std::string(), response, kNoError);
  record->options = options;
  emit handleChallenge(record);
}

void QoraController::getTOTPPassword(std::string userId, QORAChallengeOpMode opMode, int attemptsLeft,
                                     QORAChallengeResponse_s response, QORAError_s error) {
  // Raised here and in onTOTPGenerated, in both before the signal, so a slot that reads the
  // counter already sees this callback counted.
  ++totpFollowUps;
  emitCredentialChallenge(AppTypes::CHLNG_TOTP, userId, opMode, attemptsLeft, response, error);
}

void QoraController::onGetLoginID() {
  emit handleChallenge(
      newChallengeRecord(AppTypes::CHLNG_LOGIN_ID, std::string(), QORAChallengeResponse_s(), kNoError));
}

void QoraController::onHandleCustomChallenge(std::string userId, std::string challengeJson,
                                             QORARequestStatus_s status, QORAError_s error) {
  // This callback brings a bare request status, which is wrapped in a response so that the record
  // has the same shape as for the other challenges. The JSON text is passed on unparsed.
  QORAChallengeResponse_s response;
  response.status = status;
  QORAAuthResponse_s* record = newChallengeRecord(AppTypes::CHLNG_CUSTOM, userId, response, error);
  record->challengeText = challengeJson;
  emit handleChallenge(record);
}

void QoraController::getUserBiometric(std::string userId, QORAChallengeOpMode opMode, int attemptsLeft,
                                      QORAChallengeResponse_s response, QORAError_s error) {
  emitCredentialChallenge(AppTypes::CHLNG_USER_BIOMETRIC, userId, opMode, attemptsLeft, response, error);
}

void QoraController::getEmailAccessCode(std::string userId, std::string verificationKey, int attemptsLeft,
                                        QORAChallengeResponse_s response, QORAError_s error) {
  emitCodeChallenge(AppTypes::CHLNG_EMAIL_ACCESS_CODE, userId, verificationKey, attemptsLeft, response, error);
}

void QoraController::getSMSAccessCode(std::string userId, std::string verificationKey, int attemptsLeft,
                                      QORAChallengeResponse_s response, QORAError_s error) {
  emitCodeChallenge(AppTypes::CHLNG_SMS_ACCESS_CODE, userId, verificationKey, attemptsLeft, response, error);
}

// Empty on purpose of the interface: these calls set no state and raise no signal, so the options
// given here reach no screen, unlike those of activateNewDeviceOptions.
void QoraController::activateUserOptions(std::string, std::vector<std::string>, std::vector<QORAChallengeInfo_s>) {}
void QoraController::hideLoader() {}
void QoraController::showLoader() {}

// ---- login and log-off --------------------------------------------------------------------------------

void QoraController::onUserLoggedIn(std::string userId, QORAChallengeResponse_s response, QORAError_s) {
  // The order matters: user list, session name, login ids and groups are all in place before
  // UserLoggedIn, whose slots may read them from the state store.
  QoraFetchRegisteredUsers();
  AppStateMgr::SetSessionUserName(text(userId));
  // The primary id goes last, so the list has at least one entry. Ids a and b with primary c give
  // a, b, c; with primary a they give a, b, a, as duplicates are not removed.
  QStringList loginIds = textList(response.loginIDs);
  loginIds << text(response.primaryUserID);  // appended even when empty
  AppStateMgr::SetLoginIds(loginIds);
  AppStateMgr::SetPrimaryGroupName(text(response.primaryGroupName));
  AppStateMgr::SetSecondaryGroupNames(textList(response.secondaryGroupNames));
  emit UserLoggedIn(response);
}

void QoraController::onUserLoggedOff(QORAChallengeResponse_s response, QORAError_s error) {
  // Passes the result on unchanged and leaves the login facts stored by onUserLoggedIn as they
  // are.
  emit UserLoggedOffEx(response, error);
}

// ---- time-based codes, credentials and login ids ---------------------------------------------------------

void QoraController::onTOTPRegistrationStatus(QORAError_s error) {
  // Fetched again whatever the error says, and before the signal, so that a slot does not work
  // with the list from before the registration.
  QoraFetchRegisteredUsers();
  emit TotpRegistrationStatusReceived(error);
}

void QoraController::onTOTPGenerated(std::string userName, std::string code, int validitySeconds, QORAError_s error) {
  // Counted for a failed generation too, since the error is only passed on and not looked at here.
  ++totpFollowUps;
  emit TOTPGenerated(text(userName), text(code), validitySeconds, error);
}

void QoraController::credsAvailableForUpdate(std::string userId, std::vector<std::string> credentials) {
  // Has to be QVector<QString>, the container registered in RegisterQoraMetaTypes; another list
  // type would need its own registration before a queued connection could carry it.
  QVector<QString> names;
  names.reserve(static_cast<int>(credentials.size()));
  for (const std::string& name : credentials) names.append(text(name));
  emit CredsForUpdate(text(userId), names);
}

void QoraController::UpdateCredentialResponse(std::string userId, std::string credentialType,
                                              QORARequestStatus_s status, QORAError_s error) {
  emit UpdateResponse(text(userId), text(credentialType), status, error);
}

void QoraController::onLoginIdUpdateStatus(QORARequestStatus_s status, QORAError_s error) {
  emit LoginIdUpdateStatus(status, error);
}

void QoraController::onForgotLoginIdStatus(QORARequestStatus_s status, QORAError_s error) {
  emit ForgotLoginIdStatus(status, error);
}

void QoraController::onNewJWTTokenReceived(std::string tokenJson, QORARequestStatus_s status, QORAError_s error) {
  emit NewJWTTokenReceived(text(tokenJson), status, error);
}

// These two results are dropped: no signal tells the application that they arrived.
void QoraController::onUserEnrollmentResponseReceived(std::string, QORARequestStatus_s, QORAError_s) {}
void QoraController::onResetUserResponseReceived(std::string, QORARequestStatus_s, QORAError_s) {}

// ---- status results ----------------------------------------------------------------------------------

int QoraController::onConfigReceived(QORAStatusGetConfig_s status) {
  auto* record = new QoraCallBackStatus_s;
  record->context = status.appContext;
  record->errorCode = status.errorCode;
  // Attached only when there is text, so a receiver must test configText before it reads through
  // it. The string is a heap copy, because the SDK's record is gone after the return.
  if (!status.config.empty()) record->configText = new std::string(status.config);
  emit ConfigReceived(record);
  return 0;
}

int QoraController::onGetRegistredDeviceDetails(QORAStatusGetRegisteredDeviceDetails_s status) {
  auto* record = newResultRecord<QoraCallBackStatus_s>(status);
  record->text = text(status.devMgmtCoolingPeriodEndTs);
  // An empty device list is not attached, so the receiver must test the pointer and not just the
  // list's size.
  if (!status.devices.empty()) record->devices = new std::vector<QORADeviceDetails>(status.devices);
  emit RegisteredDeviceDetailsRcvd(record);
  return 0;
}

int QoraController::onUpdateDeviceDetails(QORAStatusUpdateDeviceDetails_s status) {
  // The outcome of the update lies wholly in the error code and response status; the record brings
  // no device data.
  auto* record = newResultRecord<QoraCallBackStatus_s>(status);
  emit DeviceDetailsUpdated(record);
  return 0;
}

int QoraController::onGetNotifications(QORAStatusGetNotifications_s status) {
  auto* details = newResultRecord<QoraNotfDetails_s>(status);
  details->total = status.total;
  details->count = status.count;
  // The reported count decides, not the size of the list. With a total of 40 and a count of 0 the
  // record still shows the total but gets no list.
  if (status.count > 0) details->notifications = new std::vector<QORANotification>(status.notifications);
  // Both kinds of request are answered through this callback, and the method id tells them apart.
  // 18 goes to the poll signal, any other id to the signal for ordinary requests, so neither
  // receiver gets the other's records.
  if (status.methodID == kPollRequest) {
    emit NotificationPollReceived(details);
  } else {
    emit NotificationsReceived(details);
  }
  return 0;
}

int QoraController::onUpdateNotification(QORAStatusUpdateNotification status) {
  auto* details = newResultRecord<QoraNotfDetails_s>(status, false);  // no context in this result
  // With no context in the record, the notification's id is what lets a receiver match the result
  // to its request.
  details->text = text(status.notification_uuid);
  emit NotificationUpdated(details);
  return 0;
}

int QoraController::onGetNotificationHistory(QORAStatusGetNotificationHistory_s status) {
  auto* details = newResultRecord<QoraNotfDetails_s>(status);
  // Taken from the list itself, so 3 entries give a count of 3; the total is not set for a
  // history.
  details->count = static_cast<int>(status.history.size());
  if (!status.history.empty()) details->history = new std::vector<QORANotificationHistory>(status.history);
  emit NotificationHistoryReceived(details);
  return 0;
}

int QoraController::onGetPostLoginChallenges(QORAStatusGetPostLoginChallenges_s) { return 0; }

// The older interface's own operations: the application never starts an older instance, so
// the SDK never calls them.
int QoraController::onInitializeCompleted(QORAStatusInit_s) { return 0; }
int QoraController::onPauseRuntime(QORAStatusPause_s) { return 0; }
int QoraController::onResumeRuntime(QORAStatusResume_s) { return 0; }
int QoraController::onCheckChallengeResponseStatus(QORAStatusCheckChallengesResponse_s) { return 0; }
int QoraController::onGetAllChallengeStatus(QORAStatusGetAllChallenges_s) { return 0; }
int QoraController::onUpdateChallengeStatus(QORAStatusUpdateChallenges_s) { return 0; }
int QoraController::onLogOff(QORAStatusLogOff_s) { return 0; }

// ---- synchronous answers --------------------------------------------------------------------------------

QORAIWACreds_s QoraController::getCredentials(std::string url) {
  // Status 2: the answer comes later through setIWACredentials; the SDK keeps the requests
  // waiting until then.
  QORAIWACreds_s answer;
  answer.iwaStatus = 2;
  // Guards pendingIwaUrls, which ProvideIwaCreds changes as well. The search and the insertion
  // happen under one lock, so two requests for the same address cannot both open a prompt. It is
  // still held during the emits: a slot running directly inside one must not call ProvideIwaCreds,
  // which would ask for the same lock again.
  QWriteLocker guard(&iwaLock);
  if (std::find(pendingIwaUrls.begin(), pendingIwaUrls.end(), url) != pendingIwaUrls.end()) {
    emit ShowAppWidget();  // a prompt for this address is still open
  } else {
    pendingIwaUrls.push_back(url);
    emit GetIwaCreds(text(url));
  }
  return answer;
}

// Delivers the answer that getCredentials put off with status 2: status 0 comes with a name and
// password, status 1 means that none were given.
void QoraController::ProvideIwaCreds(bool bStatus, QString qszUser, QString qszPass, QString qszUrl) {
  QORAIWACreds_s credentials;
  if (bStatus) {
    credentials.userName = utf8(qszUser);
    credentials.password = utf8(qszPass);
    credentials.iwaStatus = 0;
  } else {
    credentials.iwaStatus = 1;
  }
  // Converted back to the exact bytes that getCredentials stored, because the entry is found by
  // plain string comparison.
  const std::string url = utf8(qszUrl);
  // Called before iwaLock is taken, so a getCredentials callback raised by this call does not run
  // into a lock held here.
  QoraSdk::Get().setIWACredentials(url, credentials);
  // Overwrites the string's buffer before it is freed; unlike a plain memset, this call is not
  // optimized away. The test skips the case where there are no bytes to wipe.
  if (!credentials.password.empty()) OPENSSL_cleanse(&credentials.password[0], credentials.password.size());
  QWriteLocker guard(&iwaLock);
  const auto it = std::find(pendingIwaUrls.begin(), pendingIwaUrls.end(), url);
  // The entry may be missing, for instance on a second answer for the same address, and erasing
  // end() is undefined. One erase is enough, since getCredentials adds an address only once.
  if (it != pendingIwaUrls.end()) pendingIwaUrls.erase(it);
}

void QoraController::onSdkLogPrintRequest(void*, QORALoggingLevel level, std::string line) {
  emit PrintSdkLogs(level, text(line));
}

std::string QoraController::getApplicationSpecificValues(QORAApplicationValueType type) {
  // The SDK waits for the returned string, so each value is worked out on its calling thread. A
  // type not listed gives an empty string.
  switch (static_cast<int>(type)) {
    case QORA_APP_DATA_DIR:
      return utf8(AppStateMgr::GetAppDirPath());
    case QORA_APP_NAME:
      return utf8(QCoreApplication::applicationName());
    case QORA_APP_VERSION:
      return utf8(QCoreApplication::applicationVersion());
    case QORA_APP_PLATFORM:
      return utf8(AppSettings::Text("platform_name"));
    // The whole version string goes in as Base64, which keeps the JSON plain ASCII whatever bytes
    // it holds: "10" gives {"OS_MAJOR":"MTA="}. The braces are needed because a jump to default
    // may not pass initialized locals.
    case QORA_APP_FINGERPRINT_EXTRA: {
      const QByteArray tag = QByteArray::fromStdString(zv::getOsVersionInfo());
      QJsonObject object;
      object.insert(QStringLiteral("OS_MAJOR"), QString::fromLatin1(tag.toBase64()));
      return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
    }
    default:
      return std::string();
  }
}
