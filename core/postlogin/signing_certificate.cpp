// The user's signing key on this device: a new RSA key and self-signed certificate, uploaded to
// the gateway ("/updateCertificate.htm", api 56) and, once accepted, stored through the host as a
// blob encrypted twice under the core's privacy keys. Answers and signing requests that found no
// valid key wait as the upload's work and are queued again after it. At most three uploads are
// tried per context; after that signing is "not supported" (state 1). The key is made on a worker
// thread (signing_key_job.h): the loop thread goes on serving the session meanwhile.
#include <json-c/json.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/challenge/challenge_util.h"
#include "core/context/core_context.h"
#include "core/context/core_timer_types.h"
#include "core/context/timed_step.h"
#include "core/context/privacy_scope.h"
#include "base/crypto/crypto_rsa.h"
#include "base/errors/api_numbers.h"
#include "base/pellar/core_log.h"
#include "base/pellar/core_settings.h"
#include "base/pellar/pellar.h"
#include "core/postlogin/notifications.h"
#include "core/postlogin/postlogin_common.h"
#include "core/postlogin/postlogin_state.h"
#include "core/postlogin/signing_key_job.h"
#include "vunt/vunt.h"

using namespace postlogin;

namespace {

constexpr int kApiUpload = CORE_API_UPLOAD_SIGNING_CERTIFICATE;
constexpr int kMaxUploads = 3;
constexpr int kStateReady = 0;
constexpr int kStateNotSupported = 1;
constexpr int kStateUploading = 2;
constexpr int kScopeBlob = 10;  // device and agent keys
constexpr int kScopeKey = 14;   // device, user and agent keys
constexpr int kErrStore = 300;
constexpr int kErrJsonObject = 131;

// The upload's handler context.
struct upload_ctx_t {
  core_ctx_t* ctx = nullptr;
  std::string sealed_key;  // Base64 of the encrypted private key
  std::string not_before;
  std::string not_after;
  char* work = nullptr;  // the waiting work, owned
  ~upload_ctx_t() {
    pl_wipe(&sealed_key);
    chlng::wipe_free(work);
  }
};

// What the host's key store is called with, copied under the lock.
struct key_store_t {
  core_callbacks_t cb = {};
  void* host = nullptr;
  std::string user_id;  // primary_user_id
  std::string app_id;
};

key_store_t key_store_of(core_ctx_t* ctx) {
  key_store_t k;
  core_ctx_lock_t guard(ctx);
  k.cb = ctx->callbacks;
  k.host = ctx->app_context;
  core_copy_text(ctx->primary_user_id, &k.user_id);
  core_copy_text(ctx->app_id, &k.app_id);
  return k;
}

// Encrypts the bytes as a data packet of the scope, in the context's default cipher.
int seal(core_ctx_t* ctx, int scope, const std::string& data, std::string* out_b64) {
  unsigned char* packet = nullptr;
  int32_t packet_len = 0;
  const int rc = coreEncryptDataPacket(ctx, scope, nullptr, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                                       static_cast<int32_t>(data.size()), &packet, &packet_len);
  if (rc != 0 || !packet) {
    std::free(packet);
    return rc != 0 ? rc : 1;
  }
  *out_b64 = pl_base64(packet, static_cast<size_t>(packet_len));
  std::free(packet);
  return out_b64->empty() ? 1 : 0;
}

int unseal(core_ctx_t* ctx, int scope, const std::string& packet, std::string* out) {
  unsigned char* plain = nullptr;
  int32_t plain_len = 0;
  const int rc = coreDecryptDataPacket(ctx, scope, nullptr, nullptr, reinterpret_cast<const unsigned char*>(packet.data()),
                                       static_cast<int32_t>(packet.size()), &plain, &plain_len);
  if (rc != 0 || !plain) {
    std::free(plain);
    return rc != 0 ? rc : 1;
  }
  out->assign(reinterpret_cast<char*>(plain), static_cast<size_t>(plain_len));
  OPENSSL_cleanse(plain, static_cast<size_t>(plain_len));
  std::free(plain);
  return 0;
}

void set_signing_state(core_ctx_t* ctx, int state, int attempts) {
  core_ctx_lock_t guard(ctx);
  core_postlogin_state(ctx)->cert_upload_state = state;
  if (attempts >= 0) core_postlogin_state(ctx)->cert_upload_retries = attempts;
}

// Hands waiting work on: a signing request (it has "signing_payload") or a notification answer.
void requeue_work(core_ctx_t* ctx, char* work) {
  if (!work) return;
  pl_json_t doc(json_tokener_parse(work));
  if (doc.doc && chlng::member(doc.doc, "signing_payload")) {
    core_log(CORE_LOG_DEBUG, "DSIG: resp_handler - queuing data for signing");
    bool with_stepup = false;
    {
      core_ctx_lock_t guard(ctx);
      with_stepup = core_postlogin_state(ctx)->stepup_auth != nullptr;
    }
    core_task_record_t* record =
        core_new_task_record(with_stepup ? CORE_API_AUTHENTICATE_USER_AND_SIGN_DATA : CORE_API_SIGN_DATA, work);
    chlng::wipe_free(work);
    if (!record || pl_queue_task(ctx, &intern_handle_signing_request, record) != 0) {
      core_free_task_record(&record);
      core_log(CORE_LOG_WARN, "DSIG: the waiting signing request could not be queued");
    }
    return;
  }
  core_log(CORE_LOG_DEBUG, "DSIG: resp_handler - queuing notf for signing");
  if (queue_req_onto_vunt_channel(&handle_queued_notification, ctx, work) != 0) {
    chlng::wipe_free(work);
    core_log(CORE_LOG_WARN, "DSIG: the waiting answer could not be queued");
  }
}

// The answers parked while the upload ran go on now that it ended (signed, or in state 1 as
// "DS_NOT_SUPPORTED").
void drain_parked(core_ctx_t* ctx) {
  char** parked = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    parked = core_postlogin_state(ctx)->dsig_waiting_work;
    core_postlogin_state(ctx)->dsig_waiting_work = nullptr;
  }
  for (size_t i = 0; parked && parked[i]; ++i) requeue_work(ctx, parked[i]);
  std::free(parked);
}

