// The operations of QORAEx: argument checks and trimming, then one core function.
#include "sdk/qora_ex.h"

#include "core/challenge/auth_flows.h"
#include "core/challenge/config_requests.h"
#include "core/challenge/credential_setters.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/totp.h"
#include "core/context/core_context.h"
#include "core/context/pause_resume.h"
#include "core/context/session_end.h"
#include "core/context/token_refresh.h"
#include "core/context/not_available.h"
#include "core/context/privacy_scope.h"
#include "base/errors/core_error.h"
#include "core/postlogin/notifications.h"
#include "core/postlogin/postlogin.h"
#include "sdk/host/sqlite_handler.h"
#include "sdk/qora_challenge_bridge.h"
#include "sdk/qora_ex_internal.h"
#include "sdk/qora_json_converters.h"
#include "sdk/qora_services.h"
#include "tunnels/service_access.h"
#include "tunnels/tunnels.h"

#include <cstdlib>
#include <new>

namespace {

// Uses the same trim set as the URL check of qora_open_http_connection. Callers test and pass on
// the trimmed copy, so a text made only of characters in that set counts as empty and is refused
// before the core is called.
std::string trimmed(const std::string& text) { return kvstore::trim(text, kvstore::kTrimSet); }

// Copies a text the core handed out into out and releases the core's copy.
void take_text(char*& text, std::string& out) {
  // With no text, out keeps what it held, which is why the getters below clear their output before
  // they call the core.
  if (!text) return;
  // The copy has to come before the release. The pointer is a reference to the caller's own
  // variable, so setting it to NULL afterwards makes a later std::free on it a no-op instead of a
  // second release.
  out = text;
  std::free(text);
  text = nullptr;
}

}  // namespace

// ---- answers to challenges (credential setters) ---------------------------------------------------

QORAError_s QORAEx::setUser(const std::string& userID) { return GetErrorInfo(SetUser(core(), userID.c_str())); }

QORAError_s QORAEx::setActivationCode(const std::string& activationCode) {
  return GetErrorInfo(SetActivationCode(core(), activationCode.c_str()));
}

QORAError_s QORAEx::activateUsing(const std::string& activationChoice) {
  return GetErrorInfo(ActivateUsing(core(), activationChoice.c_str()));
}

QORAError_s QORAEx::setDeviceName(const std::string& deviceName) {
  return GetErrorInfo(SetDeviceName(core(), deviceName.c_str()));
}

QORAError_s QORAEx::setPassword(const std::string& password, QORAChallengeOpMode opMode) {
  return GetErrorInfo(SetPassword(core(), password.c_str(), opMode));
}

QORAError_s QORAEx::setEmailAccessCode(const std::string& accessCode) {
  return GetErrorInfo(SetEmailAccessCode(core(), accessCode.c_str()));
}

QORAError_s QORAEx::setSMSAccessCode(const std::string& accessCode, QORAChallengeOpMode opMode) {
  return GetErrorInfo(SetSMSAccessCode(core(), accessCode.c_str(), opMode));
}

QORAError_s QORAEx::setSecretQuestionAnswer(const std::vector<QORAChlngResp_s>& answers, QORAChallengeOpMode opMode) {
  // {question, answer} pairs pointing at the records' texts, in order, ended by an empty entry;
  // the core copies what it keeps during the call.
  std::vector<chlng_resp_t_> pairs(answers.size());
  // One slot more than there are answers, all NULL at first, so the slot the loop never fills is
  // the end mark. Two answers give three slots: list[0] and list[1] are set and list[2] stays
  // NULL. With no answers the core gets a list holding only the end mark.
  std::vector<chlng_resp_t_*> list(answers.size() + 1, nullptr);
  for (size_t i = 0; i < answers.size(); ++i) {
    // The casts only fit the texts to the char* fields; nothing is copied here, so answers must
    // stay unchanged until the call returns. The pairs were sized up front for a similar reason:
    // growing that vector inside the loop would move its elements and leave the addresses already
    // in list dangling.
    pairs[i].challenge = const_cast<char*>(answers[i].challenge.c_str());
    pairs[i].response = const_cast<char*>(answers[i].response.c_str());
    list[i] = &pairs[i];
  }
  return GetErrorInfo(SetSecretQuestionAnswer(core(), list.data(), opMode));
}

QORAError_s QORAEx::activateDeviceUsingVerifyAuth(const std::string& answer) {
  return GetErrorInfo(AddDeviceUsingVerifyAuth(core(), answer.c_str()));
}

