// The operations of QORA objects: argument checks and trimming, then one core function.
//
// Where the core function behind an operation is not part of this build, the operation still
// runs its own checks and then answers QORA_ERR_FEATURE_NOT_SUPPORTED (logged with the core
// function's name); a core function that is built but not yet available answers the core's
// "not available" error word, whose identifier is the same.
#include "sdk/qora.h"

#include "base/errors/core_error.h"
#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/challenge_submit.h"
#include "core/challenge/engine_flows.h"
#include "core/context/core_context.h"
#include "core/context/not_available.h"
#include "core/context/privacy_scope.h"
#include "core/context/session_end.h"
#include "core/postlogin/notifications.h"
#include "core/postlogin/postlogin.h"
#include "sdk/host/sqlite_handler.h"
#include "sdk/qora_ex_internal.h"
#include "sdk/qora_internal.h"
#include "sdk/qora_json_converters.h"
#include "sdk/qora_services.h"
#include "tunnels/service_access.h"
#include "tunnels/tunnels.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

namespace {

// A text made only of characters in this trim set becomes empty, so it fails the caller's empty
// check instead of reaching the core.
std::string trimmed(const std::string& text) { return kvstore::trim(text, kvstore::kTrimSet); }

// The operation's core function is not built yet.
int not_built(const char* core_function) {
  core_log_not_available(core_function);
  return QORA_ERR_FEATURE_NOT_SUPPORTED;
}

// The result of a core function as the operation answers it: a core function that is built but
// not yet available (its packed word carries the core's "not available" error) answers "not
// supported" like one that is not built at all, whatever its API's own mapping would make of it.
int from_core(int word) {
  // Identifiers the SDK makes itself, such as the missing code of copy_id or the no_memory value
  // of startOrStopService, also come through here and are decoded like core words, so none of them
  // may decode to the "not available" error.
  uint16_t layer = 0, api = 0, operation = 0, error = 0;
  core_decode_error(word, &layer, &api, &operation, &error);
  // Only the error field is compared, so it does not matter which layer, API or operation reported
  // it. The test on word keeps success at 0 whatever the decoder leaves in the fields.
  return word != 0 && error == CORE_ERR_NOT_AVAILABLE ? QORA_ERR_FEATURE_NOT_SUPPORTED : word;
}

// A challenge list as the core's "chlng" JSON (answers in clear: wiped when released).
struct challenge_json_t {
  // Null means that no text was made. The struct owns the text through a plain pointer, so pass it
  // by reference: a copy would wipe and free the same memory twice.
  char* text = nullptr;
  ~challenge_json_t() {
    if (!text) return;
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about
    // to be freed. It has to run before free and covers the text up to its terminator.
    OPENSSL_cleanse(text, std::strlen(text));
    std::free(text);
  }
};

// A text the core handed out, copied into out (when there is one) and released.
void take_text(char*& text, std::string& out) {
  if (text) out = text;
  std::free(text);
  // The pointer is taken by reference, so the caller's own variable becomes null and a second free
  // of it, as in copy_cipher_value, does nothing.
  text = nullptr;
}

// The identity getters: the out text is emptied first; a core error empties it and is returned;
// a missing or empty id gives `missing`.
template <typename Getter>
int copy_id(Getter getter, core_ctx_t* core, std::string& out, int missing) {
  out.clear();
  char* text = nullptr;
  const int result = getter(core, &text);
  if (result != 0) {
    std::free(text);
    out.clear();
    return result;
  }
  take_text(text, out);
  // A result of 0 alone is not enough: when the core answers 0 with a null or "" text, out stays
  // empty and getSessionID, for one, gives QORA_ERR_GET_SESSION_ID.
  return out.empty() ? missing : 0;
}

// The cipher getters: a core error empties the out text; on success it receives the core's text
// when there is one.
template <typename Getter>
int copy_cipher_value(Getter getter, core_ctx_t* core, std::string& out) {
  out.clear();
  char* text = nullptr;
  const int result = getter(core, &text);
  if (result == 0) take_text(text, out);
  // On success take_text has already set text to null and this free does nothing; on an error it
  // releases whatever the getter left. Unlike in copy_id, an empty value with result 0 stays a
  // success.
  std::free(text);
  return result;
}

// The challenge list of checkChallengeResponse and updateChallenges, checked and serialised.
int challenge_request(const std::vector<QORAChallenge_s>& challenges, const std::string& userID, std::string& id,
                      challenge_json_t& json) {
  id = trimmed(userID);
  if (id.empty()) return QORA_ERR_USERID_EMPTY;
  if (challenges.empty()) return QORA_ERR_CHALLENGE_EMPTY;
  // The return value is not looked at; a json.text that is no longer null is the sign of success.
  // The empty list has to be refused before this, since the serialiser leaves the pointer null for
  // it and the caller would get the serialising error instead.
  serializeChallenge(challenges, &json.text);
  if (!json.text) return QORA_ERR_FAILED_TO_SERIALIZE_JSON;
  return 0;
}

}  // namespace