// With the uploads used up: signing is not supported from now on, and the waiting work and the
// parked answers go on (they then meet state 1). True in that case.
bool uploads_used_up(core_ctx_t* ctx, char* work, const char* log_line) {
  int attempts = 0;
  {
    core_ctx_lock_t guard(ctx);
    attempts = core_postlogin_state(ctx)->cert_upload_retries;
  }
  if (attempts < kMaxUploads) return false;
  core_log(CORE_LOG_DEBUG, "%s", log_line);
  set_signing_state(ctx, kStateNotSupported, -1);
  requeue_work(ctx, work);
  drain_parked(ctx);
  return true;
}

// A failed upload: tried again while attempts remain, else signing is not supported and the
// waiting work goes on (it then meets state 1).
void upload_failed(core_ctx_t* ctx, char* work, int error, const char* who) {
  if (uploads_used_up(ctx, work, "DSIG: resp_handler - Upload certificate retry attempts exhausted")) return;
  core_log(CORE_LOG_DEBUG, "DSIG: %s - request to upload certificate queued again, error : %d", who, error);
  intern_queue_certificate_upload(ctx, work);
}

// Stores the accepted key as the user's blob. 0, or the step's error.
int store_blob(core_ctx_t* ctx, const upload_ctx_t& upload) {
  const key_store_t k = key_store_of(ctx);
  if (!pl_logged_in(ctx) || !k.cb.pfnStorePrivateKey) return kErrStore;
  char* checksum = nullptr;
  int checksum_len = 0;
  if (compute_ds_blob_checksum(ctx, &checksum, &checksum_len) != 0) return 1;
  pl_json_t doc(json_object_new_object());
  if (!doc.doc) {
    std::free(checksum);
    return kErrJsonObject;
  }
  json_object_object_add(doc.doc, "checksum", json_object_new_string(checksum));
  std::free(checksum);
  json_object_object_add(doc.doc, "start_date", json_object_new_string(upload.not_before.c_str()));
  json_object_object_add(doc.doc, "end_date", json_object_new_string(upload.not_after.c_str()));
  json_object_object_add(doc.doc, "data", json_object_new_string(upload.sealed_key.c_str()));
  std::string text = json_object_to_json_string_ext(doc.doc, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
  std::string blob;
  int rc = seal(ctx, kScopeBlob, text, &blob);
  pl_wipe(&text);
  if (rc == 0) rc = k.cb.pfnStorePrivateKey(ctx, k.host, k.user_id.c_str(), k.app_id.c_str(), blob.c_str());
  pl_wipe(&blob);
  return rc;
}

// ---- the upload's second half: the new key arrived on the loop thread -----------------------

// The key's login ended before the key was made: nothing is uploaded, the waiting work goes.
void drop_upload(void* arg) {
  auto* upload = static_cast<upload_ctx_t*>(arg);
  delete upload;
}

void key_made(core_ctx_t* ctx, const core_signing_key_t& key, void* arg) {
  auto* upload = static_cast<upload_ctx_t*>(arg);
  bool gone = false;
  {
    core_ctx_lock_t guard(ctx);
    gone = ctx->destroyed != 0;
  }
  if (gone || !pl_logged_in(ctx)) {
    core_log(CORE_LOG_DEBUG, "DSIG: the new key is not uploaded: the session ended");
    delete upload;
    return;
  }
  int rc = key.result;
  std::string body;
  if (rc == 0) {
    upload->not_before = key.not_before;
    upload->not_after = key.not_after;
    rc = seal(ctx, kScopeKey, key.key_pem, &upload->sealed_key);
  }
  if (rc == 0) {
    const std::string cert_b64 =
        pl_base64(reinterpret_cast<const unsigned char*>(key.cert_pem.data()), key.cert_pem.size());
    std::string signature;
    rc = intern_sign_to_base64(key.key_pem.c_str(), reinterpret_cast<const unsigned char*>(cert_b64.data()),
                               static_cast<int>(cert_b64.size()), &signature);
    pl_json_t doc(rc == 0 ? json_object_new_object() : nullptr);
    if (rc == 0 && !doc.doc) rc = kErrJsonObject;
    if (rc == 0) {
      json_object_object_add(doc.doc, "certificate", json_object_new_string(cert_b64.c_str()));
      json_object_object_add(doc.doc, "sign_data", json_object_new_string(signature.c_str()));
      json_object_object_add(doc.doc, "timestamp", json_object_new_string(pl_local_time().c_str()));
      json_object_object_add(doc.doc, "version", json_object_new_string(coreGetSdkVersion()));
      body = chlng::spaced_text(doc.doc);
    }
  }
  int operation = 0;
  if (rc == 0) {
    pl_request_t request;
    request.api = kApiUpload;
    request.path = "/updateCertificate.htm";
    request.body = body;
    request.reply_handler = update_certificate_resp_handler;
    request.cleanup_handler = update_certificate_cleanup_handler;
    request.issuer_data = upload;
    rc = pl_send(ctx, request, &operation);
  }
  if (rc != 0) {
    // A preparation or send that failed counts as a failed upload.
    char* waiting = upload->work;
    upload->work = nullptr;
    delete upload;
    upload_failed(ctx, waiting, rc, "updateCertificate");
  }
}

// ---- the login's upload ----------------------------------------------------------------------
// Right after a login the host opens the user's session (it asks for its configuration and lists
// at once); the login's upload waits a little so that those requests go first, and the gateway
// sees them in that order. A signer that needs the key before then starts the upload itself; the
// waiting one then finds it running or done and does nothing.

int login_key_upload_step(core_ctx_t* ctx, void* /*unused*/) {
  bool go = false;
  {
    core_ctx_lock_t guard(ctx);
    core_postlogin_state_t* s = core_postlogin_state(ctx);
    go = !ctx->destroyed && s->login_key_upload_pending && s->cert_upload_state != kStateUploading;
    s->login_key_upload_pending = false;
  }
  return go ? updateCertificate(ctx, nullptr) : 0;
}

}  // namespace