QORAError_s QORAEx::setUserBiometric(const std::string& biometricTemplateData, QORAChallengeOpMode opMode) {
  return GetErrorInfo(SetUserBiometric(core(), biometricTemplateData.c_str(), opMode));
}

QORAError_s QORAEx::submitCustomChallengeResponse(const std::string& customChallengeJson) {
  return GetErrorInfo(SubmitCustomChallengeResponse(core(), customChallengeJson.c_str()));
}
// Both passwords are plain strings, so swapping them would still compile: the current one goes
// first, the new one second, here and in the core call.
QORAError_s QORAEx::updatePassword(const std::string& currentPassword, const std::string& newPassword,
                                   QORAChallengeOpMode opMode) {
  return GetErrorInfo(UpdatePassword(core(), currentPassword.c_str(), newPassword.c_str(), opMode));
}

// ---- time-based codes -----------------------------------------------------------------------------

QORAError_s QORAEx::generateTOTP(const std::string& userID) {
  // The use is a named local because two contexts are read from it. Both then come from one and
  // the same use, which lasts until the function returns, whereas two separate core() calls could
  // see the instance at two different moments.
  const CoreUse use = core();
  return GetErrorInfo(GenerateTOTP(use.core(), use.totp(), userID.c_str()));
}

QORAError_s QORAEx::setTOTPPassword(const std::string& password) {
  const CoreUse use = core();
  return GetErrorInfo(SetTOTPPassword(use.core(), use.totp(), password.c_str()));
}

QORAError_s QORAEx::fetchRegisteredTOTPUsers(std::vector<std::string>& users) {
  char** list = nullptr;
  const CoreUse use = core();
  const int result = FetchRegisteredTOTPUsers(use.core(), use.totp(), &list);
  // The list decides, not the result: whatever the core handed out is converted and then released
  // with the core's own list function, even beside an error code. When there is no list, users is
  // left as the caller passed it.
  if (list) {
    convertStringArrayToVector(list, users);
    core_free_text_list(&list);
  }
  return GetErrorInfo(result);
}

// ---- flows ----------------------------------------------------------------------------------------

QORAError_s QORAEx::initiateUpdateFlowForCredential(const std::string& credentialName) {
  return GetErrorInfo(InitiateUpdateFlowForCredential(core(), credentialName.c_str()));
}
QORAError_s QORAEx::resetChallenge() { return GetErrorInfo(ResetSDKAuthState(core())); }
QORAError_s QORAEx::fallbackNewDeviceActivationFlow() { return GetErrorInfo(FallbackNewDeviceActivationFlow(core())); }
QORAError_s QORAEx::forgotPassword() { return GetErrorInfo(ForgotPassword(core())); }
QORAError_s QORAEx::forgotPasswordByUserID(const std::string& userID) {
  return GetErrorInfo(ForgotPasswordByUserID(core(), userID.c_str()));
}
QORAError_s QORAEx::resendActivationCode() { return GetErrorInfo(ResendActivationCode(core())); }
QORAError_s QORAEx::resetBlockedUserAccount() { return GetErrorInfo(ResetBlockedUserAccount(core())); }
QORAError_s QORAEx::addAlternateLoginId(const std::string& loginID) {
  // A NUL inside the text would cut the header it becomes: refused like the core refuses CR and LF.
  if (loginID.find('\0') != std::string::npos) {
    return GetErrorInfo(core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_ADD_ALTERNATE_LOGIN_ID, 0, 27));
  }
  return GetErrorInfo(AddAlternateLoginID(core(), loginID.c_str()));
}
QORAError_s QORAEx::forgotLoginId(const std::string& requestData, const std::string& requestDataType) {
  // Either text is enough to refuse the call, and this happens before the core is reached. The
  // error carries this operation's own API number, so it can be told apart from the same refusal
  // in addAlternateLoginId.
  if (requestData.find('\0') != std::string::npos || requestDataType.find('\0') != std::string::npos) {
    return GetErrorInfo(core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_FORGOT_LOGIN_ID, 0, 27));
  }
  return GetErrorInfo(ForgotLoginID(core(), requestData.c_str(), requestDataType.c_str()));
}
QORAError_s QORAEx::requestNewJWTToken(const std::string& reason) {
  return GetErrorInfo(RequestNewJWTToken(core(), reason.c_str()));
}

