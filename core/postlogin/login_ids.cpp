// Login-id management: adding, deleting, editing and listing the alternate login ids of the
// logged-in user, and asking before login for a forgotten login id. All five go to
// "/manageLoginIds.htm" with their parameters as request headers and no body.
//
// Header values come from the caller: a value with CR, LF or NUL could end the header and write
// another one, so such values are refused before anything is queued.
#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/pellar/core_log.h"
#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/engine_records.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/user_records.h"
#include "core/postlogin/postlogin.h"
#include "core/postlogin/postlogin_common.h"

using namespace postlogin;

namespace {

// Carries five login-id operations to the gateway and turns each answer into a host callback. A
// public function checks the session state and its arguments, copies them into a heap request and
// queues manage_login_ids_requestor, which builds the headers and sends. The reply or cleanup
// handler then takes the request over and frees it. Refusals up to the queuing are returned to the
// caller, while later outcomes come through report or, for a login that was waiting, through the
// completed login. Successful operations can also change the login ids kept in the engine, which
// are read and written here under the context lock.
constexpr int kApiAdd = CORE_API_ADD_ALTERNATE_LOGIN_ID;
constexpr int kApiForgot = CORE_API_FORGOT_LOGIN_ID;
constexpr int kApiDelete = CORE_API_DELETE_LOGIN_ID;
constexpr int kApiEdit = CORE_API_EDIT_LOGIN_ID;
constexpr int kApiList = CORE_API_GET_REGISTERED_LOGIN_IDS;
// Removing the previous user and saving the new one must name the same stored list.
constexpr const char* kUserList = "USERLIST";

// The first group are error codes, the kOp values say which stage failed: the reply handler packs
// its own errors with kOpReply, the cleanup handler with kOpCleanup.
enum {
  kErrNotJson = 138,
  kErrPrimaryId = 417,
  kErrNoBody = 418,
  kErrSameAsPrimary = 426,
  kOpReply = 118,
  kOpCleanup = 119,
};

// The request of one login-id operation (owned by the task, then by the request's handlers).
struct login_id_request_t {
  // Selects the headers, the handling of the reply and the host callback. The handlers fall back
  // to the record's api_id when no request is attached.
  int api = 0;
  std::string login_id, new_login_id, search_value, search_type;
  // Tells an absent id from an empty one: a list request holds "" with the flag set, so a
  // successful list reports an empty string to the host rather than null.
  bool has_login_id = false;
};

// Null is refused like a line break. A NUL needs no test of its own because it already ends the C
// string: "a\nb" is refused, "a b" passes.
bool header_safe(const char* text) { return text && !std::strpbrk(text, "\r\n"); }

// The common checks of the public functions: 0 or the error.
int admit(core_ctx_t* ctx, int required_state) {
  if (!ctx) return PL_ERR_NO_CONTEXT;
  // A timed-out session is singled out before the general comparison, so the host can tell it from
  // a call made at the wrong stage.
  const int state = pl_state(ctx);
  if (state == CORE_CTX_STATE_TIMEDOUT) return PL_ERR_TIMED_OUT;
  return state == required_state ? 0 : PL_ERR_STATE;
}

// The local checks against the primary id and name compare exactly; whether an id in another
// letter case is the same user is the gateway's to judge.
bool same_id(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// A request that cannot be queued is refused with the queue's error (operation 77): the caller
// would otherwise wait for a status that never comes.
int queue(core_ctx_t* ctx, login_id_request_t* request) {
  // Copied up front: after a successful queuing the request belongs to the task, and after a
  // failed one it is deleted before the error word is built.
  const int api = request->api;
  core_log(CORE_LOG_DEBUG, "Request received for %d", api);
  const int rc = queue_req_onto_vunt_channel(&manage_login_ids_requestor, ctx, request);
  if (rc != 0) {
    delete request;
    return pl_core_word(api, PL_OP_QUEUE, rc);
  }
  return 0;
}

// Copies the id, so the caller's buffer need not outlive the call. A null id leaves has_login_id
// unset, as for ForgotLoginID; a null result means the request could not be allocated.
login_id_request_t* new_request(int api, const char* login_id) {
  auto* r = new (std::nothrow) login_id_request_t;
  if (!r) return nullptr;
  r->api = api;
  if (login_id) {
    r->login_id = login_id;
    r->has_login_id = true;
  }
  return r;
}

// Tells the host how a request ended.
void report(core_ctx_t* ctx, int api, const char* login_id, core_request_status_t* status, int word) {
  const pl_host_t h = pl_host_of(ctx);
  // The host may enter the API again from its callback, and the functions here take the context
  // lock, so the callback must run without it.
  core_ctx_assert_unlocked();
  if (api == kApiForgot) {
    if (h.cb.pfnForgotLoginIdStatus) h.cb.pfnForgotLoginIdStatus(h.host, status, word);
  } else if (h.cb.pfnLoginIdUpdateStatus) {
    h.cb.pfnLoginIdUpdateStatus(h.host, login_id, status, word);
  }
}

// A successful add: the new id is the stored last user and the session's user from now on.
void apply_added_login_id(core_ctx_t* ctx, const std::string& login_id) {
  core_log(CORE_LOG_NOTIFY, "Saving LLU LoginID");
  SaveLLUserInLocalStorage(ctx, login_id.c_str());
  std::string previous;
  bool has_previous = false;
  core_callbacks_t callbacks = {};
  void* host = nullptr;
  std::string app_uuid;
  {
    core_ctx_lock_t guard(ctx);
    // The old user id is needed for the removal but is overwritten further down, so it is copied
    // out first, together with what the removal takes from the context.
    has_previous = core_copy_text(ctx->user_id, &previous);
    callbacks = ctx->callbacks;
    host = ctx->app_context;
    if (ctx->app_uuid) app_uuid = ctx->app_uuid;
  }
  // Removal comes before saving: if the added id equals the previous one, the reverse order could
  // take the entry just saved out of the list again.
  if (has_previous) RemoveUserFromUserList(previous.c_str(), app_uuid.c_str(), host, kUserList, callbacks);
  SaveUserInLocalStorage(ctx, kUserList, login_id.c_str());
  {
    core_ctx_lock_t guard(ctx);
    core_replace_text(&ctx->user_id, login_id.c_str());
    bool listed = false;
    size_t count = 0;
    // One pass both counts the ids and looks for the new one, so adding a known id does not list
    // it twice. With "a" and "b" stored, count ends at 2 and four slots are allocated: the new id
    // goes into slot 2, the closing null into slot 3. A null list counts as 0.
    for (char** id = ctx->engine->login_ids; id && *id; ++id, ++count) listed = listed || std::strcmp(*id, login_id.c_str()) == 0;
    if (!listed) {
      auto** grown = static_cast<char**>(std::realloc(ctx->engine->login_ids, (count + 2) * sizeof(char*)));
      // A failed realloc leaves the old block valid, so the stored list simply stays as it was.
      if (grown) {
        grown[count] = core_strdup(login_id.c_str());
        grown[count + 1] = nullptr;
        ctx->engine->login_ids = grown;
      }
    }
  }
  SaveLID_PUID_mapping(ctx);
}

// After a delete, edit or list the user's login ids are the gateway's.
void follow_gateway_list(core_ctx_t* ctx, json_object* ids) {
  // A reply without an array under this name leaves the stored list as it is; an empty array is
  // still a list and replaces it.
  if (!ids || !json_object_is_type(ids, json_type_array)) return;
  bool ok = true;
  char** list = chlng::text_list_of_array(ids, &ok);
  // A partly converted list is dropped, so the stored ids are replaced as a whole or not at all.
  if (!ok) {
    core_free_text_list(&list);
    return;
  }
  core_ctx_lock_t guard(ctx);
  // Freeing and replacing happen under one hold of the lock, so no other holder can meet the freed
  // list.
  core_free_text_list(&ctx->engine->login_ids);
  ctx->engine->login_ids = list;
}

}  // namespace

// ---- public functions ------------------------------------------------------------------------------

int AddAlternateLoginID(core_ctx_t* ctx, const char* login_id) {
  core_log(CORE_LOG_REQRESP,
           "AddAlternateLoginID api(%d) invoked with following parameters - core context - %p, login ID - %s", kApiAdd,
           static_cast<void*>(ctx), login_id ? login_id : "NULL");
  const int admitted = admit(ctx, CORE_CTX_STATE_SECONDARY);
  if (admitted != 0) return pl_core_word(kApiAdd, 0, admitted);
  if (!login_id || !*login_id || !header_safe(login_id)) return pl_core_word(kApiAdd, 0, PL_ERR_ARGS);
  bool primary = false;
  {
    core_ctx_lock_t guard(ctx);
    // Both the primary id and the primary name are refused. With the primary id "anna", adding
    // "anna" ends here, while "Anna" goes on to the gateway.
    primary = same_id(login_id, ctx->primary_user_id) || same_id(login_id, ctx->primary_user_name);
  }
  if (primary) return pl_core_word(kApiAdd, 0, kErrSameAsPrimary);
  login_id_request_t* request = new_request(kApiAdd, login_id);
  if (!request) return pl_core_word(kApiAdd, 0, PL_ERR_NO_MEMORY);
  return queue(ctx, request);
}

int ForgotLoginID(core_ctx_t* ctx, const char* search_value, const char* search_type) {
  core_log(CORE_LOG_REQRESP,
           "ForgotLoginID api(%d) invoked with following parameters - core context - %p, request data - %s, request "
           "data type - %s",
           kApiForgot, static_cast<void*>(ctx), search_value ? search_value : "NULL",
           search_type ? search_type : "NULL");
  // This question is asked before login and needs the primary state; the other four operations
  // need the secondary one.
  const int admitted = admit(ctx, CORE_CTX_STATE_PRIMARY);
  if (admitted != 0) return pl_core_word(kApiForgot, 0, admitted);
  if (!search_value || !*search_value || !search_type || !*search_type || !header_safe(search_value) ||
      !header_safe(search_type)) {
    return pl_core_word(kApiForgot, 0, PL_ERR_ARGS);
  }
  login_id_request_t* request = new_request(kApiForgot, nullptr);
  if (!request) return pl_core_word(kApiForgot, 0, PL_ERR_NO_MEMORY);
  request->search_value = search_value;
  request->search_type = search_type;
  return queue(ctx, request);
}

int DeleteLoginID(core_ctx_t* ctx, const char* login_id) {
  const int admitted = admit(ctx, CORE_CTX_STATE_SECONDARY);
  if (admitted != 0) return pl_core_word(kApiDelete, 0, admitted);
  if (!login_id || !*login_id || !header_safe(login_id)) return pl_core_word(kApiDelete, 0, PL_ERR_ARGS);
  bool primary = false;
  {
    core_ctx_lock_t guard(ctx);
    // Unlike an add, only the primary id is compared here; an id equal to the primary name is left
    // to the gateway.
    primary = same_id(login_id, ctx->primary_user_id);
  }
  if (primary) return pl_core_word(kApiDelete, 0, kErrPrimaryId);
  login_id_request_t* request = new_request(kApiDelete, login_id);
  if (!request) return pl_core_word(kApiDelete, 0, PL_ERR_NO_MEMORY);
  return queue(ctx, request);
}

int EditLoginID(core_ctx_t* ctx, const char* old_login_id, const char* new_login_id) {
  const int admitted = admit(ctx, CORE_CTX_STATE_SECONDARY);
  if (admitted != 0) return pl_core_word(kApiEdit, 0, admitted);
  if (!old_login_id || !*old_login_id || !new_login_id || !*new_login_id || !header_safe(old_login_id) ||
      !header_safe(new_login_id)) {
    return pl_core_word(kApiEdit, 0, PL_ERR_ARGS);
  }
  // The request's login_id holds the old id, which is also the one a successful edit reports to
  // the host.
  login_id_request_t* request = new_request(kApiEdit, old_login_id);
  if (!request) return pl_core_word(kApiEdit, 0, PL_ERR_NO_MEMORY);
  request->new_login_id = new_login_id;
  return queue(ctx, request);
}

int GetRegisteredLoginIDs(core_ctx_t* ctx) {
  const int admitted = admit(ctx, CORE_CTX_STATE_SECONDARY);
  if (admitted != 0) return pl_core_word(kApiList, 0, admitted);
  login_id_request_t* request = new_request(kApiList, "");
  if (!request) return pl_core_word(kApiList, 0, PL_ERR_NO_MEMORY);
  return queue(ctx, request);
}

// ---- the request -------------------------------------------------------------------------------------

int manage_login_ids_requestor(core_ctx_t* ctx, void* arg) {
  auto* request = static_cast<login_id_request_t*>(arg);
  if (!request) return PL_ERR_NO_RECORD;
  // Without a context there is no host to tell, so the request is only freed.
  if (!ctx) {
    delete request;
    return PL_ERR_NO_CONTEXT;
  }
  const int api = request->api;
  std::string primary_id, primary_name;
  bool has_primary_id = false, has_primary_name = false;
  {
    core_ctx_lock_t guard(ctx);
    has_primary_id = core_copy_text(ctx->primary_user_id, &primary_id);
    has_primary_name = core_copy_text(ctx->primary_user_name, &primary_name);
  }
  char* uuid = nullptr;
  // The request made before login sends no USER_UUID header, so the lookup is skipped for it.
  if (api != kApiForgot) getUserUUID(ctx, &uuid);
  const std::string user_uuid = uuid ? uuid : "";
  const bool has_uuid = uuid != nullptr;
  std::free(uuid);

  // The header entries point into the strings instead of copying them, so those strings must stay
  // unchanged until pl_send returns; a temporary passed here would leave a dangling pointer. An
  // absent value becomes null, not "".
  auto h = [](const char* name, const std::string& value, bool present) {
    return core_engine_header_t{name, present ? value.c_str() : nullptr, 0};
  };
  std::vector<core_engine_header_t> headers;
  if (api == kApiForgot) {
    headers = {{"ACTION", "FGT_LID", 0},
               h("FGT_LID_SRCH_DATA_VALUE", request->search_value, true),
               h("FGT_LID_SRCH_DATA_TYPE", request->search_type, true)};
  } else {
    headers = {h("PRIMARY_USER_ID", primary_id, has_primary_id), h("PRIMARY_USER_NAME", primary_name, has_primary_name),
               h("LOGIN_ID", request->login_id, true), h("USER_UUID", user_uuid, has_uuid)};
    // A list request has no ACTION header and is recognised by GET_ALL_LOGIN_IDS instead; its
    // LOGIN_ID is sent empty.
    switch (api) {
      case kApiAdd: headers.push_back({"ACTION", "ADD", 0}); break;
      case kApiDelete: headers.push_back({"ACTION", "DELETE", 0}); break;
      case kApiEdit:
        headers.push_back(h("NEW_LOGIN_ID", request->new_login_id, true));
        headers.push_back({"ACTION", "EDIT", 0});
        break;
      default: headers.push_back({"GET_ALL_LOGIN_IDS", "true", 0}); break;
    }
  }
  pl_request_t send;
  send.api = static_cast<uint16_t>(api);
  send.path = "/manageLoginIds.htm";
  send.headers = headers.data();
  send.header_count = headers.size();
  send.reply_handler = handle_manage_login_ids_resp_cb;
  send.cleanup_handler = handle_manage_login_ids_cleanup_cb;
  send.issuer_data = request;
  int operation = 0;
  const int rc = pl_send(ctx, send, &operation);
  if (rc == 0) return 0;  // the handlers own the request from now on
  // The request was not handed over, so it is freed here. The public function has already returned
  // 0, which leaves report as the way to tell the host.
  delete request;
  report(ctx, api, nullptr, nullptr, pl_core_word(api, operation, rc));
  return rc;
}

int handle_manage_login_ids_resp_cb(vunt_channel_t* channel, void* arg) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return -1;
  core_engine_reply_t reply;
  auto* request = static_cast<login_id_request_t*>(record->issuer_data);
  if (!pl_read_reply(channel, record, core_engine_body_t::text, &reply)) {
    // Freed with its record when the reply ends the session.
    if (reply.result != 0) delete request;
    return reply.result;
  }
  core_ctx_t* ctx = record->ctx;
  // Detached before pl_end_reply gets the record, so that the request has a single owner from here
  // on.
  record->issuer_data = nullptr;
  std::unique_ptr<login_id_request_t> owned(request);
  const int api = owned ? owned->api : record->api_id;
  int word = reply.word;
  pl_json_t doc;
  if (word == 0 && !reply.has_body) {
    word = pl_core_word(api, kOpReply, kErrNoBody);
  } else if (word == 0) {
    doc.doc = json_tokener_parse(reply.body.c_str());
    if (!doc.doc || !json_object_is_type(doc.doc, json_type_object)) {
      word = pl_core_word(api, kOpReply, kErrNotJson);
      reply.channel_ok = false;  // what else it carries cannot be trusted either
    }
  }
  // The reply is ended before the host hears of it. The record may be gone afterwards, which is
  // why ctx and api were copied before.
  const int rc = pl_end_reply(channel, &record, reply);
  if (!owned) return rc;

