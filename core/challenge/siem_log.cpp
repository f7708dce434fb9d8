// Security events: "/logSIEMEvent.htm" records an event with its use case. The host hears of the
// outcome through pfnLogSiemEvent, except for events of the "SIM_BINDING" use case, whose outcome
// steers the SIM-binding flow: a device without users binds again, any other goes on with the
// login.
#include <json-c/json.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/dispatcher_internal.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/engine_request.h"
#include "core/challenge/sim_binding.h"
#include "core/challenge/sim_binding_internal.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/session_end.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "vunt/vunt.h"

namespace {

// Sends security events to the gateway and routes their outcome, either to the host or into the
// SIM-binding flow. LogSIEMEvents checks the arguments, builds the JSON body and queues a step;
// intern_handle_siem_event_log_request turns that step into a request whose reply or clean-up
// handler finishes the event. The sent body stays attached to the request record, because the
// handlers need its use case when the gateway does not name one. An event of the SIM-binding use
// case must not end silently on a failure, since the login waits for it: those paths go through
// resume_login.
constexpr const char* kEventPath = "/logSIEMEvent.htm";
constexpr const char* kSimBindingUseCase = "SIM_BINDING";
constexpr int kApi = CORE_API_LOG_SIEM_EVENTS;

// One event on its way from LogSIEMEvents to the queued step, which frees it. It comes from
// calloc, so payload is NULL until it is built and free_task accepts a half-made task.
struct siem_task_t {
  uint16_t api_id;
  char* payload;
};

void free_task(siem_task_t* task) {
  if (!task) return;
  std::free(task->payload);
  std::free(task);
}

// Reads the host's entry and its argument together under the lock and calls the entry after
// releasing it. Without an entry the outcome is dropped. status may be NULL, when there is no
// reply document to take one from.
void report(core_ctx_t* ctx, const char* event_id, const char* additional_info, core_request_status_t* status,
            int word) {
  pfnLogSiemEvent_t entry = nullptr;
  void* host = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    entry = ctx->callbacks.pfnLogSiemEvent;
    host = ctx->app_context;
  }
  if (entry) entry(host, event_id, nullptr, additional_info, status, word);
}

// The "usecase" of an event body's "additional_info".
bool use_case_of(json_object* doc, std::string* out) {
  json_object* info = nullptr;
  if (!doc || !json_object_object_get_ex(doc, "additional_info", &info) ||
      !json_object_is_type(info, json_type_object)) {
    // A missing document and an "additional_info" that is no object both count as no use case,
    // which lets the caller fall back to the event that was sent.
    return false;
  }
  return core_engine_text_member(info, "usecase", out);
}

// Letter case does not matter: "sim_binding" matches as well.
bool is_sim_binding(const std::string& use_case) { return strcasecmp(use_case.c_str(), kSimBindingUseCase) == 0; }

// Decides from an event's JSON text. NULL, unreadable text and a text without a use case all give
// false. The use case is copied out before the document is released.
bool text_is_sim_binding_event(const char* text) {
  if (!text) return false;
  json_object* doc = json_tokener_parse(text);
  std::string use_case;
  const bool found = doc && use_case_of(doc, &use_case);
  if (doc) json_object_put(doc);
  return found && is_sim_binding(use_case);
}

// The login goes on without SIM binding, showing the error.
void resume_login(core_ctx_t* ctx, int word) {
  {
    // The mark is set before the login goes on, and the lock is released before HandleChallenge is
    // called.
    core_ctx_lock_t guard(ctx);
    ctx->engine->restarted_flow = 1;
  }
  // word can be 0: a reply without an error but with a status other than 100 also comes here.
  HandleChallenge(ctx, nullptr, word, 0, 0, nullptr);
}

// Declared ahead because the queued step below takes the addresses of both handlers, which are
// defined after it.
int handle_siem_event_log_resp_cb(vunt_channel_t* channel, void* arg);
int handle_siem_event_log_cleanup_cb(vunt_channel_t* channel, void* arg, int error);

}  // namespace

