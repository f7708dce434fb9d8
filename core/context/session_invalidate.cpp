// Ending a session at the gateway: the invalidation request of the user session (log-off) and of
// the application session (termination), its queued step, response and clean-up handlers, and
// the public log-off.
#include <openssl/crypto.h>
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/errors/core_error.h"
#include "base/errors/error_state.h"
#include "base/pellar/core_log.h"
#include "base/pellar/http_message.h"
#include "core/context/core_context.h"
#include "core/context/initialize.h"
#include "core/context/lifecycle_hooks.h"
#include "core/context/lifecycle_internal.h"
#include "core/context/reply_path.h"
#include "core/context/request_path.h"
#include "core/context/session_end.h"
#include "core/context/session_pool.h"
#include "core/context/session_records.h"
#include "core/context/session_timeout.h"
#include "core/context/standard_headers.h"
#include "core/context/status_payload.h"
#include "core/context/status_report.h"
#include "vunt/vunt.h"

using lifecycle::json_holder_t;

namespace {

// The four bytes are counted by hand below: as the search length and as the 4 added to the match
// offset. Changing this text means changing both.
const char kHeadEnd[] = "\r\n\r\n";

// Any api other than the termination maps to 9, so an unknown api handed to invalidateSession is
// reported as a log-off.
int status_type_of(int api) { return api == CORE_API_TERMINATE ? 2 : 9; }

// The parsed head of an invalidation answer.
struct head_t {
  http_parser* parser = nullptr;
  // Borrowed from the parser's data field and not released separately; only the parser is freed by
  // the destructor, which covers every return of read_head.
  http_message_t* message = nullptr;
  ~head_t() { free_http_parser(&parser); }
};

// Reads the head (up to and including the blank line) off the channel. 0 with *complete false
// while it has not fully arrived; 223, 207 or 215 (with its operation) on failure.
int read_head(vunt_channel_t* channel, bool* complete, long long* return_code, int* operation) {
  *complete = false;
  const long end = vunt_channel_search_read_buffer(channel, kHeadEnd, 4);
  // No blank line yet is only a wait while the bytes so far can still become a response head.
  // Otherwise the answer counts as complete and fails below, so the handler does not wait forever
  // on something that is not HTTP.
  if (end < 0 && core_response_head_possible(channel)) return 0;
  *complete = true;
  if (end < 0) {
    *operation = END_OP_HEAD;
    return REQ_ERR_HEAD_PARSE;
  }
  // The search gives the offset where the blank line starts, so its own four bytes are added. With
  // the match at offset 120 the head is 124 bytes, and the buffer gets a 125th for the terminating
  // zero.
  const size_t head_len = static_cast<size_t>(end) + 4;
  char* raw = static_cast<char*>(std::malloc(head_len + 1));
  head_t head;
  if (!raw || init_http_parser(&head.parser, HTTP_KIND_RESPONSE) != 0) {
    // The buffer is still owned here, because no message has taken it over yet; the later error
    // returns must not free it.
    std::free(raw);
    *operation = END_OP_PARSER;
    return END_ERR_NO_PARSER;
  }
  const long got = vunt_channel_read_from_buffer(channel, raw, head_len);
  raw[got > 0 ? got : 0] = 0;
  head.message = static_cast<http_message_t*>(head.parser->data);
  // The header pieces point into the raw buffer, which the message owns from here on.
  head.message->raw_buffer = raw;
  head.message->raw_len = head_len;
  // All three must hold: the full head was read, the parser consumed exactly that many bytes, and
  // it saw the end of the headers. A parser that stops early, say at byte 80 of 124, makes the
  // head invalid.
  if (got != static_cast<long>(head_len) || parse_http_req_resp(head.parser, raw, head_len) != head_len ||
      !head.message->headers_complete) {
    *operation = END_OP_HEAD;
    return REQ_ERR_HEAD_PARSE;
  }
  char* value = nullptr;
  int value_len = 0;
  if (get_header_value(head.message, "return-code", &value, &value_len) != 0 || !value) {
    *operation = END_OP_NO_RETURN_CODE;
    return REQ_ERR_NO_RETURN_CODE;
  }
  char* stop = nullptr;
  *return_code = std::strtoll(value, &stop, 10);
  // Decided before the value is freed, since stop points into it. Only a value without leading
  // digits is refused: "abc" leaves stop at the start, while "12x" passes as 12.
  const bool number = stop != value;
  std::free(value);
  if (!number) {
    *operation = END_OP_NO_RETURN_CODE;
    return REQ_ERR_NO_RETURN_CODE;
  }
  return 0;
}

// The report of a finished log-off: the context is back on the application session. with_engine:
// the initial challenge goes through the challenge parser (answered log-off); otherwise it is
// only taken out of the stored JSON (a log-off whose channel failed).
void report_logoff(core_ctx_t* ctx, int layer, int operation, int error, bool with_engine) {
  // The switch comes first because it clears the user level. The summary, the challenge and the
  // stored JSON gathered below therefore describe the application session the host goes on with.
  switch_session(ctx);
  std::string init_chlng;
  bool has_init = false;
  {
    core_ctx_lock_t guard(ctx);
    ctx->sec_chnl_flag = 0;
    // Copied under the lock so that the parsing and the delivery below can run without it; no host
    // entry may be called while it is held.
    has_init = core_copy_text(ctx->init_chlng, &init_chlng);
  }
  core_status_payload_t* payload = core_new_status_payload();
  if (payload) lifecycle::fill_session_summary(ctx, payload, false);
  if (payload && has_init) {
    if (with_engine) {
      char* chlng = nullptr;
      char* message = nullptr;
      int status = 0;
      int further = 0;
      core_ctx_t* engine_ctx = ctx;
      // The parser gets the address of a local copy of the context pointer, so whatever it does to
      // that pointer leaves ctx usable for the steps below.
      const int rc = core_read_challenges(init_chlng.c_str(), &engine_ctx, &chlng, &status, &message, &further, nullptr,
                                          nullptr, nullptr, CORE_API_LOG_OFF);
      if (rc == 0) {
        {
          core_ctx_lock_t guard(ctx);
          core_replace_text(&ctx->response_json, init_chlng.c_str());
        }
        // The payload takes over both strings here and they go with it at the end; on the failure
        // branch they are still local and are freed by hand.
        payload->chlng_text = chlng;
        payload->chlng_text_len = chlng ? static_cast<int>(std::strlen(chlng)) : 0;
        payload->message = message;
        payload->is_update_challenge = further;
        payload->status_code = 100;
      } else {
        std::free(chlng);
        std::free(message);
        core_log(CORE_LOG_DEBUG, "Error occured while parsing init challenge - %d", rc);
        // An expired application session turns the log-off into a time-out. The payload is dropped
        // and the function returns before the delivery, leaving the ending to the time-out path,
        // so no status type 9 follows from here.
        if (rc == REQ_ERR_SESSION_EXPIRED) {
          core_free_status_payload(&payload);
          {
            core_ctx_lock_t guard(ctx);
            ctx->core_state = CORE_CTX_STATE_TIMEDOUT;
          }
          coreTerminateOnSessionTimeout(&ctx);
          return;
        }
        // The log-off itself succeeded at the gateway, but the host gets the challenge error under
        // operation 70. The payload still goes along with the session summary.
        layer = CORE_ERR_LAYER_CORE;
        operation = END_OP_CHALLENGES;
        error = rc;
      }
    } else {
      json_holder_t doc(json_tokener_parse(init_chlng.c_str()));
      json_object* chlng = lifecycle::member_of(doc.obj, "chlng");
      if (chlng) {
        json_holder_t wrapper(json_object_new_object());
        // json_object_object_add takes over a reference, so one is added first. Without it both
        // the wrapper and the parsed document would release the same object when their holders
        // end.
        json_object_object_add(wrapper.obj, "chlng", json_object_get(chlng));
        payload->chlng_text = core_strdup(lifecycle::json_text(wrapper.obj).c_str());
        payload->chlng_text_len = payload->chlng_text ? static_cast<int>(std::strlen(payload->chlng_text)) : 0;
        payload->is_update_challenge = 1;
        payload->status_code = 0;
        core_ctx_lock_t guard(ctx);
        core_replace_text(&ctx->response_json, init_chlng.c_str());
      }
    }
  }
  // Success is the plain word 0; the packing is skipped because layer and operation are set even
  // when there is no error.
  const int word = error != 0 ? core_generate_error(layer, CORE_API_LOG_OFF, operation, error) : 0;
  core_status_deliver(core_status_target(ctx, true), word, 9, payload);
  core_free_status_payload(&payload);
}

// A failed invalidation: a log-off still ends on the application session, a termination ends the
// context. Either way the host hears of it once.
void report_failure(core_ctx_t* ctx, int api, int layer, int operation, int error) {
  if (api == CORE_API_LOG_OFF) {
    // The gateway has not confirmed the log-off, so the initial challenge is only extracted from
    // the stored JSON instead of going through the challenge parser.
    report_logoff(ctx, layer, operation, error, false);
  } else {
    core_end_context_and_report(ctx, core_generate_error(layer, api, operation, error), status_type_of(api));
  }
}

}  // namespace