void intern_schedule_login_key_upload(core_ctx_t* ctx) {
  const long long delay = core_setting_int("core_login_key_upload_delay_s");
  core_drop_timed_step(ctx, CORE_TIMER_LOGIN_KEY_UPLOAD);
  if (delay > 0) {
    {
      core_ctx_lock_t guard(ctx);
      core_postlogin_state(ctx)->login_key_upload_pending = true;
    }
    const int rc = core_run_step_once_after(ctx, CORE_TIMER_LOGIN_KEY_UPLOAD, static_cast<int>(delay),
                                            login_key_upload_step, "DSIG: the certificate upload after the login");
    if (rc == 0) return;
    core_log(CORE_LOG_DEBUG, "DSIG: no timer for the upload after the login (%d), uploading now", rc);
    core_ctx_lock_t guard(ctx);
    core_postlogin_state(ctx)->login_key_upload_pending = false;
  }
  if (queue_req_onto_vunt_channel(&updateCertificate, ctx, nullptr) != 0) {
    core_log(CORE_LOG_WARN, "DSIG: the certificate upload after the login could not be queued");
  }
}

void intern_cancel_login_key_upload(core_ctx_t* ctx) {
  // A key still being made is not uploaded after the session's invalidation either.
  core_drop_signing_key_jobs(ctx);
  {
    core_ctx_lock_t guard(ctx);
    if (!ctx->postlogin || !ctx->postlogin->login_key_upload_pending) return;
    ctx->postlogin->login_key_upload_pending = false;
  }
  core_log(CORE_LOG_DEBUG, "DSIG: the upload after the login is dropped: the user logs off");
  core_drop_timed_step(ctx, CORE_TIMER_LOGIN_KEY_UPLOAD);
}