// Builds the event's body; the caller frees the result, and NULL means a missing argument or
// custom JSON that is no object. The custom object itself becomes "additional_info": with a member
// "a" of 1 and the use case "X", it ends up holding "a" and "usecase".
char* intern_create_siem_json_payload(const char* use_case, const char* event_id, const char* event_log,
                                      const char* custom_json) {
  if (!use_case || !event_id || !event_log) return nullptr;
  json_object* info = nullptr;
  if (custom_json) {
    info = json_tokener_parse(custom_json);
    // An array or a bare number parses as well, but members are added to info below, so anything
    // other than an object is refused and released.
    if (!info || !json_object_is_type(info, json_type_object)) {
      if (info) json_object_put(info);
      return nullptr;
    }
  } else {
    info = json_object_new_object();
  }
  json_object* doc = json_object_new_object();
  json_object_object_add(doc, "event_id", json_object_new_string(event_id));
  json_object* logs = json_object_new_array();
  json_object_array_add(logs, json_object_new_string(event_log));
  json_object_object_add(doc, "event_logs", logs);
  json_object* for_user = nullptr;
  if (json_object_object_get_ex(info, "for_user_id", &for_user)) {
    json_object* copy = nullptr;
    // info keeps its own "for_user_id", and get_ex hands out no new reference. The deep copy gives
    // the second place in the document an object of its own; adding the same one twice would
    // release it twice.
    if (json_object_deep_copy(for_user, &copy, nullptr) == 0) json_object_object_add(doc, "for_user_id", copy);
  }
  // Added after the custom members, so it replaces a "usecase" that the caller's JSON may contain.
  json_object_object_add(info, "usecase", json_object_new_string(use_case));
  json_object_object_add(doc, "additional_info", info);
  // The serialised text belongs to doc, so it is copied before doc is released. Releasing doc also
  // releases info and logs, which were handed over to it.
  char* text = core_strdup(json_object_to_json_string_ext(doc, JSON_C_TO_STRING_SPACED));
  json_object_put(doc);
  return text;
}

int LogSIEMEvents(core_ctx_t* ctx, const char* use_case, const char* event_id, const char* event_log,
                  const char* custom_json) {
  core_log(CORE_LOG_REQRESP, "LogSIEMEvents api(%d) invoked with following parameters - core context - %p", kApi,
           static_cast<void*>(ctx));
  if (!ctx) return core_generate_error(CORE_ERR_LAYER_CORE, kApi, 0, CORE_SB_ERR_NO_CONTEXT);
  if (!use_case || !event_id || !event_log) return core_generate_error(CORE_ERR_LAYER_CORE, kApi, 0, CORE_SB_ERR_ARGS);
  // Parsed here just to tell bad JSON apart: the payload builder parses it again, and a NULL from
  // the builder is reported below as lack of memory.
  if (custom_json) {
    json_object* custom = json_tokener_parse(custom_json);
    const bool object = custom && json_object_is_type(custom, json_type_object);
    if (custom) json_object_put(custom);
    if (!object) return core_generate_error(CORE_ERR_LAYER_CORE, kApi, 0, CORE_SB_ERR_NOT_JSON);
  }
  auto* task = static_cast<siem_task_t*>(std::calloc(1, sizeof(siem_task_t)));
  if (task) {
    task->api_id = kApi;
    task->payload = intern_create_siem_json_payload(use_case, event_id, event_log, custom_json);
  }
  if (!task || !task->payload) {
    free_task(task);
    return core_generate_error(CORE_ERR_LAYER_CORE, kApi, 0, CORE_SB_ERR_NO_MEMORY);
  }
  // Once queued, the task belongs to the step. If queueing fails, the step does not run and the
  // task is freed here.
  const int rc = dsp::queue_step(&intern_handle_siem_event_log_request, ctx, task);
  if (rc != 0) {
    free_task(task);
    return core_generate_error(CORE_ERR_LAYER_CORE, kApi, CORE_EREQ_OP_QUEUE, rc);
  }
  return 0;
}

int intern_handle_siem_event_log_request(core_ctx_t* ctx, void* record) {
  auto* task = static_cast<siem_task_t*>(record);
  // A context that is gone gets no report; the task is freed and the error goes back to the
  // caller.
  if (!ctx || core_ctx_is_destroyed(ctx)) {
    free_task(task);
    return CORE_SB_ERR_NO_CONTEXT;
  }
  if (!task || !task->payload) {
    // The error is chosen before the task is freed, since it depends on whether there was a task
    // at all.
    const int error = task ? CORE_SB_ERR_ARGS : CORE_SB_ERR_NO_RECORD;
    free_task(task);
    report(ctx, nullptr, nullptr, nullptr, core_generate_error(CORE_ERR_LAYER_CORE, 0, 0, error));
    return error;
  }
  // Body and api number are copied so that the task can go at once and the paths below have one
  // thing less to release.
  const std::string body = task->payload;
  const int api = task->api_id;
  free_task(task);
  core_queued_request_t* request = nullptr;
  int operation = 0;
  int error = core_engine_build_request(ctx, static_cast<uint16_t>(api), kEventPath, body, nullptr,
                                        &handle_siem_event_log_resp_cb, &handle_siem_event_log_cleanup_cb, true,
                                        &request, &operation);
  if (error == 0) {
    core_engine_request_t* data = core_engine_request_of(request);
    // Both handlers read this copy to learn whether the event was one of SIM binding. Without it a
    // failed event could not be routed, so a failed copy counts as a failure to send.
    data->attached_text = core_strdup(body.c_str());
    error = data->attached_text ? core_engine_queue_request(ctx, request) : CORE_SB_ERR_NO_MEMORY;
    if (error != 0) {
      operation = CORE_EREQ_OP_QUEUE;
      // The request was not queued, so its handlers will not free it.
      core_engine_request_free(&request);
    }
  }
  if (error != 0) {
    const int word = core_generate_error(CORE_ERR_LAYER_CORE, api, operation, error);
    if (text_is_sim_binding_event(body.c_str())) {
      // The SIM-binding flow waits for this event's outcome: it goes on without the event.
      resume_login(ctx, word);
    } else {
      report(ctx, nullptr, nullptr, nullptr, word);
    }
  }
  return error;
}