// ---- services -------------------------------------------------------------------------------------

int QORA::getServiceByServiceName(const std::string& serviceName, QORAService_s& service) {
  // The operations here declare this object before anything else, so it exists during the argument
  // checks and, as the first local, is destroyed after the others. Its core() gives the context
  // for the core call.
  QORAOperation operation(this);
  const std::string name = trimmed(serviceName);
  if (name.empty()) return QORA_ERR_INVALID_SERVICE;
  return from_core(lookUpServiceByName(operation.core(), name, service));
}

int QORA::getServiceByTargetCoordinate(const std::string& targetHost, uint16_t targetPort,
                                       std::vector<QORAService_s>& services) {
  QORAOperation operation(this);
  const std::string host = trimmed(targetHost);
  if (host.empty()) return QORA_ERR_INVALID_HOST;
  if (targetPort == 0) return QORA_ERR_INVALID_PORT;
  return from_core(lookUpServicesByTarget(operation.core(), host, targetPort, services));
}

int QORA::getAllServices(std::vector<QORAService_s>& services) {
  QORAOperation operation(this);
  // Needed because lookUpAllServices leaves the list alone when the core fails; without it the
  // caller could take the services of an earlier call for current ones.
  services.clear();
  return from_core(lookUpAllServices(operation.core(), services));
}

// Only the name, target host, target port and local port of the record reach the core. The record
// is const and accessStarted keeps its old value, so look the service up again to see its new
// state.
int QORA::serviceAccessStart(const QORAService_s& service) {
  QORAOperation operation(this);
  return from_core(startOrStopService(operation.core(), service, true, QORA_ERR_GET_SERVICE));
}

int QORA::serviceAccessStop(const QORAService_s& service) {
  QORAOperation operation(this);
  return from_core(startOrStopService(operation.core(), service, false, QORA_ERR_GET_SERVICE));
}

int QORA::serviceAccessStartAll() {
  QORAOperation operation(this);
  return from_core(coreServiceAccessStartAll(operation.core()));
}

int QORA::serviceAccessStopAll() {
  QORAOperation operation(this);
  return from_core(coreServiceAccessStopAll(operation.core()));
}

// ---- session facts and local encryption -----------------------------------------------------------

int QORA::getDefaultCipherSpec(std::string& cipherSpec) {
  QORAOperation operation(this);
  return from_core(copy_cipher_value(coreGetDefaultCipherSpec, operation.core(), cipherSpec));
}

int QORA::getDefaultCipherSalt(std::string& cipherSalt) {
  QORAOperation operation(this);
  return from_core(copy_cipher_value(coreGetDefaultCipherSalt, operation.core(), cipherSalt));
}

int QORA::getSessionID(std::string& sessionID) {
  QORAOperation operation(this);
  return from_core(copy_id(coreGetSessionID, operation.core(), sessionID, QORA_ERR_GET_SESSION_ID));
}

int QORA::getAgentID(std::string& agentID) {
  QORAOperation operation(this);
  return from_core(copy_id(coreGetAgentID, operation.core(), agentID, QORA_ERR_GET_AGENT_ID));
}

int QORA::getDeviceID(std::string& deviceID) {
  QORAOperation operation(this);
  return from_core(copy_id(coreGetDeviceID, operation.core(), deviceID, QORA_ERR_GET_DEVICE_ID));
}

int QORA::encryptDataPacket(int privacyScope, const std::string& cipherSpec, const std::string& cipherSalt,
                            const unsigned char* input, int inputLength, unsigned char** output, int* outputLength) {
  QORAOperation operation(this);
  if (!input) return QORA_ERR_PLAINTEXT_EMPTY;
  if (inputLength <= 0) return QORA_ERR_PLAINTEXT_LENGTH_INVALID;
  // The core writes its length here, and *outputLength is set only after the call: if the core
  // fails without writing a length, the caller reads 0. A caller that passes no outputLength makes
  // the core get null instead of &length.
  int32_t length = 0;
  const int result = coreEncryptDataPacket(operation.core(), privacyScope, cipherSpec.c_str(), cipherSalt.c_str(),
                                           input, inputLength, output, outputLength ? &length : nullptr);
  if (outputLength) *outputLength = length;
  return from_core(result);
}