// ---- the request -----------------------------------------------------------------------------------

int invalidateSession(core_ctx_t* ctx, int api, int report) {
  auto packed = [api](int operation, int error) { return core_generate_error(CORE_ERR_LAYER_CORE, api, operation, error); };
  if (!ctx) return packed(END_OP_BUILD, CORE_ERR_NO_CONTEXT);
  // From here each step runs only while rc is 0, so the first failure survives to the end. An api
  // that is neither 37 nor 2, for instance, sets 256, skips every step and is packed with
  // operation 69.
  int rc = 0;
  int operation = END_OP_BUILD;
  const char* path = nullptr;
  if (api == CORE_API_LOG_OFF) {
    path = "/invalidateUserSession.htm";
  } else if (api == CORE_API_TERMINATE) {
    path = "/invalidateAppSession.htm";
  } else {
    rc = END_ERR_BAD_API;
  }

  std::string session_id, access_token, host;
  uint32_t port = 0;
  bool has_session_id = false;
  bool has_token = false;
  if (rc == 0) {
    core_ctx_lock_t guard(ctx);
    // The log-off names the user session's ticket and the termination the application session's,
    // matching the path chosen above.
    const core_session_t* session = api == CORE_API_LOG_OFF ? ctx->secondary_session : ctx->primary_session;
    if (session && session->ticket.ssnid) {
      session_id = session->ticket.ssnid;
      has_session_id = true;
    }
    if (api == CORE_API_LOG_OFF) ctx->is_ad_user = 0;
    if (ctx->jwt_tokens && ctx->jwt_tokens->access_token) {
      access_token = ctx->jwt_tokens->access_token;
      has_token = true;
    }
    if (ctx->auth_hnip) host = ctx->auth_hnip;
    port = ctx->auth_port;
  }

  http_message_t* message = nullptr;
  if (rc == 0) rc = format_http_header_request(ctx, path, host.c_str(), static_cast<int>(port), CORE_HTTP_METHOD_POST,
                                               &message, 1);
  if (rc == 0 && !has_session_id) rc = REQ_ERR_NO_SESSION;
  if (rc == 0) rc = lifecycle::add_header(message, "SESSION-ID", session_id.c_str());
  if (rc == 0 && has_token) rc = lifecycle::add_header(message, "ACCESS-TOKEN", access_token.c_str());
  // Wipes the local copy of the token on success and failure alike. It has to come after the
  // header is added, which reads from this string.
  if (!access_token.empty()) OPENSSL_cleanse(&access_token[0], access_token.size());

  core_queued_request_t* record = nullptr;
  if (rc == 0) rc = lifecycle::make_request_record(ctx, message, static_cast<uint16_t>(api), &record);
  free_http_message(&message);
  if (rc == 0) {
    record->resp_handler = handle_invalidate_session_response;
    record->cleanup_handler = handle_invalidate_ssn_cleanup_cb;
    core_log(CORE_LOG_DEBUG, "Queue request to invalidate session for api %d ", api);
    // Once queued, the record belongs to the queued step and must not be touched here. If queueing
    // fails, nobody else will free it, so that is done below.
    rc = queue_req_onto_vunt_channel(handle_invalidate_session_que_req, ctx, record);
    if (rc != 0) {
      operation = END_OP_QUEUE;
      core_free_queued_request(&record);
    }
  }
  const int word = rc == 0 ? 0 : packed(operation, rc);
  // The failure goes out twice on purpose when report is 1: as the return value and through the
  // status handler, for callers whose own caller has already returned.
  if (rc != 0 && report == 1) core_status_deliver(core_status_target(ctx, true), word, status_type_of(api), nullptr);
  return word;
}