namespace {

int handle_siem_event_log_resp_cb(vunt_channel_t* channel, void* arg) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  core_engine_reply_t reply;
  // On false there is no reply to act on in this call, and the result prepared by the reader is
  // returned as it is.
  if (!core_engine_read_reply(channel, record, core_engine_rules, &reply)) return reply.result;
  // The context and the use case are taken from the record before core_engine_end_reply gets hold
  // of it; the record is not used after that call.
  core_ctx_t* ctx = record->ctx;
  const core_engine_request_t* data = core_engine_request_of(record);
  // A reply that cannot tell its use case is one of the event that was sent.
  const bool sent_for_sim_binding = text_is_sim_binding_event(data ? data->attached_text : nullptr);
  const int rc = core_engine_end_reply(channel, &record, reply);

  // A missing status reads as 0, which cannot be taken for the success value 100 below.
  const int status = core_engine_int_member(reply.doc, "status_code", 0);
  std::string message, event_id, use_case, additional_info;
  const bool has_message = core_engine_text_member(reply.doc, "message", &message);
  const bool has_event_id = core_engine_text_member(reply.doc, "event_id", &event_id);
  json_object* info = nullptr;
  const bool has_info = reply.doc && json_object_object_get_ex(reply.doc, "additional_info", &info) && info;
  if (has_info) additional_info = json_object_to_json_string(info);
  const bool has_use_case = use_case_of(reply.doc, &use_case);
  // The reply's own use case wins over the sent one. An event sent for SIM binding whose reply has
  // no "additional_info" still steers the flow, while a reply naming another use case goes to the
  // host.
  const bool sim_binding = has_use_case ? is_sim_binding(use_case) : sent_for_sim_binding;

  if (!sim_binding) {
    // The message pointer leads into a local string, so it is valid only during the host's call.
    core_request_status_t request_status = {status, has_message ? &message[0] : nullptr};
    report(ctx, has_event_id ? event_id.c_str() : nullptr, has_info ? additional_info.c_str() : nullptr,
           reply.doc ? &request_status : nullptr, reply.word);
    return rc;
  }
  // Both conditions are needed: status 100 with an error word, or status 101 with word 0, goes on
  // with the login instead.
  if (reply.word == 0 && status == 100) {
    // Without a user on the device the binding starts again at consent; the core decides that
    // the way the fallback does.
    core_sb_fallback(ctx, status, has_message ? message.c_str() : nullptr, 0);
    return rc;
  }
  resume_login(ctx, reply.word);
  return rc;
}

int handle_siem_event_log_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return CORE_SB_ERR_NO_RECORD;
  core_ctx_t* ctx = record->ctx;
  const core_engine_request_t* data = core_engine_request_of(record);
  // Read before the record is freed, because the attached text goes with it.
  const bool sim_binding = text_is_sim_binding_event(data ? data->attached_text : nullptr);
  core_engine_request_free(&record);
  core_engine_failure_t f;
  // On false there is no failure to pass on, so neither the host nor the SIM-binding flow hears of
  // it.
  if (!core_engine_cleanup_failure(ctx, channel, error, CORE_EREQ_OP_CLEANUP, &f)) return f.error;
  const int word = core_generate_error(CORE_ERR_LAYER_CORE, kApi, f.operation, f.error);
  // The same routing as for a reply, decided by the sent event alone, as there is no reply
  // document here.
  if (sim_binding) {
    resume_login(ctx, word);
  } else {
    report(ctx, nullptr, nullptr, nullptr, word);
  }
  return f.error;
}

}  // namespace