int QORA::decryptDataPacket(int privacyScope, const std::string& cipherSpec, const std::string& cipherSalt,
                            const unsigned char* input, int inputLength, unsigned char** output, int* outputLength) {
  QORAOperation operation(this);
  // A null input is reported before a bad length, so null with length 0 gives
  // QORA_ERR_CIPHERTEXT_EMPTY. Both early returns leave output and outputLength as they were.
  if (!input) return QORA_ERR_CIPHERTEXT_EMPTY;
  if (inputLength <= 0) return QORA_ERR_CIPHERTEXT_LENGTH_INVALID;
  int32_t length = 0;
  const int result = coreDecryptDataPacket(operation.core(), privacyScope, cipherSpec.c_str(), cipherSalt.c_str(),
                                           input, inputLength, output, outputLength ? &length : nullptr);
  if (outputLength) *outputLength = length;
  return from_core(result);
}

int QORA::encryptHttpRequest(int privacyScope, const std::string& cipherSpec, const std::string& cipherSalt,
                             const char* request, int length, char** output, int* outputLength) {
  QORAOperation operation(this);
  if (!request) return QORA_ERR_PLAINTEXT_EMPTY;
  if (length <= 0) return QORA_ERR_PLAINTEXT_LENGTH_INVALID;
  int32_t out_length = 0;
  // An unknown scope does not fail here: 3, for example, becomes the session scope before the core
  // sees it. decryptHttpResponse maps in the same way, so a pair of calls given the same odd value
  // still agrees.
  const int result =
      coreEncryptHttpRequest(operation.core(), getCorePrivacyScope(privacyScope), cipherSpec.c_str(),
                             cipherSalt.c_str(), request, length, output, outputLength ? &out_length : nullptr);
  if (outputLength) *outputLength = out_length;
  return from_core(result);
}

int QORA::decryptHttpResponse(int privacyScope, const std::string& cipherSpec, const std::string& cipherSalt,
                              const char* response, int length, char** output, int* outputLength) {
  QORAOperation operation(this);
  if (!response) return QORA_ERR_CIPHERTEXT_EMPTY;
  if (length <= 0) return QORA_ERR_CIPHERTEXT_LENGTH_INVALID;
  int32_t out_length = 0;
  const int result =
      coreDecryptHttpResponse(operation.core(), getCorePrivacyScope(privacyScope), cipherSpec.c_str(),
                              cipherSalt.c_str(), response, length, output, outputLength ? &out_length : nullptr);
  if (outputLength) *outputLength = out_length;
  return from_core(result);
}

// ---- gateway requests -----------------------------------------------------------------------------

int QORA::getConfig(const std::string& userID) {
  QORAOperation operation(this);
  // Not trimmed: a blank is a user id the gateway may know.
  if (userID.empty()) return QORA_ERR_INVALID_ARGS;
  return not_built("coreGetConfig");
}

int QORA::getAllChallenges(const std::string& userID) {
  QORAOperation operation(this);
  const std::string id = trimmed(userID);
  if (id.empty()) return QORA_ERR_USERID_EMPTY;
  // The length is that of the trimmed id, matching the pointer beside it: an id trimmed to "ann"
  // goes with 3, whatever userID had around it. The pointer is valid only until this operation
  // returns.
  return from_core(coreGetAllChallenges(operation.core(), id.c_str(), static_cast<int>(id.size())));
}

int QORA::checkChallengeResponse(const std::vector<QORAChallenge_s>& challenges, const std::string& userID) {
  QORAOperation operation(this);
  std::string id;
  // Declared after operation, so the answers are wiped and freed before operation is destroyed,
  // once the core call has returned. When a check fails, text is still null and there is nothing
  // to wipe.
  challenge_json_t json;
  const int checked = challenge_request(challenges, userID, id, json);
  if (checked != 0) return checked;
  return from_core(coreCheckChallenge(operation.core(), id.c_str(), static_cast<int>(id.size()), json.text));
}

int QORA::updateChallenges(const std::vector<QORAChallenge_s>& challenges, const std::string& userID) {
  QORAOperation operation(this);
  std::string id;
  challenge_json_t json;
  const int checked = challenge_request(challenges, userID, id, json);
  if (checked != 0) return checked;
  // The older entry of the credential update: the responses in plain form.
  return from_core(coreUpdateChallengeEx(operation.core(), id.c_str(), static_cast<int>(id.size()), json.text, 0));
}

int QORA::logOff(const std::string& userID) {
  QORAOperation operation(this);
  const std::string id = trimmed(userID);
  if (id.empty()) return QORA_ERR_USERID_EMPTY;
  return from_core(coreLogOff(operation.core(), id.c_str(), static_cast<int>(id.size())));
}