void intern_clear_signing_key(core_ctx_t* ctx) {
  if (!ctx) return;
  const key_store_t k = key_store_of(ctx);
  if (k.cb.pfnClearPrivateKey) k.cb.pfnClearPrivateKey(ctx, k.host, k.user_id.c_str(), k.app_id.c_str());
}

void intern_queue_certificate_upload(core_ctx_t* ctx, char* waiting_work) {
  core_log(CORE_LOG_DEBUG, "DSIG: q to regenerate and upload DS");
  if (queue_req_onto_vunt_channel(&updateCertificate, ctx, waiting_work) != 0) {
    chlng::wipe_free(waiting_work);
    core_log(CORE_LOG_WARN, "DSIG: the certificate upload could not be queued");
  }
}

int intern_sign_to_base64(const char* key_pem, const unsigned char* data, int len, std::string* out_b64) {
  unsigned char* signature = nullptr;
  int signature_len = 0;
  const int rc = rsa_sign_message(data, len, key_pem, &signature, &signature_len);
  if (rc != 0) {
    std::free(signature);
    return rc;
  }
  *out_b64 = pl_base64(signature, static_cast<size_t>(signature_len));
  std::free(signature);
  return out_b64->empty() ? 3075 : 0;
}

int compute_ds_blob_checksum(core_ctx_t* ctx, char** out_b64, int* out_len) {
  if (!ctx || !out_b64) return 1;
  char* uuid = nullptr;
  if (getUserUUID(ctx, &uuid) != 0 || !uuid) {
    std::free(uuid);
    return 1;
  }
  std::string material = uuid;
  std::free(uuid);
  {
    core_ctx_lock_t guard(ctx);
    for (const char* part : {ctx->device_id, ctx->app_id, ctx->default_cipher_salt}) {
      if (part) material += part;
    }
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(material.data()), material.size(), digest);
  pl_wipe(&material);
  const std::string b64 = pl_base64(digest, sizeof(digest));
  if (b64.empty()) return 1;
  *out_b64 = core_strdup(b64.c_str());
  if (out_len) *out_len = static_cast<int>(b64.size());
  return *out_b64 ? 0 : 1;
}