int handle_invalidate_session_que_req(core_ctx_t* ctx, void* arg) {
  core_queued_request_t* record = static_cast<core_queued_request_t*>(arg);
  if (!ctx) {
    core_free_queued_request(&record);
    return CORE_ERR_NO_CONTEXT;
  }
  // Kept in a local because the record is freed before the failure reports below, which still need
  // the api.
  const int api = record ? static_cast<int>(record->api_id) : static_cast<int>(CORE_API_LOG_OFF);
  if (!record) return REQ_ERR_NO_RECORD;
  int state = 0;
  bool destroyed = false;
  {
    core_ctx_lock_t guard(ctx);
    // Holds the state from before the change made below. The later test relies on this, since the
    // context itself may by then be in state 7 or 10.
    state = ctx->core_state;
    destroyed = ctx->destroyed != 0;
    if (!destroyed && (state == CORE_CTX_STATE_PRIMARY || state == CORE_CTX_STATE_SECONDARY)) {
      if (api == CORE_API_TERMINATE) {
        ctx->core_state = CORE_CTX_STATE_TERMINATING;
      } else {
        ctx->core_state = CORE_CTX_STATE_LOGGING_OFF;
        ctx->chlng_auth_type = 0;
      }
      // Push answers still on their way belong to the session that ends here.
      ++ctx->push_serial;
      ctx->push_lost_since_ms = 0;
      ctx->push_failures = 0;
      ctx->push_resubscribe_attempts = 0;
    }
  }
  if (destroyed) {
    // The context ended while this step waited; its ending told the host.
    core_free_queued_request(&record);
    return REQ_ERR_NO_SESSION;
  }
  if (state != CORE_CTX_STATE_PRIMARY && state != CORE_CTX_STATE_SECONDARY) {
    const int error = state == CORE_CTX_STATE_TIMEDOUT ? REQ_ERR_SESSION_EXPIRED : REQ_ERR_NO_SESSION;
    core_free_queued_request(&record);
    const int word = core_generate_error(CORE_ERR_LAYER_CORE, api, END_OP_QUEUED_STEP, error);
    if (api == CORE_API_TERMINATE) {
      // A termination asked for ends the context whatever stopped its invalidation.
      core_end_context_and_report(ctx, word, 2);
    } else {
      // Nothing was sent and the state was not changed, so the context stays as it is: no switch
      // to the application session, only the report. A second log-off queued while the first is in
      // state 10 ends here.
      core_status_deliver(core_status_target(ctx, true), word, 9, nullptr);
    }
    return error;
  }

  vunt_channel_t* channel = nullptr;
  const int pool = api == CORE_API_TERMINATE ? CORE_POOL_APP_SESSION : CORE_POOL_USER_SESSION;
  int rc = intern_borrow_channel(pool, ctx, &channel, 0);
  if (rc == 0 && channel) {
    rc = coreFlushOnChannel(channel, record);
    if (rc != 0) {
      // Both handlers are taken off before the shutdown. Their argument is the record, which is
      // freed further down, and the clean-up handler would also report the same failure a second
      // time.
      vunt_channel_set_activity_handler(channel, nullptr, nullptr);
      vunt_channel_set_cleanerup(channel, nullptr, nullptr);
      vunt_channel_shutdown(channel, 1);
    }
  } else {
    if (api == CORE_API_TERMINATE) {
      // The application session's ticket opens the new channel.
      core_ctx_lock_t guard(ctx);
      ctx->sec_chnl_flag = 0;
      // Set only for the termination and only when no pooled channel was available; the log-off
      // opens its new channel without this mark.
      record->use_primary = 1;
    }
    rc = coreConnectAndSendRequest(ctx, record);
  }
  if (rc == 0) {
    // The pools are emptied after the borrowing, which would otherwise find no channel. The record
    // now belongs to the request's channel handlers, so it is not freed on this path.
    clear_session_pool(ctx, CORE_POOL_BOTH);
    return 0;
  }
  core_free_queued_request(&record);
  clear_session_pool(ctx, CORE_POOL_BOTH);
  report_failure(ctx, api, CORE_ERR_LAYER_CORE, END_OP_QUEUED_STEP, rc);
  return rc;
}