int QORA::getPostLoginChallenges(const std::string& userID, const std::string& useCase) {
  QORAOperation operation(this);
  if (trimmed(userID).empty()) return QORA_ERR_USERID_EMPTY;
  // The use case is not trimmed, unlike the user id, so one made only of blanks passes this check
  // and goes to the core as it is.
  if (useCase.empty()) return QORA_ERR_USECASE_EMPTY;
  const std::string id = trimmed(userID);
  return from_core(coreGetPostLoginChallenges(operation.core(), id.c_str(), useCase.c_str()));
}

int QORA::getRegisteredDeviceDetails(const std::string& userID) {
  QORAOperation operation(this);
  const std::string id = trimmed(userID);
  if (id.empty()) return QORA_ERR_USERID_EMPTY;
  return from_core(coreGetRegistredDeviceDetails(operation.core(), id.c_str()));
}

int QORA::updateDeviceDetails(const std::string& userID, const std::vector<QORADeviceDetails>& devices) {
  QORAOperation operation(this);
  const std::string id = trimmed(userID);
  if (id.empty() || devices.empty()) return QORA_ERR_USERID_EMPTY;
  std::string json;
  serializeDeviceDetails(devices, json);
  // An empty text is the sign that nothing was serialised. A real document cannot be empty, as it
  // holds both the "Permanent" and the "Temporary" key even when one of them has no device.
  if (json.empty()) return QORA_ERR_FAILED_TO_SERIALIZE_JSON;
  return from_core(coreUpdateDeviceDetails(operation.core(), id.c_str(), json.c_str()));
}

int QORA::getNotifications(int recordCount, int startRecord, const std::string& enterpriseID,
                           const std::string& startDate, const std::string& endDate) {
  QORAOperation operation(this);
  // A recordCount of 0 is let through, while startRecord counts from 1: the pair 0 and 1 passes,
  // but 10 and 0 or -1 and 1 give QORA_ERR_INVALID_ARGS.
  if (recordCount < 0 || startRecord <= 0) return QORA_ERR_INVALID_ARGS;
  // An empty text goes to the core as null. The lambda has to take its text by reference: c_str()
  // must point into the caller's string, as a pointer into a by-value copy would dangle once the
  // lambda returned.
  auto absent = [](const std::string& t) { return t.empty() ? nullptr : t.c_str(); };
  // The core wants the enterprise id before the start record, the reverse of this operation's own
  // parameters.
  return from_core(coreGetNotifications(operation.core(), recordCount, absent(enterpriseID), startRecord,
                                        absent(startDate), absent(endDate)));
}

int QORA::updateNotification(const std::string& notificationID, const std::string& notificationResponse) {
  QORAOperation operation(this);
  if (notificationID.empty() || notificationResponse.empty()) return QORA_ERR_INVALID_ARGS;
  return from_core(coreUpdateNotification(operation.core(), notificationID.c_str(), notificationResponse.c_str()));
}

int QORA::getNotificationHistory(int recordCount, const std::string& enterpriseID, int startRecord,
                                 const std::string& startDate, const std::string& endDate, const std::string& status,
                                 const std::string& action, const std::string& keyword,
                                 const std::string& deviceUUID) {
  QORAOperation operation(this);
  auto absent = [](const std::string& t) { return t.empty() ? nullptr : t.c_str(); };
  // The optional texts are all plain character pointers, so two swapped ones would still compile;
  // check the order by hand when changing this call.
  return from_core(coreGetNotificationHistory(operation.core(), recordCount, absent(enterpriseID), startRecord,
                                              absent(startDate), absent(endDate), absent(status), absent(action),
                                              absent(keyword), absent(deviceUUID)));
}

int QORA::resetChallenge() {
  QORAOperation operation(this);
  return from_core(coreResetChallenge(operation.core()));
}

int QORA::openHttpConnection(QORAHTTPRequest_s* request, QORAHttpResponseCallback callback, void* appContext,
                             int& requestID) {
  QORAOperation operation(this);
  // The helper's answer goes back as it stands, without from_core. The request is handed on as a
  // pointer and not copied here.
  return qora_open_http_connection(operation.core(), request, callback, appContext, requestID);
}

int QORA::setIWACredentials(const std::string& url, const QORAIWACreds_s& credentials) {
  QORAOperation operation(this);
  // Nothing is checked or turned into null here: an empty user name or password goes to the core
  // as "", so an answer that carries only a pending or refused iwaStatus can be given too.
  return from_core(coreSetIWACredentials(operation.core(), url.c_str(), credentials.userName.c_str(),
                                         credentials.password.c_str(), credentials.iwaStatus));
}