int coreFetchAndValidatePrivateKey(core_ctx_t* ctx, char** out_pem, int* out_len) {
  core_log(CORE_LOG_DEBUG, "DSIG-FV: Request received to fetch and validate DS cert");
  if (!ctx) return 1;
  const key_store_t k = key_store_of(ctx);
  if (!pl_logged_in(ctx) || !k.cb.pfnFetchPrivateKey) {
    core_log(CORE_LOG_DEBUG, "DSIG-FV: invalid core state");
    return 1;
  }
  // Every failure below clears what the host holds: a blob that does not validate is never
  // tried again.
  auto fail = [&](const char* why, int code) {
    core_log(CORE_LOG_DEBUG, why, code);
    core_log(CORE_LOG_DEBUG, "DSIG-FV: clearing invalid data");
    intern_clear_signing_key(ctx);
    return 1;
  };
  char* fetched = nullptr;
  const int fetch_rc = k.cb.pfnFetchPrivateKey(ctx, k.host, k.user_id.c_str(), k.app_id.c_str(), &fetched);
  if (fetch_rc != 0) {
    chlng::wipe_free(fetched);
    return fail("DSIG-FV: Fetch returned error", fetch_rc);
  }
  if (!fetched || !*fetched) {
    std::free(fetched);
    return fail("DSIG-FV: Fetch returned with empty data", 0);
  }
  std::string blob = fetched;
  chlng::wipe_free(fetched);
  std::string packet;
  if (!pl_unbase64(blob, &packet)) return fail("DSIG-FV: blob decode failed", 0);
  std::string text;
  int rc = unseal(ctx, kScopeBlob, packet, &text);
  if (rc != 0) return fail("DSIG-FV: decryption failed - %d", rc);
  pl_json_t doc(json_tokener_parse(text.c_str()));
  pl_wipe(&text);
  if (!doc.doc || !json_object_is_type(doc.doc, json_type_object)) return fail("DSIG-FV: Invalid json", 0);
  const char* checksum = chlng::text_of(doc.doc, "checksum");
  const char* start = chlng::text_of(doc.doc, "start_date");
  const char* end = chlng::text_of(doc.doc, "end_date");
  const char* data = chlng::text_of(doc.doc, "data");
  if (!checksum || !start || !end || !data) return fail("DSIG-FV: Incomplete data", 0);
  char* mine = nullptr;
  rc = compute_ds_blob_checksum(ctx, &mine, nullptr);
  if (rc != 0) return fail("DSIG-FV: failed to fetch checksum - %d", rc);
  const bool same = strcasecmp(mine, checksum) == 0;
  std::free(mine);
  if (!same) return fail("DSIG-FV: Inconsistent data", 0);
  rc = rsa_check_cert_expiry(start, end);
  if (rc != 0) return fail("DSIG-FV: Inconsistent data - %d", rc);
  std::string sealed_key;
  if (!pl_unbase64(data, &sealed_key)) return fail("DSIG-FV: data decode failed", 0);
  std::string pem;
  rc = unseal(ctx, kScopeKey, sealed_key, &pem);
  pl_wipe(&sealed_key);
  if (rc != 0) return fail("DSIG-FV: data decrypt failed - %d", rc);
  if (out_pem) {
    *out_pem = core_strdup(pem.c_str());
    if (out_len) *out_len = static_cast<int>(pem.size());
  }
  pl_wipe(&pem);
  return 0;
}