// The biometric of this device is not the gateway's business: there is nothing to send, and the
// flag is ignored. The answer is a success all the same, so that an application may call it
// unconditionally.
QORAError_s QORAEx::updateBiometric(bool) { return GetErrorInfo(0); }

// Six texts of the same type in a row: the compiler cannot notice two that change places, so the
// order here has to be kept in step with enrollUser.
QORAError_s QORAEx::enrollUserInZAVRID(const std::string& userID, const std::string& firstName,
                                       const std::string& lastName, const std::string& email,
                                       const std::string& mobileNumber, const std::string& groupName) {
  return GetErrorInfo(enrollUser(core(), userID.c_str(), firstName.c_str(), lastName.c_str(), email.c_str(),
                                 mobileNumber.c_str(), groupName.c_str()));
}

// The user reset has no request behind it: it answers "not supported" rather than a success for
// an action that never happened.
QORAError_s QORAEx::resetUserInZAVRID(const std::string&) { return GetErrorInfo(QORA_ERR_FEATURE_NOT_SUPPORTED); }

// ---- services -------------------------------------------------------------------------------------

QORAError_s QORAEx::getServiceByServiceName(const std::string& serviceName, QORAService_s& service) {
  const std::string name = trimmed(serviceName);
  if (name.empty()) return GetErrorInfo(QORA_ERR_INVALID_SERVICE);
  return GetErrorInfo(lookUpServiceByName(core(), name, service));
}

QORAError_s QORAEx::getServiceByTargetCoordinate(const std::string& targetHost, uint16_t targetPort,
                                                 std::vector<QORAService_s>& services) {
  // The host is checked before the port, so a call with an empty host and port 0 reports the host.
  // Zero is the only port that needs refusing, since uint16_t already limits the rest to 1 through
  // 65535. On both refusals services is left untouched.
  const std::string host = trimmed(targetHost);
  if (host.empty()) return GetErrorInfo(QORA_ERR_INVALID_HOST);
  if (targetPort == 0) return GetErrorInfo(QORA_ERR_INVALID_PORT);
  return GetErrorInfo(lookUpServicesByTarget(core(), host, targetPort, services));
}

QORAError_s QORAEx::getAllServices(std::vector<QORAService_s>** services) {
  std::vector<QORAService_s> converted;
  const int result = lookUpAllServices(core(), converted);
  // The caller's pointer is written only for a successful lookup that found something. After an
  // error or an empty result it still holds its earlier value, so a caller that wants to tell
  // these cases apart sets it to NULL first. The local list is moved, not copied, and is not used
  // again.
  if (result == 0 && !converted.empty() && services) {
    // The caller owns the new list.
    *services = new (std::nothrow) std::vector<QORAService_s>(std::move(converted));
  }
  return GetErrorInfo(result);
}
// Start and stop share one helper: the flag picks the direction, and the error code handed along
// is the one that belongs to that direction, so the two must be changed together.
QORAError_s QORAEx::serviceAccessStart(const QORAService_s& service) {
  return GetErrorInfo(startOrStopService(core(), service, true, QORA_ERR_START_SERVICE));
}

QORAError_s QORAEx::serviceAccessStop(const QORAService_s& service) {
  return GetErrorInfo(startOrStopService(core(), service, false, QORA_ERR_STOP_SERVICE));
}

QORAError_s QORAEx::serviceAccessStartAll() { return GetErrorInfo(coreServiceAccessStartAll(core())); }
QORAError_s QORAEx::serviceAccessStopAll() { return GetErrorInfo(coreServiceAccessStopAll(core())); }

// ---- session facts and local encryption -----------------------------------------------------------

QORAError_s QORAEx::getDefaultCipherSpec(std::string& cipherSpec) {
  // Cleared before the call, so that after a failure the caller finds an empty text and not one
  // left from an earlier call.
  cipherSpec.clear();
  char* text = nullptr;
  const int result = coreGetDefaultCipherSpec(core(), &text);
  if (result == 0) take_text(text, cipherSpec);
  // Covers a text that came back together with an error, which is released without being shown to
  // the caller. After a success take_text has already set the pointer to NULL, and freeing NULL
  // does nothing.
  std::free(text);
  return GetErrorInfo(result);
}

QORAError_s QORAEx::getDefaultCipherSalt(std::string& cipherSalt) {
  cipherSalt.clear();
  char* text = nullptr;
  const int result = coreGetDefaultCipherSalt(core(), &text);
  if (result == 0) take_text(text, cipherSalt);
  std::free(text);
  return GetErrorInfo(result);
}

