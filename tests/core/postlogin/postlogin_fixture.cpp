/*
 * Drives a real core context against a test gateway and a recording host, so that tests can start
 * right after a login without performing one. start() initializes the context over the loopback
 * address, waits for the first challenge, then writes the user, keys and authenticators straight
 * into it. Tests script the gateway's answers, fire a core call and read the outcome from the
 * host's recorded entries or the gateway's recorded requests. end() tears the context down and
 * checks the locking rule. The gateway outlives the single contexts, and fields the core's loop
 * also uses are touched under the context lock.
 */
#include "postlogin_fixture.h"
#include "core/challenge/challenge_engine.h"

#include <json-c/json.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/device_auth.h"
#include "core/context/initialize.h"
#include "core/context/privacy_scope.h"
#include "base/crypto/protected_text.h"
#include "core/context/request_path.h"
#include "core/context/session_records.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "base/pellar/pellar.h"
#include "core/postlogin/postlogin.h"
#include "core/postlogin/postlogin_state.h"
#include "support/test_context.h"
#include "vunt/vunt.h"
#include "tunnels/tunnels.h"

namespace pltest {

const char* const kPassword = "Pw-alice-4711";
const char* const kPassChallenge =
    R"({"chlng_name": "pass", "sub_chlng_count": 1, "chlngs_per_batch": 1, "attempts_left": 4, )"
    R"("chlng_prompt": [["Password"]], "chlng_resp": [{"challenge": "Password", "response": ""}]})";

gwt::TestGateway* PostLoginCore::gateway_ = nullptr;

namespace {

// Returns the encrypted form of a text, or an empty string when encryption fails. The buffer
// starts as null, so freeing it is valid on both paths.
std::string protect(const char* text) {
  char* out = nullptr;
  std::string kept;
  if (intern_encrypt_secret_data(text, &out) == 0 && out) kept = out;
  std::free(out);
  return kept;
}

}  // namespace

void PostLoginCore::SetUpTestSuite() { gateway_ = new gwt::TestGateway(); }

void PostLoginCore::TearDownTestSuite() {
  delete gateway_;
  gateway_ = nullptr;
}

void PostLoginCore::TearDown() { end(); }

// Begins with end(), so a test may call it repeatedly in a loop. A failed assertion returns from
// this function only; the caller has to check HasFatalFailure() before it goes on.
void PostLoginCore::start(const Identity& identity) {
  end();
  ASSERT_TRUE(gateway_->running());
  gateway_->command(R"({"cmd": "clear", "what": "all"})");
  host_ = std::make_unique<inittest::InitHost>();
  host_->set_log_enabled(false);
  host_->enable_challenge_entries();
  host_->enable_lda_entries();
  host_->enable_postlogin_entries();
  host_->set_lda_capabilities(identity.device_capabilities);
  host_->set_accept_secure(true);
  const core_callbacks_t table = host_->newer_table();
  const std::string agent = inittest::fixture_agent_info(gateway_->fixtures());
  core_challenge_install();
  core_postlogin_install();
  tunnels_install_hooks();
  ASSERT_EQ(coreInitializeEx(&ctx_, nullptr, agent.c_str(), nullptr, &table, "127.0.0.1", gateway_->port(), nullptr,
                             nullptr, nullptr, nullptr, nullptr, CORE_LOG_DEBUG, host_->app_ctx(), nullptr),
            0);
  ASSERT_TRUE(inittest::wait_until([&] { return inittest::state_of(ctx_) == CORE_CTX_STATE_PRIMARY; }));
  runtime_ = inittest::runtime_of(ctx_);
  // The first challenge has reached the host and its dispatch is over before the context is
  // changed under it.
  ASSERT_TRUE(wait_call("get_user"));
  settle();
  {
    // The lock covers just the copy of the id and is released before the host is used again. The
    // id is needed to build the name under which the protected challenge is stored.
    core_ctx_lock_t guard(ctx_);
    if (ctx_->app_uuid) app_uuid_ = ctx_->app_uuid;
  }
  // What a login leaves behind.
  host_->put(FakeHost::name_of(app_uuid_.c_str(), "AUTHCHLNG"), protect(kPassChallenge));
  set_protected_key(ctx_, &core_ctx_t::user_session_key, &core_ctx_t::user_session_key_len, kTestUserSessionKey);
  set_text(&core_ctx_t::user_id, "alice");
  set_text(&core_ctx_t::primary_user_id, "puid-1");
  set_text(&core_ctx_t::encrypted_pass_response, protect(kPassword).c_str());
  {
    core_ctx_lock_t guard(ctx_);
    ctx_->chlng_auth_type = identity.auth_type;
    ctx_->authenticated_with_type = identity.configured;
    ctx_->auth_flags = identity.flags;
    // Set last, once the user's id, key, password and authentication types are in place.
    ctx_->core_state = CORE_CTX_STATE_SECONDARY;
  }
  // The device's authenticators as the core lists them.
  core_device_auth_detail_t* list = nullptr;
  // Runs without the context lock, which is taken only to hand over the result. On failure
  // whatever was returned is freed and the context gets a null list.
  if (internGetSupportedDeviceAuthDetails(ctx_, &list, nullptr, nullptr, 1) != 0) {
    std::free(list);
    list = nullptr;
  }
  core_ctx_lock_t guard(ctx_);
  core_set_device_auth_details(ctx_, list);
}

// May be called with no context, as the first start() and TearDown() after an explicit end() do.
// The member is cleared first and a local copy is destroyed, on the loop. The "update" entry is
// checked again there, because the core may end the context by itself between the first check and
// the moment the loop runs the task.
void PostLoginCore::end() {
  if (ctx_) {
    core_ctx_t* c = ctx_;
    ctx_ = nullptr;
    // A context the core ended is gone; only the runtime is left to wait for.
    if (!ended()) inittest::run_on_loop(runtime_, [&] {
        if (host_->count_entry("update") == 0) destroyCoreContext(&c);
      });
  }
  EXPECT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
  runtime_ = nullptr;
  if (host_) {
    // No host entry may be called while the core holds a context's lock.
    for (const std::string& entry : host_->locked_entries()) ADD_FAILURE() << "called under a context lock: " << entry;
    EXPECT_EQ(host_->locked_calls(), 0);
  }
  // Released only after the wait for the runtimes, since a running loop could still call into the
  // host.
  host_.reset();
  core_log_clear();
}

bool PostLoginCore::reply(const std::string& rule) {
  return gateway_->command(R"({"cmd": "reply", "rule": )" + rule + "}").flag("ok");
}

// The body is spliced in as raw JSON, not as a quoted string. Path "/a" with body {} gives
// {"path": "/a", "body": {}, "times": 1}.
bool PostLoginCore::reply_once(const std::string& path, const std::string& body) {
  return reply(R"({"path": ")" + path + R"(", "body": )" + body + R"(, "times": 1})");
}

gwt::Json PostLoginCore::requests(const std::string& path) {
  gwt::Json answer = gateway_->command(R"({"cmd": "requests", "path": ")" + path + R"("})");
  json_object* list = answer.get("requests");
  // Takes a reference of its own, because the answer that holds the list goes away on return.
  // Without a list the result is an empty array, so callers can take its length unchecked.
  return gwt::Json(list ? json_object_get(list) : json_object_new_array());
}

std::vector<gwt::Json> PostLoginCore::bodies(const std::string& path) {
  std::vector<gwt::Json> out;
  gwt::Json list = requests(path);
  for (size_t i = 0; i < json_object_array_length(list.obj); ++i) {
    json_object* body = nullptr;
    json_object_object_get_ex(json_object_array_get_idx(list.obj, i), "body", &body);
    gwt::Json parsed = gwt::Json::parse(body ? json_object_get_string(body) : "{}");
    // A body that does not parse becomes an empty object instead of being skipped, so entry i here
    // still belongs to request i.
    out.push_back(parsed.obj ? std::move(parsed) : gwt::Json(json_object_new_object()));
  }
  return out;
}

bool PostLoginCore::wait_requests(const std::string& path, int n) {
  // Far above the normal case: several requests may each wait for a new signing key, whose
  // generation takes seconds on a loaded machine.
  return gateway_
      ->command(R"({"cmd": "wait", "what": "requests", "path": ")" + path + R"(", "count": )" + std::to_string(n) +
                R"(, "timeout_s": 25})")
      .flag("ok");
}

std::vector<HostEvent> PostLoginCore::statuses(int type) const {
  std::vector<HostEvent> out;
  for (const HostEvent& e : host_->events()) {
    if (e.entry == "status" && e.status_type == type) out.push_back(e);
  }
  return out;
}

bool PostLoginCore::wait_status(int type, int n) const {
  return inittest::wait_until([&] { return static_cast<int>(statuses(type).size()) >= n; },
                              std::chrono::milliseconds(10000));
}

// The host's "update" entry stands for the end of the session. The count lives in the host, so the
// answer stays true until end() drops the host.
bool PostLoginCore::ended() const { return host_ && host_->count_entry("update") > 0; }

bool PostLoginCore::wait_ended(int timeout_ms) const {
  return inittest::wait_until([&] { return ended(); }, std::chrono::milliseconds(timeout_ms));
}

std::vector<Call> PostLoginCore::calls(const std::string& entry) const { return host_->challenge_calls(entry); }

bool PostLoginCore::wait_call(const std::string& entry, size_t nth, Call* out) const {
  return host_->wait_challenge_call(entry, nth, out, 10000);
}

// Each round runs an empty task on the loop, behind work queued earlier; repeating it lets tasks
// that queue further tasks finish too. It stops once the session has ended, as the runtime may
// then be going away. It does not wait for a gateway reply still under way.
void PostLoginCore::settle() const {
  for (int round = 0; round < 4 && !ended(); ++round) inittest::run_on_loop(runtime_, [] {});
}

void PostLoginCore::set_stepup(int level, int authenticator, const std::string& payload, const std::string& reason) {
  auto* s = static_cast<core_stepup_auth_t*>(std::calloc(1, sizeof(core_stepup_auth_t)));
  s->auth_level = level;
  s->authenticator = authenticator;
  s->payload = static_cast<unsigned char*>(std::malloc(payload.size()));
  std::memcpy(s->payload, payload.data(), payload.size());
  // The payload is raw bytes without a terminator, so the length must go with it: "pay-load" gives
  // 8.
  s->payload_len = static_cast<int32_t>(payload.size());
  s->reason = core_strdup(reason.c_str());
  s->api = CORE_API_AUTHENTICATE_USER_AND_SIGN_DATA;
  s->op_mode = CORE_CHLNG_OP_STEPUP_SIGN;
  // The previous record is cleared before the lock is taken here; the new one then belongs to the
  // context's state.
  internClearStepUpAuthState(ctx_);
  core_ctx_lock_t guard(ctx_);
  core_postlogin_state(ctx_)->stepup_auth = s;
}

bool PostLoginCore::has_stepup() const {
  core_ctx_lock_t guard(ctx_);
  return core_postlogin_state(ctx_)->stepup_auth != nullptr;
}

void PostLoginCore::set_pending_notification(int level) {
  core_ctx_lock_t guard(ctx_);
  core_replace_text(&core_postlogin_state(ctx_)->notification_stepup_uuid, "note-1");
  core_replace_text(&core_postlogin_state(ctx_)->notification_stepup_response, "ACCEPT");
  // This text is not a notification fetch, so an answer that goes on to read it fails to decode.
  core_replace_text(&ctx_->notification_resp, "stored reply");
  core_postlogin_state(ctx_)->notification_stepup_level = level;
}

int core_word(int api, int operation, int error) {
  return core_generate_error(CORE_ERR_LAYER_CORE, api, operation, error);
}

inittest::Decoded decode(int word) { return inittest::decode(word); }

// Searches the values, not the keys, and as a substring, so a list of several authenticators
// matches too.
bool offers_device_lda(const Call& call) {
  for (const auto& entry : call.info) {
    if (entry.second.find("DeviceLDA") != std::string::npos) return true;
  }
  return false;
}

std::string b64_decode(const std::string& text) {
  size_t len = 0;
  unsigned char* bytes = base64_decode(&len, text.c_str(), static_cast<long>(text.size()));
  // Built with the explicit length, so zero bytes in a signature survive. Input that cannot be
  // decoded gives an empty string.
  std::string out = bytes ? std::string(reinterpret_cast<char*>(bytes), len) : "";
  std::free(bytes);
  return out;
}

std::string b64_encode(const std::string& data) {
  size_t len = 0;
  char* text = base64_encode(&len, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  std::string out = text ? std::string(text, len) : "";
  std::free(text);
  return out;
}

// Verifies an RSA SHA-256 signature (Base64) over the data with the key of a certificate (PEM).
bool verifies(const std::string& cert_pem, const std::string& data, const std::string& signature_b64) {
  BIO* bio = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!cert) return false;
  // The key carries its own reference and stays valid after the certificate is freed.
  EVP_PKEY* key = X509_get_pubkey(cert);
  X509_free(cert);
  const std::string signature = b64_decode(signature_b64);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // Compared with 1 because OpenSSL reports a mismatch as 0 and may report other errors as
  // negative values, which would count as true.
  const bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                   reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  return ok;
}

void PostLoginCore::give_user_session() {
  set_protected_key(ctx_, &core_ctx_t::user_key, &core_ctx_t::user_key_len, kTestUserKey);
  core_ctx_lock_t guard(ctx_);
  // A second call renews the key but keeps the existing session.
  if (ctx_->secondary_session) return;
  ctx_->secondary_session = core_session_new();
  ctx_->secondary_session->zavrid_info = core_strdup(ctx_->primary_session->zavrid_info);
}

// Only queues the upload and returns; the outcome has to be awaited separately, as store_key()
// does through the stored blob.
void PostLoginCore::upload_now() { ASSERT_EQ(queue_req_onto_vunt_channel(&updateCertificate, ctx_, nullptr), 0); }

bool PostLoginCore::accept_uploads() {
  return reply(R"({"path": "/updateCertificate.htm", "body": {"status_code": 100, "message": "ok"}})");
}

// The gateway's answer is put in place before the upload is queued, so the request cannot arrive
// ahead of its rule.
void PostLoginCore::store_key() {
  give_user_session();
  ASSERT_TRUE(accept_uploads());
  upload_now();
  ASSERT_TRUE(inittest::wait_until([&] { return !stored_blob().empty(); }));
}

int PostLoginCore::uploads() {
  return static_cast<int>(json_object_array_length(requests("/updateCertificate.htm").obj));
}

// The name must equal the primary user id that start() sets.
std::string PostLoginCore::stored_blob() { return host_->signing_blob("puid-1"); }

}  // namespace pltest