// ---- the answer --------------------------------------------------------------------------------------

int handle_invalidate_session_response(vunt_channel_t* channel, void* arg) {
  core_queued_request_t* record = static_cast<core_queued_request_t*>(arg);
  core_ctx_t* ctx = record ? record->ctx : nullptr;
  const int api = record ? static_cast<int>(record->api_id) : static_cast<int>(CORE_API_LOG_OFF);
  int operation = END_OP_RESPONSE;
  int error = 0;
  if (!record) {
    error = REQ_ERR_NO_RECORD;
  } else if (!ctx) {
    error = CORE_ERR_NO_CONTEXT;
  } else if (!channel) {
    error = REQ_ERR_NO_CHANNEL;
  }
  if (error != 0) {
    if (channel) vunt_channel_set_cleanerup(channel, nullptr, nullptr);
    core_free_queued_request(&record);
    // The context pointer was read out of the record before the record was freed. A missing record
    // leaves it null, and then there is nobody to report to.
    if (ctx && !core_ctx_is_destroyed(ctx)) report_failure(ctx, api, CORE_ERR_LAYER_CORE, operation, error);
    return -1;
  }
  if (core_ctx_is_destroyed(ctx)) {
    vunt_channel_set_cleanerup(channel, nullptr, nullptr);
    core_free_queued_request(&record);
    return -1;
  }
  if (vunt_channel_read_buffer_length(channel) <= 0) return 0;

  bool complete = false;
  long long return_code = 0;
  error = read_head(channel, &complete, &return_code, &operation);
  // Keeps the channel, its handlers and the record as they are; the next arrival of data runs the
  // whole check again from the start of the buffer.
  if (error == 0 && !complete) return 0;

  // The answer is final from here on. The cleaner goes first because every path below frees the
  // record that is its argument.
  vunt_channel_set_cleanerup(channel, nullptr, nullptr);
  int layer = CORE_ERR_LAYER_CORE;
  // These two return codes go to the time-out path for both apis, bypassing report_failure, so no
  // invalidation status is sent from here.
  if (error == 0 && (return_code == 35 || return_code == 59)) {
    core_free_queued_request(&record);
    {
      core_ctx_lock_t guard(ctx);
      ctx->core_state = CORE_CTX_STATE_TIMEDOUT;
    }
    coreTerminateOnSessionTimeout(&ctx);
    return -1;
  }
  if (error == 0 && return_code != 0) {
    layer = CORE_ERR_LAYER_SERVER;
    operation = END_OP_RETURN_CODE;
    // Keeps the code within an int: 4294967297 would otherwise be cut down to 1. Negative codes
    // and anything from 0x7FFFFFFF up are replaced by the missing-code error, still under the
    // server layer and operation 60.
    error = return_code > 0 && return_code < 0x7FFFFFFF ? static_cast<int>(return_code) : REQ_ERR_NO_RETURN_CODE;
  }
  core_free_queued_request(&record);
  if (error != 0) {
    report_failure(ctx, api, layer, operation, error);
    return -1;
  }

  if (api == CORE_API_TERMINATE) {
    {
      core_ctx_lock_t guard(ctx);
      ctx->core_state = CORE_CTX_STATE_INVALIDATED;
    }
    // A successful termination reports the word stored in gTerminateError, not necessarily 0. The
    // context is destroyed inside this call and must not be used after it.
    core_end_context_and_report(ctx, gTerminateError.load(), 2);
    return 0;
  }
  // Log-off: the switch removes every channel but this one, which ends when the handler returns.
  vunt_ignore_channel_cleanup(channel);
  // The handler's argument is the record freed above, so more data on this surviving channel must
  // not reach it.
  vunt_channel_set_activity_handler(channel, nullptr, nullptr);
  report_logoff(ctx, CORE_ERR_LAYER_CORE, END_OP_RESPONSE, 0, true);
  return -1;
}