int updateCertificate(core_ctx_t* ctx, void* arg) {
  char* work = static_cast<char*>(arg);
  core_log(CORE_LOG_DEBUG, "DSIG: Request received to upload DS");
  if (!ctx || !pl_logged_in(ctx)) {
    chlng::wipe_free(work);
    return 48;
  }
  // A key that is already valid serves the waiting work at once.
  if (coreFetchAndValidatePrivateKey(ctx, nullptr, nullptr) == 0) {
    requeue_work(ctx, work);
    return 0;
  }
  if (uploads_used_up(ctx, work, "DSIG: Upload certificate retry attempts exhausted")) return 48;
  int attempts = 0;
  {
    core_ctx_lock_t guard(ctx);
    attempts = core_postlogin_state(ctx)->cert_upload_retries;
  }
  core_log(CORE_LOG_DEBUG, "DSIG: Upload certificate again(RETRY-%d)", attempts + 1);
  set_signing_state(ctx, kStateUploading, attempts + 1);

  std::string user_id;
  {
    core_ctx_lock_t guard(ctx);
    core_copy_text(ctx->primary_user_id, &user_id);
  }
  // The key is made on a worker thread; the upload goes on in key_made on this thread.
  auto* upload = new upload_ctx_t;
  upload->ctx = ctx;
  upload->work = work;
  if (core_start_signing_key_job(ctx, user_id, 2048, 365, key_made, drop_upload, upload) != 0) {
    upload->work = nullptr;
    delete upload;
    upload_failed(ctx, work, 1, "updateCertificate");
  }
  return 0;
}

int update_certificate_resp_handler(vunt_channel_t* channel, void* arg) {
  core_log(CORE_LOG_DEBUG, "DSIG: resp_handler");
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record || !record->issuer_data) return -1;
  auto* issued = static_cast<upload_ctx_t*>(record->issuer_data);
  core_engine_reply_t reply;
  if (!pl_read_reply(channel, record, core_engine_body_t::text, &reply)) {
    // The context's end freed the record; the upload context is ours to free then.
    if (reply.result < 0) delete issued;
    return reply.result;
  }
  core_log(CORE_LOG_DEBUG, "DSIG: resp_handler - Parsing server response");
  auto* upload = static_cast<upload_ctx_t*>(record->issuer_data);
  record->issuer_data = nullptr;
  core_ctx_t* ctx = record->ctx;
  const int word = reply.word;
  const int rc = pl_end_reply(channel, &record, reply);
  char* work = upload->work;
  upload->work = nullptr;
  if (word != 0) {
    core_log(CORE_LOG_DEBUG, "DSIG: resp_handler - server error - %d", pl_error_of(word));
    delete upload;
    upload_failed(ctx, work, pl_error_of(word), "resp_handler");
    return rc;
  }
  core_log(CORE_LOG_DEBUG, "DSIG: resp_handler - Storing DS");
  const int stored = store_blob(ctx, *upload);
  delete upload;
  if (stored != 0) {
    core_log(CORE_LOG_DEBUG, "DSIG: resp_handler - Storing DS failed - %d", stored);
    upload_failed(ctx, work, kErrStore, "resp_handler");
    return rc;
  }
  core_log(CORE_LOG_DEBUG, "DSIG: resp_handler - Storing DS successful");
  set_signing_state(ctx, kStateReady, 0);
  requeue_work(ctx, work);
  drain_parked(ctx);
  return rc;
}

int update_certificate_cleanup_handler(vunt_channel_t* channel, void* arg, int error) {
  core_log(CORE_LOG_DEBUG, "DSIG: cleanup_handler - %d", error);
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return -1;
  auto* upload = static_cast<upload_ctx_t*>(record->issuer_data);
  record->issuer_data = nullptr;
  core_ctx_t* ctx = record->ctx;
  core_engine_request_free(&record);
  char* work = upload ? upload->work : nullptr;
  if (upload) upload->work = nullptr;
  delete upload;
  int word = 0;
  const bool reportable = pl_cleanup_failure(ctx, channel, error, kApiUpload, PL_OP_CLEANUP, &word);
  if (!reportable || error == 600) {
    // The session ended (or its authenticator failed): nothing is retried.
    if (error == 600) core_log(CORE_LOG_DEBUG, "DSIG: cleanup_handler - AUTHERR on channel - %d", pl_error_of(word));
    chlng::wipe_free(work);
    return 0;
  }
  upload_failed(ctx, work, pl_error_of(word), "cleanup_handler");
  return 0;
}