  const int status_code = chlng::int_of(doc.doc, "status_code");
  std::string message;
  const bool has_message = core_engine_text_member(doc.doc, "message", &message);
  // The status points into message, so the string must live until the callbacks below have
  // returned.
  core_request_status_t status = {status_code, has_message ? &message[0] : nullptr};
  core_request_status_t* status_ptr = doc.doc ? &status : nullptr;
  // The stored ids change only when the exchange succeeded and the gateway answered 100.
  if (word == 0 && status_code == 100) {
    if (api == kApiAdd) {
      apply_added_login_id(ctx, owned->login_id);
    } else if (api != kApiForgot) {
      follow_gateway_list(ctx, chlng::member(doc.doc, "login_ids"));
    }
  }
  // A forgotten-id answer ends here whatever its status, and so does any failure; the host gets no
  // login id in these cases.
  if (api == kApiForgot || word != 0 || status_code != 100) {
    report(ctx, api, nullptr, status_ptr, word);
    return rc;
  }
  // A login that waited for a login id completes now.
  bool held = false;
  {
    core_ctx_lock_t guard(ctx);
    // Testing and clearing under one hold of the lock keeps two replies from both completing the
    // login. Without a pfnUserLoggedin callback the flag stays set and the ordinary status is
    // reported.
    held = ctx->engine->login_ids_pending != 0 && ctx->callbacks.pfnUserLoggedin != nullptr;
    if (held) ctx->engine->login_ids_pending = 0;
  }
  if (held) {
    intern_send_userloggedin_response(ctx);
  } else {
    report(ctx, api, owned->has_login_id ? owned->login_id.c_str() : nullptr, status_ptr, 0);
  }
  return rc;
}

int handle_manage_login_ids_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  auto* record = static_cast<core_queued_request_t*>(arg);
  if (!record) return 0;
  core_ctx_t* ctx = record->ctx;
  // Taken off the record before the record is freed, since the api is still needed for the error
  // word.
  std::unique_ptr<login_id_request_t> owned(static_cast<login_id_request_t*>(record->issuer_data));
  record->issuer_data = nullptr;
  const int api = owned ? owned->api : record->api_id;
  core_engine_request_free(&record);
  int word = 0;
  // A false result means there is no failure to report, and the host is not called.
  if (!pl_cleanup_failure(ctx, channel, error, api, kOpCleanup, &word)) return 0;
  report(ctx, api, nullptr, nullptr, word);
  return 0;
}