int handle_invalidate_ssn_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  core_queued_request_t* record = static_cast<core_queued_request_t*>(arg);
  // Without a record neither the context nor the api is known, so nothing can be reported.
  if (!record) return 0;
  core_ctx_t* ctx = record->ctx;
  const int api = record->api_id;
  if (!ctx || core_ctx_is_destroyed(ctx)) {
    core_free_queued_request(&record);
    return 0;
  }
  bool reconnect = false;
  {
    core_ctx_lock_t guard(ctx);
    // The request is consumed as it is read, under the lock, so one demand of the proxy leads to
    // one new connection. If that one fails as well, the next clean-up reports it unless the flag
    // was set again.
    if (ctx->proxy_ctx.reconnect == 1) {
      ctx->proxy_ctx.reconnect = 0;
      reconnect = true;
    }
  }
  int layer = CORE_ERR_LAYER_NETWORK;
  int operation = END_OP_CHANNEL;
  if (reconnect) {
    // The proxy asked for a new connection: the request goes again on one.
    const int rc = record->request ? coreConnectAndSendRequest(ctx, record) : REQ_ERR_NO_RECORD;
    // The same record now serves the new channel and may come back to this handler, so it is
    // neither freed nor reported here.
    if (rc == 0) return 0;
    error = rc;
    layer = CORE_ERR_LAYER_CORE;
    operation = END_OP_RECONNECT;
  } else {
    bool timed_out = false;
    // Must be read before the next line, which replaces the raw channel error with the translated
    // one and may change the layer.
    const bool auth_failed = error == VUNT_ERR_AUTH_FAILED;
    error = lifecycle::channel_failure(channel, error, &layer, &timed_out);
    if (auth_failed) operation = END_OP_AUTHENTICATOR;
  }
  core_log(CORE_LOG_DEBUG, "Invalidation of session for api %d failed on its channel, error - %d", api, error);
  core_free_queued_request(&record);
  report_failure(ctx, api, layer, operation, error);
  return 0;
}