namespace {

// Shared body of the three identity getters, which differ only in the core function they call.
// Unlike the cipher getters above, it passes on a text even when the result is an error; out is
// empty only when no text came. The error conversion is static, so this free function can use it
// without an instance.
template <typename Getter>
QORAError_s copy_out(Getter getter, core_ctx_t* core, std::string& out) {
  out.clear();
  char* text = nullptr;
  const int result = getter(core, &text);
  take_text(text, out);  // whatever the core handed out
  return QORAEx::GetErrorInfo(result);
}

}  // namespace

// The value returned by core() is a temporary of the whole return expression, so it outlives the
// call to copy_out and the core function inside it. Storing just the raw pointer first would end
// that use too early.
QORAError_s QORAEx::getSessionID(std::string& sessionID) { return copy_out(coreGetSessionID, core(), sessionID); }
QORAError_s QORAEx::getAgentID(std::string& agentID) { return copy_out(coreGetAgentID, core(), agentID); }
QORAError_s QORAEx::getDeviceID(std::string& deviceID) { return copy_out(coreGetDeviceID, core(), deviceID); }

QORAError_s QORAEx::encryptDataPacket(int privacyScope, const std::string& cipherSpec, const std::string& cipherSalt,
                                      const unsigned char* input, int inputLength, unsigned char** output,
                                      int* outputLength) {
  // A missing input is reported before a bad length, so NULL with length 0 gives the "empty" code,
  // while a valid pointer with length 0 or less gives the "length invalid" code. Neither refusal
  // writes to output or outputLength.
  if (!input) return GetErrorInfo(QORA_ERR_PLAINTEXT_EMPTY);
  if (inputLength <= 0) return GetErrorInfo(QORA_ERR_PLAINTEXT_LENGTH_INVALID);
  // The core writes into an int32_t of its own, which is then copied to the caller's int. Starting
  // at 0 means that a call which sets no length reports 0.
  int32_t length = 0;
  const int result = coreEncryptDataPacket(core(), privacyScope, cipherSpec.c_str(), cipherSalt.c_str(), input,
                                           inputLength, output, outputLength ? &length : nullptr);
  // Done whatever the result, so once the core has been called the caller's length no longer holds
  // an old value. A caller that passed NULL gets no length, and the core was given NULL for it as
  // well.
  if (outputLength) *outputLength = length;
  return GetErrorInfo(result);
}

QORAError_s QORAEx::decryptDataPacket(int privacyScope, const std::string& cipherSpec, const std::string& cipherSalt,
                                      const unsigned char* input, int inputLength, unsigned char** output,
                                      int* outputLength) {
  // The same order of checks and handling of the length as in encryptDataPacket, but with the
  // ciphertext codes, so an application can tell from the code alone which direction was refused.
  if (!input) return GetErrorInfo(QORA_ERR_CIPHERTEXT_EMPTY);
  if (inputLength <= 0) return GetErrorInfo(QORA_ERR_CIPHERTEXT_LENGTH_INVALID);
  int32_t length = 0;
  const int result = coreDecryptDataPacket(core(), privacyScope, cipherSpec.c_str(), cipherSalt.c_str(), input,
                                           inputLength, output, outputLength ? &length : nullptr);
  if (outputLength) *outputLength = length;
  return GetErrorInfo(result);
}

// ---- gateway requests -----------------------------------------------------------------------------

QORAError_s QORAEx::terminate() {
  const int result = coreTerminate(core());
  // The termination runs on the core's thread and may already have ended this object (the
  // status bridge destroys it after onTerminate): only the record of the result is safe here.
  if (result == 0) QORAExAccess::forgetContexts(this);
  // Needs nothing from the object, which may be gone by now: result is a local and GetErrorInfo is
  // static. Anything added after coreTerminate has to keep to this and not read a member.
  return GetErrorInfo(result);
}

QORAError_s QORAEx::getConfig(const std::string& userID) {
  // Not trimmed: a blank is a user id the gateway may know.
  if (userID.empty()) return GetErrorInfo(QORA_ERR_GET_CONFIG);
  // Kept in a named local because the core gets a bare pointer into it, which must stay valid
  // during the call. The length passed is that of this built request text, not of the user id.
  const std::string request = configRequestText(userID);
  return GetErrorInfo(coreGetConfig(core(), request.c_str(), static_cast<int>(request.size())));
}

