// What the forgot, reset and credential-update flows share: the members every flow request
// carries, the body-only request onto the loop thread, the current challenge, the update step's
// record. Internal to core/challenge; call without holding the context's lock.
#pragma once

#include <json-c/json.h>

#include <cstdint>
#include <string>
#include <vector>

typedef struct core_ctx_t core_ctx_t;

namespace flows {

// "device_parameters" when the gateway asked for the device's details (asked once: the flag is
// cleared). The host's fingerprint; a text that is not JSON (or none) travels as null.
void add_device_parameters(core_ctx_t* ctx, json_object* doc);

// "user_id", "timestamp" (local time text) and "version" (the SDK's).
void add_request_members(json_object* doc, const std::string& user_id);

// Queues the document (json-c's spaced text) as a body-only request of the api for the loop
// thread (api_queued_request_handler_handle). 0, or the error with *out_operation set: 26, 245,
// or the queue's error (operation 77).
int queue_body_request(core_ctx_t* ctx, json_object* doc, uint16_t api, int32_t extra_value, int* out_operation);

// The marks a body-only request record carries besides its body.
struct body_request_marks_t {
  int32_t extra_value = 0;
  int is_va_request = 0;   // the submission answers a "verifyauth" challenge
  int set_credential = 0;  // the reply completes a credential update
};

// queue_body_request with every mark of the record.
int queue_marked_body_request(core_ctx_t* ctx, json_object* doc, uint16_t api, const body_request_marks_t& marks,
                              int* out_operation);
// The same for a body already in text form (copied).
int queue_marked_body_text(core_ctx_t* ctx, const char* text, uint16_t api, const body_request_marks_t& marks,
                           int* out_operation);

// A cipher specification of the held reply, copied: the element index it names (as text), the
// salt and the digest names.
struct digest_spec_t {
  std::string chlng_idx;
  std::string salt;
  std::vector<std::string> names;
  // The names as the digest takes them: NULL-terminated, pointing into `names`.
  std::vector<const char*> name_list() const;
};

// The context's cipher specifications, copied; the caller holds the lock.
std::vector<digest_spec_t> copy_digest_specs(const core_ctx_t* ctx);

// Name and type of the challenge the dispatcher handed out last. false when there is none.
bool current_challenge(core_ctx_t* ctx, std::string* name, int* type);

// The extra-verification token of a protected device token: the salted digest of the clear
// token. false when there is no token or it does not open.
bool token_of_protected(const std::string& protected_token, std::string* out);

// Queues the update step (intern_handle_udpate_chlng) with the error word and the credential's
// name (or none) and kind. The queue's error, or 26.
int queue_update_step(core_ctx_t* ctx, int error, const char* name, int kind);

// A text sealed for the gateway under a session's privacy key: AES-256-CFB keyed from the
// application session's key (user_session false) or the user session's, with the core's IV
// string; Base64 in *out (the caller wipes and frees it). 0, or the error with *out_operation set:
// 92 the key does not open, 32 the encryption failed; 27 without a key.
int seal_with_session_key(core_ctx_t* ctx, bool user_session, const char* text, char** out, int* out_operation);

}  // namespace flows