// ---- log-off ------------------------------------------------------------------------------------------

int coreLogOff(core_ctx_t* ctx, const char* user_id, int user_id_len) {
  core_log(CORE_LOG_REQRESP,
           "coreLogOff api(%d) invoked with following parameters - core context - %p, user ID - %s, user Id length - %d",
           CORE_API_LOG_OFF, static_cast<void*>(ctx), user_id ? user_id : "NULL", user_id_len);
  auto packed = [](int error) { return core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_LOG_OFF, 0, error); };
  if (!ctx) return packed(CORE_ERR_NO_CONTEXT);
  int error = 0;
  {
    core_ctx_lock_t guard(ctx);
    // The state is tested before the arguments, so a bad id outside the user session gives 61 and
    // not 27.
    if (ctx->core_state != CORE_CTX_STATE_SECONDARY) {
      error = REQ_ERR_NO_SESSION;
    } else if (!user_id || !*user_id || user_id_len <= 0) {
      error = CORE_ERR_INVALID_ARGUMENTS;
    } else {
      // Only the logged-in user logs off: the id must name the session's user.
      const std::string given(user_id, strnlen(user_id, static_cast<size_t>(user_id_len)));
      const bool matches = (ctx->user_id && strcasecmp(ctx->user_id, given.c_str()) == 0) ||
                           (ctx->primary_user_id && strcasecmp(ctx->primary_user_id, given.c_str()) == 0);
      if (matches) {
        ctx->is_r_upgrade_required = 0;
      } else {
        error = CORE_ERR_INVALID_ARGUMENTS;
      }
    }
  }
  if (error != 0) return packed(error);
  // No record is handed over: the step needs only the context, and the session id is read when the
  // request is built, after the hooks.
  const int rc = queue_req_onto_vunt_channel(inter_handle_logoff_request, ctx, nullptr);
  return rc == 0 ? 0 : packed(rc);
}

namespace {

// Gives the hooks a function that takes only the context. It reports failures because coreLogOff
// has already returned 0 by then, which leaves the status handler as the way to tell the host.
int invalidate_user_session(core_ctx_t* ctx) { return invalidateSession(ctx, CORE_API_LOG_OFF, 1); }

}  // namespace

int inter_handle_logoff_request(core_ctx_t* ctx, void* /*unused*/) {
  // The context may have ended while the step waited in the queue; no log-off status is sent in
  // that case.
  if (!ctx || core_ctx_is_destroyed(ctx)) return CORE_ERR_NO_CONTEXT;
  // The access logs of the session go out before the session ends (loop thread: it opens a
  // channel). The invalidation waits until they are written: its answer closes every channel.
  core_log(CORE_LOG_DEBUG, "Send NT Logs on new chan");
  return core_run_log_off_hooks(ctx, invalidate_user_session);
}