QORAError_s QORAEx::getAllChallenges(const std::string& userID) {
  const std::string id = trimmed(userID);
  if (id.empty()) return GetErrorInfo(QORA_ERR_GET_ALL_CHALLENGES);
  // Pointer and length both come from the trimmed copy and must stay a pair: an id of 7 characters
  // that loses 2 to trimming is passed with length 5. Taking the length from userID would make the
  // core read past the end of the text.
  return GetErrorInfo(coreGetAllChallenges(core(), id.c_str(), static_cast<int>(id.size())));
}

QORAError_s QORAEx::logOff(const std::string& userID) {
  const std::string id = trimmed(userID);
  if (id.empty()) return GetErrorInfo(QORA_ERR_LOGOFF);
  return GetErrorInfo(coreLogOff(core(), id.c_str(), static_cast<int>(id.size())));
}

namespace {

// Empty texts reach the core as absent.
const char* absent_when_empty(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

QORAError_s QORAEx::getNotifications(int recordCount, int startRecord, const std::string& enterpriseID,
                                     const std::string& startDate, const std::string& endDate) {
  // The core wants the enterprise id between the two numbers, while this method takes both numbers
  // first. Record count and start record are both int, so a mix-up would compile. The pointers
  // refer to the caller's strings and are good for this call only.
  return GetErrorInfo(coreGetNotifications(core(), recordCount, absent_when_empty(enterpriseID), startRecord,
                                           absent_when_empty(startDate), absent_when_empty(endDate)));
}

QORAError_s QORAEx::getNotificationsEx(int recordCount, int startRecord, const std::string& enterpriseID,
                                       const std::string& startDate, const std::string& endDate) {
  return GetErrorInfo(coreGetNotificationsEx(core(), recordCount, absent_when_empty(enterpriseID), startRecord,
                                             absent_when_empty(startDate), absent_when_empty(endDate)));
}

QORAError_s QORAEx::updateNotification(const std::string& notificationID, const std::string& notificationResponse) {
  // Both texts go on as they are, so an empty response reaches the core as "" and not as absent,
  // unlike the filters of the notification queries.
  return GetErrorInfo(coreUpdateNotification(core(), notificationID.c_str(), notificationResponse.c_str()));
}

QORAError_s QORAEx::getNotificationHistory(int recordCount, const std::string& enterpriseID, int startRecord,
                                           const std::string& startDate, const std::string& endDate,
                                           const std::string& status, const std::string& action,
                                           const std::string& keyword, const std::string& deviceUUID) {
  // The numbers are already in the core's order here, with the enterprise id between them, unlike
  // in getNotifications. Each of the eight text filters may be left empty on its own, and the
  // others still apply in their places.
  return GetErrorInfo(coreGetNotificationHistory(core(), recordCount, absent_when_empty(enterpriseID), startRecord,
                                                 absent_when_empty(startDate), absent_when_empty(endDate),
                                                 absent_when_empty(status), absent_when_empty(action),
                                                 absent_when_empty(keyword), absent_when_empty(deviceUUID)));
}

QORAError_s QORAEx::getRegisteredDeviceDetails(const std::string& userID) {
  const std::string id = trimmed(userID);
  if (id.empty()) return GetErrorInfo(QORA_ERR_USERID_EMPTY);
  return GetErrorInfo(coreGetRegistredDeviceDetails(core(), id.c_str()));
}

QORAError_s QORAEx::updateDeviceDetails(const std::string& userID, const std::vector<QORADeviceDetails>& devices) {
  const std::string id = trimmed(userID);
  if (id.empty() || devices.empty()) return GetErrorInfo(QORA_ERR_USERID_EMPTY);
  std::string json;
  serializeDeviceDetails(devices, json);
  // The serializer's result is judged by its text alone. The device list is known not to be empty
  // at this point, so an empty text cannot mean that there was nothing to write, and no update is
  // sent.
  if (json.empty()) return GetErrorInfo(QORA_ERR_FAILED_TO_SERIALIZE_JSON);
  return GetErrorInfo(coreUpdateDeviceDetails(core(), id.c_str(), json.c_str()));
}

QORAError_s QORAEx::setIWACredentials(const std::string& url, const QORAIWACreds_s& credentials) {
  // The record is taken apart into single arguments; url, user name and password are passed
  // exactly as given, without trimming or a check for emptiness.
  return GetErrorInfo(coreSetIWACredentials(core(), url.c_str(), credentials.userName.c_str(),
                                            credentials.password.c_str(), credentials.iwaStatus));
}
