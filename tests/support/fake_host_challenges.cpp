// The fake host's challenge entries: each records what the core passed (copies, since the core's
// arguments live only during the call) and then runs the test's hook.
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/challenge/challenge_model.h"
#include "core/context/core_context.h"
#include "support/fake_host.h"

namespace {

// Copies with malloc, so the result can be released with free by C-style code that takes it over.
// The size includes the terminator: "Password" takes 9 bytes.
char* heap_copy(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

using Call = FakeHost::ChallengeCall;

// Builds the part of the record shared by the entries: name, user, error and what the result
// object holds. Everything is copied into strings, because the core's pointers end with the
// callback. Fields without a source here keep the defaults of ChallengeCall, so -1 in op_mode or
// attempts_left means that the entry did not set it.
Call make_call(const char* entry, const char* user_id, core_challenge_response_t* response, int error) {
  Call c;
  c.entry = entry;
  // A null user id leaves has_user false, while an empty one sets it with user_id "". A test that
  // must tell the two apart has to look at has_user, not at the string.
  if (user_id) {
    c.user_id = user_id;
    c.has_user = true;
  }
  c.error = error;
  // Entries that get no result object pass null here, which leaves status_code at -1, so a real
  // status of 0 stays distinct from "no object".
  if (response) {
    c.status_code = response->status_code;
    // A null session id or workflow name is skipped, because building a std::string from a null
    // pointer is undefined. In the record, null and "" therefore look the same for these two
    // fields.
    if (response->session_id) c.session_id = response->session_id;
    if (response->workflow_name) c.workflow = response->workflow_name;
    if (response->chlng_info) {
      // The array has no count and ends at the first null pointer. A null key or value becomes "",
      // so each array entry still gives one pair and the positions match the core's array.
      for (core_challenge_info_t** e = response->chlng_info; *e; ++e) {
        c.info.emplace_back((*e)->key ? (*e)->key : "", (*e)->value ? (*e)->value : "");
      }
    }
  }
  return c;
}

// Keeps null and empty text apart: null returns early with has_text false, while "" gives an empty
// text with has_text true.
void set_text(Call& c, const char* text) {
  if (!text) return;
  c.text = text;
  c.has_text = true;
}

// Appends the strings of a null-terminated array; a null array adds nothing. It does not clear the
// list first, and add_prompts relies on that to join several arrays.
void add_list(Call& c, core_text_list_t list) {
  for (size_t i = 0; list && list[i]; ++i) c.list.emplace_back(list[i]);
}

// Flattens a null-terminated array of text lists into one list, in order. Groups {"a", "b"} and
// {"c"} give {"a", "b", "c"}, so the borders between groups are not kept; a test sees the texts
// and their order alone.
void add_prompts(Call& c, core_prompt_list_t prompts) {
  for (size_t i = 0; prompts && prompts[i]; ++i) add_list(c, prompts[i]);
}

// Replaces whatever make_call took from the result object, so info afterwards holds just the list
// given here. Its callers pass no result object to make_call, so nothing is lost. A null list
// leaves info empty.
void add_info(Call& c, core_chlng_info_list_t info) {
  c.info.clear();
  for (size_t i = 0; info && info[i]; ++i) {
    c.info.emplace_back(info[i]->key ? info[i]->key : "", info[i]->value ? info[i]->value : "");
  }
}

// The cast is unchecked: host must be the pointer to the FakeHost itself, converted to void*. Any
// other host context passed with these callbacks would be read as a FakeHost.
FakeHost* self(void* host) { return static_cast<FakeHost*>(host); }

// Same rule as set_text for the second text slot: has_text2 stays false for null and turns true
// for an empty string.
void set_text2(Call& c, const char* text) {
  if (!text) return;
  c.text2 = text;
  c.has_text2 = true;
}

// Kept apart from make_call, so the status message is recorded just by the entries that call this.
// For the others status_message stays empty even when the object carries a message.
void set_object_message(Call& c, core_challenge_response_t* r) {
  if (r && r->status_message) c.status_message = r->status_message;
}

// Without a status record request_status stays -1, which a test can tell from a code of 0. A null
// message leaves request_message empty but the code is still stored.
void set_request_status(Call& c, core_request_status_t* status) {
  if (!status) return;
  c.request_status = status->status_code;
  if (status->message) c.request_message = status->message;
}


}  // namespace

// Must stay in the global namespace: FakeHost names this struct as a friend there, and that is
// what opens record_challenge, mu_ and lda_capabilities_ to it. Inside the unnamed namespace it
// would be a different type without that access.
struct FakeHostChallengeEntries {
  // Takes the call by value so that the entries can move their strings in. The hook runs inside
  // this call, so an entry returns to the core after the hook has finished.
  static void record(void* host, Call call) { self(host)->record_challenge(std::move(call)); }

  // No user id is passed to this entry, so has_user stays false. A null last user leaves has_text
  // false, which a test can tell from an empty name.
  static int get_user(void* host, core_text_list_t users, const char* last, core_challenge_response_t* r, int e) {
    Call c = make_call("get_user", nullptr, r, e);
    add_list(c, users);
    set_text(c, last);
    record(host, std::move(c));
    return 0;
  }
  // Returning 0 says nothing about the user's answer. Like the other entries that ask for input,
  // this one just records; a test that wants to answer does so from the hook or later.
  static int get_activation_code(void* host, const char* u, const char* prompt, int attempts,
                                 core_challenge_response_t* r, int e) {
    Call c = make_call("get_activation_code", u, r, e);
    set_text(c, prompt);
    c.attempts_left = attempts;
    record(host, std::move(c));
    return 0;
  }
  static int get_password(void* host, const char* u, e_core_challenge_op_t op, int attempts,
                          core_challenge_response_t* r, int e) {
    Call c = make_call("get_password", u, r, e);
    c.op_mode = op;
    c.attempts_left = attempts;
    // Added on top of make_call, so a test can check the status message shown with a password
    // prompt.
    set_object_message(c, r);
    record(host, std::move(c));
    return 0;
  }
  // The information list, the policy and the category are unnamed and not recorded. What ends up
  // in info comes from the result object through make_call, not from the separate list argument.
  static int get_lda_auth(void* host, const char* u, e_core_challenge_op_t op, e_core_lda_type_t kind, int attempts,
                          core_chlng_info_list_t, e_lda_policy_t, e_core_lda_category_t, core_challenge_response_t* r,
                          int e) {
    Call c = make_call("get_lda_auth", u, r, e);
    c.op_mode = op;
    c.lda_type = kind;
    c.attempts_left = attempts;
    record(host, std::move(c));
    return 0;
  }
  // Unlike the entries that just record, this one answers at once through its out parameters. The
  // reply is the configured capability list, whatever candidates the core offers; the candidates
  // go into the record's list, and op_mode holds the authentication type.
  static int check_lda_capabilities(void* host, core_text_list_t candidates, char*** out, int* out_count,
                                    e_core_chlng_auth_type type, e_lda_policy_t) {
    FakeHost* h = self(host);
    Call c = make_call("check_lda_capabilities", nullptr, nullptr, 0);
    add_list(c, candidates);
    c.op_mode = type;
    std::vector<std::string> names;
    {
      // The names are copied in a short scope of their own, since record() below ends in
      // record_challenge, which locks mu_ again. std::mutex is not recursive, so holding it until
      // then would deadlock.
      std::lock_guard<std::mutex> g(h->mu_);
      names = h->lda_capabilities_;
    }
    // calloc zeroes one slot more than there are names, so the array ends in a null pointer. With
    // the default {"Password"} it has two slots and *out_count is 1, the terminator not counted.
    // An empty name list still gives a valid array holding just the terminator. The host keeps no
    // pointer to the array or its strings, so releasing them falls to the receiver.
    char** list = static_cast<char**>(std::calloc(names.size() + 1, sizeof(char*)));
    for (size_t i = 0; i < names.size(); ++i) list[i] = heap_copy(names[i]);
    *out = list;
    *out_count = static_cast<int>(names.size());
    // Recorded after the reply is built, so a hook that calls set_lda_capabilities changes the
    // answer to the next query, not to this one.
    record(host, std::move(c));
    return 0;
  }
  // Gets no result object and no error, so status_code is -1 and error is 0. The info recorded is
  // the list passed with the option names.
  static int activate_user_options(void* host, const char* u, core_text_list_t names, core_chlng_info_list_t info) {
    Call c = make_call("activate_user_options", u, nullptr, 0);
    add_list(c, names);
    add_info(c, info);
    record(host, std::move(c));
    return 0;
  }
  static void authentication_options(void* host, const char* u, core_text_list_t names, e_core_challenge_op_t op,
                                     core_challenge_response_t* r, int e) {
    Call c = make_call("authentication_options", u, r, e);
    add_list(c, names);
    c.op_mode = op;
    record(host, std::move(c));
  }
  static void select_secret_qa(void* host, const char* u, e_core_challenge_op_t op, core_prompt_list_t groups,
                               int count, core_challenge_response_t* r, int e) {
    Call c = make_call("select_secret_qa", u, r, e);
    c.op_mode = op;
    c.count = count;
    // The question groups arrive as nested lists and are stored flat, so the record does not show
    // which question belongs to which group. The number of answers wanted is in count.
    add_prompts(c, groups);
    record(host, std::move(c));
  }
  static void get_secret_answer(void* host, const char* u, e_core_challenge_op_t op, int attempts,
                                chlng_resp_t_* pair, core_challenge_response_t* r, int e) {
    Call c = make_call("get_secret_answer", u, r, e);
    c.op_mode = op;
    c.attempts_left = attempts;
    // Records the question alone. The pair itself is not written to, so it goes back to the core
    // as it came, and any answer has to come through the hook.
    if (pair) set_text(c, pair->challenge);
    record(host, std::move(c));
  }
  static int get_device_name(void* host, const char* u, const char* proposed, core_challenge_response_t* r, int e) {
    Call c = make_call("get_device_name", u, r, e);
    set_text(c, proposed);
    record(host, std::move(c));
    return 0;
  }
  static int activate_new_device_options(void* host, const char* u, core_text_list_t names,
                                         core_chlng_info_list_t info) {
    Call c = make_call("activate_new_device_options", u, nullptr, 0);
    add_list(c, names);
    add_info(c, info);
    record(host, std::move(c));
    return 0;
  }
  // Here the attempts come before the operation, while get_password and others have them the other
  // way round. Both convert to int without a cast, so swapped assignments would compile and show
  // up just as wrong values in the record.
  static void get_users_biometrics(void* host, const char* u, int attempts, e_core_challenge_op_t op,
                                   core_challenge_response_t* r, int e) {
    Call c = make_call("get_users_biometrics", u, r, e);
    c.attempts_left = attempts;
    c.op_mode = op;
    record(host, std::move(c));
  }
  static int email_code(void* host, const char* u, const char* prompt, int attempts, core_challenge_response_t* r,
                        int e) {
    Call c = make_call("email_code", u, r, e);
    set_text(c, prompt);
    c.attempts_left = attempts;
    record(host, std::move(c));
    return 0;
  }
  static int sms_code(void* host, const char* u, const char* prompt, int attempts, e_core_challenge_op_t op,
                      core_challenge_response_t* r, int e) {
    Call c = make_call("sms_code", u, r, e);
    set_text(c, prompt);
    c.attempts_left = attempts;
    c.op_mode = op;
    record(host, std::move(c));
    return 0;
  }
  static void whatsapp_code(void* host, const char* u, const char* prompt, int attempts, core_challenge_response_t* r,
                            int e) {
    Call c = make_call("whatsapp_code", u, r, e);
    set_text(c, prompt);
    c.attempts_left = attempts;
    record(host, std::move(c));
  }
  static void mobile_code(void* host, const char* u, const char* prompt, int attempts, core_challenge_response_t* r,
                          int e) {
    Call c = make_call("mobile_code", u, r, e);
    set_text(c, prompt);
    c.attempts_left = attempts;
    record(host, std::move(c));
  }
  // The JSON is stored as the raw text, without parsing, so a test can compare exactly what the
  // core passed.
  static void custom_challenge(void* host, const char* u, const char* json, core_challenge_response_t* r, int e) {
    Call c = make_call("custom_challenge", u, r, e);
    set_text(c, json);
    record(host, std::move(c));
  }
  static void register_selfie(void* host, const char* u, int attempts, int value, core_prompt_list_t prompts,
                              core_challenge_response_t* r, int e) {
    Call c = make_call("register_selfie", u, r, e);
    c.attempts_left = attempts;
    // This entry has no operation argument; op_mode carries its plain int value instead.
    c.op_mode = value;
    add_prompts(c, prompts);
    record(host, std::move(c));
  }
  static void idv_doc_scan(void* host, const char* u, e_core_challenge_op_t op, int attempts,
                           core_prompt_list_t prompts, core_challenge_response_t* r, int e) {
    Call c = make_call("idv_doc_scan", u, r, e);
    c.op_mode = op;
    c.attempts_left = attempts;
    add_prompts(c, prompts);
    record(host, std::move(c));
  }
  static void idv_selfie(void* host, const char* u, e_core_challenge_op_t op, int attempts, core_prompt_list_t prompts,
                         core_challenge_response_t* r, int e) {
    Call c = make_call("idv_selfie", u, r, e);
    c.op_mode = op;
    c.attempts_left = attempts;
    add_prompts(c, prompts);
    record(host, std::move(c));
  }
  static void idv_selfie_template(void* host, const char* u, e_core_challenge_op_t op, int attempts,
                                  core_prompt_list_t prompts, core_challenge_response_t* r, int e) {
    Call c = make_call("idv_selfie_template", u, r, e);
    c.op_mode = op;
    c.attempts_left = attempts;
    add_prompts(c, prompts);
    record(host, std::move(c));
  }
  // No attempt count is passed to this entry, so attempts_left stays -1 in the record.
  static void idv_optin(void* host, const char* u, core_prompt_list_t prompts, e_core_challenge_op_t op,
                        core_challenge_response_t* r, int e) {
    Call c = make_call("idv_optin", u, r, e);
    c.op_mode = op;
    add_prompts(c, prompts);
    record(host, std::move(c));
  }
  static void idv_kyc(void* host, const char* u, core_prompt_list_t prompts, e_core_challenge_op_t op,
                      core_challenge_response_t* r, int e) {
    Call c = make_call("idv_kyc", u, r, e);
    c.op_mode = op;
    add_prompts(c, prompts);
    record(host, std::move(c));
  }
  // The order of arguments differs from idv_selfie: attempts, prompts, then the operation. The
  // assignments below must follow this signature.
  static void idv_confirm_selfie(void* host, const char* u, int attempts, core_prompt_list_t prompts,
                                 e_core_challenge_op_t op, core_challenge_response_t* r, int e) {
    Call c = make_call("idv_confirm_selfie", u, r, e);
    c.attempts_left = attempts;
    c.op_mode = op;
    add_prompts(c, prompts);
    record(host, std::move(c));
  }
  // Carries nothing but the error: no user, no result object, so has_user is false and status_code
  // is -1.
  static int init_failure(void* host, int error) {
    record(host, make_call("init_failure", nullptr, nullptr, error));
    return 0;
  }

  // Writes the pointers of this group into a table. A removed name is skipped, not set to null, so
  // the field keeps the value the table had before; an entry is empty afterwards if the table came
  // in with it empty. The strings given to keep must be spelled as in remove_entry and as the
  // entry names recorded above, or a removal has no effect.
  static void fill(core_callbacks_t& t, const std::set<std::string>& removed) {
    auto keep = [&removed](const char* name) { return removed.count(name) == 0; };
    if (keep("get_user")) t.pfnGetUser = &get_user;
    if (keep("get_activation_code")) t.pfnGetActivationCode = &get_activation_code;
    if (keep("get_password")) t.pfnGetPassword = &get_password;
    if (keep("get_lda_auth")) t.pfnGetLdaAuth = &get_lda_auth;
    if (keep("check_lda_capabilities")) t.pfnCheckLdaCapabilities = &check_lda_capabilities;
    if (keep("activate_user_options")) t.pfnActivateUserOptions = &activate_user_options;
    if (keep("authentication_options")) t.pfnAuthenticationOptionsAvailable = &authentication_options;
    if (keep("select_secret_qa")) t.pfnSelectSecretQuestionAnswer = &select_secret_qa;
    if (keep("get_secret_answer")) t.pfnGetSecretAnswer = &get_secret_answer;
    if (keep("get_device_name")) t.pfnGetDeviceName = &get_device_name;
    if (keep("activate_new_device_options")) t.pfnActivateNewDeviceOptions = &activate_new_device_options;
    if (keep("get_users_biometrics")) t.pfnGetUsersBiometrics = &get_users_biometrics;
    if (keep("email_code")) t.pfnGetEmailAccessCode = &email_code;
    if (keep("sms_code")) t.pfnGetSmsAccessCode = &sms_code;
    if (keep("whatsapp_code")) t.pfnGetWhatsappAccessCode = &whatsapp_code;
    if (keep("mobile_code")) t.pfnGetMobileAccessCode = &mobile_code;
    if (keep("custom_challenge")) t.pfnHandleCustomChallenge = &custom_challenge;
    if (keep("register_selfie")) t.pfnRegisterSelfieBiometric = &register_selfie;
    if (keep("idv_doc_scan")) t.pfnGetIdvDocScan = &idv_doc_scan;
    if (keep("idv_optin")) t.pfnGetIdvBiometricOptIn = &idv_optin;
    if (keep("idv_selfie")) t.pfnGetIdvSelfieBiometric = &idv_selfie;
    if (keep("idv_confirm_selfie")) t.pfnGetIdvConfirmSelfieBiometric = &idv_confirm_selfie;
    if (keep("idv_kyc")) t.pfnGetIdvKyc = &idv_kyc;
    if (keep("idv_selfie_template")) t.pfnGetIdvSelfieBiometricTemplate = &idv_selfie_template;
    if (keep("init_failure")) t.pfnInitFailure = &init_failure;
  }
};

// A plain function gives other sources a way to fill the table, since the struct with the entries
// is defined in this source file alone. They need just a matching declaration.
void fake_host_fill_challenge_entries(core_callbacks_t& table, const std::set<std::string>& removed) {
  FakeHostChallengeEntries::fill(table, removed);
}

// The entries of local device authentication and time-based codes.
struct FakeHostLdaEntries {
  static void record(void* host, Call call) { self(host)->record_challenge(std::move(call)); }

  // Recorded under "lda_consent", which is also the name remove_entry takes, not the name of this
  // function.
  static int consent(void* host, const char* u, e_core_challenge_op_t op, e_core_lda_type_t kind,
                     core_challenge_response_t* r, int e) {
    Call c = make_call("lda_consent", u, r, e);
    c.op_mode = op;
    c.lda_type = kind;
    record(host, std::move(c));
    return 0;
  }
  static int management(void* host, const char* u, e_core_lda_op_mode_t op, e_core_lda_type_t kind,
                        core_request_status_t* status, int e) {
    Call c = make_call("device_auth_management", u, nullptr, e);
    c.op_mode = op;
    c.lda_type = kind;
    // Stores the status in status_code and text, not in request_status and request_message as the
    // result entries further down do. Without a status both keep their defaults: -1 and has_text
    // false.
    if (status) {
      c.status_code = status->status_code;
      set_text(c, status->message);
    }
    record(host, std::move(c));
    return 0;
  }
  static int totp_password(void* host, const char* u, e_core_challenge_op_t op, int attempts,
                           core_challenge_response_t* r, int e) {
    Call c = make_call("totp_password", u, r, e);
    c.op_mode = op;
    c.attempts_left = attempts;
    record(host, std::move(c));
    return 0;
  }
  // Takes an information list instead of a result object, so status_code stays -1 and info holds
  // the list given. The policy is not recorded.
  static int totp_lda_auth(void* host, const char* u, e_core_challenge_op_t op, e_core_lda_type_t kind, e_lda_policy_t,
                           int attempts, core_chlng_info_list_t info, int e) {
    Call c = make_call("totp_lda_auth", u, nullptr, e);
    c.op_mode = op;
    c.lda_type = kind;
    c.attempts_left = attempts;
    add_info(c, info);
    record(host, std::move(c));
    return 0;
  }
  // Reuses attempts_left for the remaining seconds, so a value of 30 here is a time and not a
  // count of tries.
  static void totp_generated(void* host, const char* u, const char* code, int seconds_left, int e) {
    Call c = make_call("totp_generated", u, nullptr, e);
    set_text(c, code);
    c.attempts_left = seconds_left;
    record(host, std::move(c));
  }
  static int totp_registration(void* host, int e) {
    record(host, make_call("totp_registration", nullptr, nullptr, e));
    return 0;
  }

  // Follows the same rule as the challenge group: a removed name leaves the table's field as it
  // was.
  static void fill(core_callbacks_t& t, const std::set<std::string>& removed) {
    auto keep = [&removed](const char* name) { return removed.count(name) == 0; };
    if (keep("lda_consent")) t.pfnGetUserConsentForLda = &consent;
    if (keep("device_auth_management")) t.pfnDeviceAuthManagementStatusEx = &management;
    if (keep("totp_password")) t.pfnGetTotpPassword = &totp_password;
    if (keep("totp_lda_auth")) t.pfnGetTotpLdaAuth = &totp_lda_auth;
    if (keep("totp_generated")) t.pfnTotpGenerated = &totp_generated;
    if (keep("totp_registration")) t.pfnTotpRegistrationStatus = &totp_registration;
  }
};

void fake_host_fill_lda_entries(core_callbacks_t& table, const std::set<std::string>& removed) {
  FakeHostLdaEntries::fill(table, removed);
}

// Sets a flag and nothing more. table() returns its table by value, so one taken earlier does not
// change; call this before taking the table or attaching the host.
void FakeHost::enable_lda_entries(bool enable) {
  std::lock_guard<std::mutex> g(mu_);
  lda_entries_ = enable;
}

// ---- SIM binding and identity-verification results ----------------------------------------------------

namespace {

}  // namespace

struct FakeHostResultEntries {
  static void record(void* host, Call call) { self(host)->record_challenge(std::move(call)); }

  // Common start of the SIM-binding entries. None of them gets a user id, so has_user is false,
  // and the result object's status message is recorded in addition to what make_call copies.
  static Call sb_call(const char* entry, e_core_challenge_op_t op, core_challenge_response_t* r, int e) {
    Call c = make_call(entry, nullptr, r, e);
    c.op_mode = op;
    set_object_message(c, r);
    return c;
  }
  static void sb_consent(void* host, e_core_challenge_op_t op, core_challenge_response_t* r, int e) {
    record(host, sb_call("sb_consent", op, r, e));
  }
  static void sb_sim_info(void* host, e_core_challenge_op_t op, core_challenge_response_t* r, int e) {
    record(host, sb_call("sb_sim_info", op, r, e));
  }
  static void sb_sim_details(void* host, e_core_challenge_op_t op, core_challenge_response_t* r, int e) {
    record(host, sb_call("sb_sim_details", op, r, e));
  }
  // The two texts go into separate slots, each with its own flag, so a test can see that one was
  // null while the other was given.
  static void sb_registration(void* host, e_core_challenge_op_t op, const char* numbers, const char* sms,
                              core_challenge_response_t* r, int e) {
    Call c = sb_call("sb_registration", op, r, e);
    set_text(c, numbers);
    set_text2(c, sms);
    record(host, std::move(c));
  }
  static void sb_account(void* host, e_core_challenge_op_t op, core_text_list_t accounts, core_challenge_response_t* r,
                         int e) {
    Call c = sb_call("sb_account", op, r, e);
    add_list(c, accounts);
    record(host, std::move(c));
  }
  // Records under the same name as the sms_code of the challenge group but also keeps the status
  // message. Tests find the calls of both versions under one name.
  static int sms_code(void* host, const char* u, const char* prompt, int attempts, e_core_challenge_op_t op,
                      core_challenge_response_t* r, int e) {
    Call c = make_call("sms_code", u, r, e);
    set_text(c, prompt);
    set_object_message(c, r);
    c.attempts_left = attempts;
    c.op_mode = op;
    record(host, std::move(c));
    return 0;
  }
  static void siem_log(void* host, const char* event_id, const char* second, const char* info,
                       core_request_status_t* status, int e) {
    Call c = make_call("siem_log", nullptr, nullptr, e);
    set_text(c, event_id);
    set_text2(c, info);
    // A null second argument adds nothing, while an empty one adds "", so here the size of the
    // list tells null from empty.
    if (second) c.list.emplace_back(second);
    set_request_status(c, status);
    record(host, std::move(c));
  }

  static void idv_usecase(void* host, const char* u, int mode, const char* data, core_request_status_t* status,
                          int e) {
    Call c = make_call("idv_usecase_response", u, nullptr, e);
    c.op_mode = mode;
    set_text(c, data);
    set_request_status(c, status);
    record(host, std::move(c));
  }
  // Keeps the second user id in text2, apart from user_id, so a test can check that the core did
  // not swap the two.
  static void idv_usecase_ex(void* host, const char* u, const char* for_user, int mode, const char* data,
                             core_request_status_t* status, int e) {
    Call c = make_call("idv_usecase_response_ex", u, nullptr, e);
    c.op_mode = mode;
    set_text(c, data);
    set_text2(c, for_user);
    set_request_status(c, status);
    record(host, std::move(c));
  }
  // Leaves op_mode at -1. The callers that have a mode set it afterwards; digital_identity has
  // none and keeps the -1.
  static Call body_call(const char* entry, const char* u, const char* body, core_request_status_t* status, int e) {
    Call c = make_call(entry, u, nullptr, e);
    set_text(c, body);
    set_request_status(c, status);
    return c;
  }
  static void idv_doc_selfie(void* host, const char* u, const char* body, int mode, core_request_status_t* status,
                             int e) {
    Call c = body_call("idv_doc_selfie_response", u, body, status, e);
    c.op_mode = mode;
    record(host, std::move(c));
  }
  static void idv_kyc(void* host, const char* u, const char* body, int mode, core_request_status_t* status, int e) {
    Call c = body_call("idv_kyc_response", u, body, status, e);
    c.op_mode = mode;
    record(host, std::move(c));
  }
  static void digital_identity(void* host, const char* u, const char* body, core_request_status_t* status, int e) {
    record(host, body_call("digital_identity_response", u, body, status, e));
  }

  static void fill_sim_binding(core_callbacks_t& t, const std::set<std::string>& removed) {
    auto keep = [&removed](const char* name) { return removed.count(name) == 0; };
    if (keep("sb_consent")) t.pfnGetUserConsentForSimbinding = &sb_consent;
    if (keep("sb_sim_info")) t.pfnGetSimInfoFromUserForSimbinding = &sb_sim_info;
    if (keep("sb_sim_details")) t.pfnGetSimDetailsForSimbinding = &sb_sim_details;
    if (keep("sb_registration")) t.pfnInitiateSimbindingRegistration = &sb_registration;
    if (keep("sb_account")) t.pfnGetUserAccountConfirmationForSimbinding = &sb_account;
    // Assigned in both cases, unlike the other fields, because the challenge group fills this
    // field too. Filled after that group, this version replaces the other one, and a removed
    // "sms_code" clears the field instead of leaving the earlier pointer. If the challenge group
    // were filled last, its own version would win.
    t.pfnGetSmsAccessCode = keep("sms_code") ? &sms_code : nullptr;
    if (keep("siem_log")) t.pfnLogSiemEvent = &siem_log;
  }
  // Separate from the SIM-binding group though both share one struct, so a table can have either
  // group without the other.
  static void fill_identity(core_callbacks_t& t, const std::set<std::string>& removed) {
    auto keep = [&removed](const char* name) { return removed.count(name) == 0; };
    if (keep("idv_usecase_response")) t.pfnIdvUsecaseResponse = &idv_usecase;
    if (keep("idv_usecase_response_ex")) t.pfnIdvUsecaseResponseEx = &idv_usecase_ex;
    if (keep("idv_doc_selfie_response")) t.pfnIdvDocAndSelfieMatchResponse = &idv_doc_selfie;
    if (keep("idv_kyc_response")) t.pfnIdvKycResponse = &idv_kyc;
    if (keep("digital_identity_response")) t.pfnZavridDigitalIdentityResponse = &digital_identity;
  }
};

void fake_host_fill_sim_binding_entries(core_callbacks_t& table, const std::set<std::string>& removed) {
  FakeHostResultEntries::fill_sim_binding(table, removed);
}

void fake_host_fill_identity_entries(core_callbacks_t& table, const std::set<std::string>& removed) {
  FakeHostResultEntries::fill_identity(table, removed);
}

void FakeHost::enable_sim_binding_entries(bool enable) {
  std::lock_guard<std::mutex> g(mu_);
  sim_binding_entries_ = enable;
}

void FakeHost::enable_identity_entries(bool enable) {
  std::lock_guard<std::mutex> g(mu_);
  identity_entries_ = enable;
}

void FakeHost::enable_challenge_entries(bool enable) {
  std::lock_guard<std::mutex> g(mu_);
  challenge_entries_ = enable;
}

// Names gather in a set, so adding one twice changes nothing. The fill functions compare the whole
// name, and a misspelled one is accepted without a sign and removes nothing.
void FakeHost::remove_entry(const std::string& entry) {
  std::lock_guard<std::mutex> g(mu_);
  removed_entries_.insert(entry);
}

// Replaces the whole list. A capability query copies it under the same lock, so it sees the old
// list or the new one, not a mix.
void FakeHost::set_lda_capabilities(const std::vector<std::string>& names) {
  std::lock_guard<std::mutex> g(mu_);
  lda_capabilities_ = names;
}

// Replaces the earlier hook; an empty function turns it off. record_challenge works on a copy, so
// a call that has already taken its copy still runs the old hook.
void FakeHost::set_challenge_hook(ChallengeHook hook) {
  std::lock_guard<std::mutex> g(mu_);
  challenge_hook_ = std::move(hook);
}

// Returns a copy taken under the lock, so the caller can walk through it while other threads go on
// recording.
std::vector<FakeHost::ChallengeCall> FakeHost::challenge_calls() const {
  std::lock_guard<std::mutex> g(mu_);
  return challenge_calls_;
}

// Returns at once if enough calls are already there. The count covers all entries and starts at
// the beginning of the record, not at the time of this call: with 3 calls recorded, waiting for
// one more means n = 4. True says that the calls are recorded, not that the hook of the last one
// has returned.
bool FakeHost::wait_for_challenge_calls(size_t n, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mu_);
  return challenge_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                [this, n] { return challenge_calls_.size() >= n; });
}

std::vector<FakeHost::ChallengeCall> FakeHost::challenge_calls(const std::string& entry) const {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<ChallengeCall> out;
  for (const ChallengeCall& c : challenge_calls_) {
    if (c.entry == entry) out.push_back(c);
  }
  return out;
}

// Takes the lock through challenge_calls, so it must not be called with mu_ held. It counts a
// filtered copy.
size_t FakeHost::challenge_count(const std::string& entry) const { return challenge_calls(entry).size(); }

// The search runs under the lock, so the copy to *out is complete even while other threads record.
// On a time-out *out is left untouched, and out may be null when just the arrival matters.
bool FakeHost::wait_challenge_call(const std::string& entry, size_t nth, ChallengeCall* out, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mu_);
  return challenge_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    // The count starts anew at each check, as the whole record is scanned again after every
    // wake-up.
    size_t seen = 0;
    for (const ChallengeCall& c : challenge_calls_) {
      // The increment runs for matching entries alone, because && stops at a different name. For
      // get_user, get_password, get_user and nth = 2, seen is 1 after the first, still 1 after the
      // second, and the third matches. With nth = 0 nothing can match, since seen is at least 1
      // when compared, so the wait runs to its time-out.
      if (c.entry == entry && ++seen == nth) {
        if (out) *out = c;
        return true;
      }
    }
    return false;
  });
}

// Meeting point of all challenge and result entries: the call is noted, stored, shown to the hook
// and then announced to waiting threads. Must be called without mu_ held, as it locks it itself.
void FakeHost::record_challenge(ChallengeCall call) {
  record_call(call.entry, "", -1);
  ChallengeHook hook;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Stores a copy, because the hook gets the local call by reference. That reference stays valid
    // if the hook leads to more calls and the vector moves its elements.
    challenge_calls_.push_back(call);
    hook = challenge_hook_;
  }
  // Runs without the lock, so the hook may use the setters and getters, which lock mu_ themselves.
  // As the call is already stored, the hook finds it in challenge_calls().
  if (hook) hook(call);
  // Waiters are woken after the hook has returned. A wait that begins while the hook still runs
  // sees the stored call without this signal.
  challenge_cv_.notify_all();
}

// ---- post-login results ---------------------------------------------------------------------------

struct FakeHostPostLoginEntries {
  static void record(void* host, Call call) { self(host)->record_challenge(std::move(call)); }

  static int update_creds(void* host, const char* u, const char* kind, core_request_status_t* status, int e) {
    Call c = make_call("update_creds", u, nullptr, e);
    set_text(c, kind);
    set_request_status(c, status);
    record(host, std::move(c));
    return 0;
  }
  // The login id is recorded as text and not as user_id, so has_user stays false for this entry.
  static void login_id_status(void* host, const char* login_id, core_request_status_t* status, int e) {
    Call c = make_call("login_id_status", nullptr, nullptr, e);
    set_text(c, login_id);
    set_request_status(c, status);
    record(host, std::move(c));
  }
  static void forgot_login_id(void* host, core_request_status_t* status, int e) {
    Call c = make_call("forgot_login_id", nullptr, nullptr, e);
    set_request_status(c, status);
    record(host, std::move(c));
  }
  // text: the transaction id; list: use case, reason, for-user id, additional info ("" for none).
  static void transaction_id(void* host, const char* u, e_core_challenge_op_t op, const char* transaction,
                             const char* use_case, const char* reason, const char* for_user, const char* info,
                             core_request_status_t* status, int e) {
    Call c = make_call("idv_transaction_id", u, nullptr, e);
    c.op_mode = op;
    set_text(c, transaction);
    // Adds four strings in a fixed order, with "" for null, so the positions hold: a use case "A"
    // and three nulls give {"A", "", "", ""}, and the reason is at index 1 in any case.
    for (const char* t : {use_case, reason, for_user, info}) c.list.emplace_back(t ? t : "");
    // The for-user id is also at index 2 of the list, but there null and "" look alike; has_text2
    // tells them apart.
    set_text2(c, for_user);
    set_request_status(c, status);
    record(host, std::move(c));
  }
  static void transaction_record(void* host, const char* u, const char* audit, core_request_status_t* status, int e) {
    Call c = make_call("idv_transaction_record", u, nullptr, e);
    set_text(c, audit);
    set_request_status(c, status);
    record(host, std::move(c));
  }
  static void bio_opt(void* host, const char* u, const char* text, e_core_challenge_op_t op,
                      core_request_status_t* status, int e) {
    Call c = make_call("idv_bio_opt", u, nullptr, e);
    c.op_mode = op;
    set_text(c, text);
    set_request_status(c, status);
    record(host, std::move(c));
  }
  // text: the payload, attempts_left: its length, text2: the reason, lda_type: the authenticator,
  // count: the level.
  static void auth_and_sign(void* host, const char* payload, int length, const char* reason, const char*,
                            const char*, e_core_auth_levels_t level, core_stepup_authenticator_t authenticator,
                            core_request_status_t* status, int e) {
    Call c = make_call("auth_and_sign", nullptr, nullptr, e);
    set_text(c, payload);
    // The length is recorded as passed, while the text is copied up to the first zero byte. A
    // payload with such a byte inside gives a text shorter than the length. The two unnamed
    // strings in the signature are not recorded.
    c.attempts_left = length;
    set_text2(c, reason);
    c.lda_type = authenticator;
    c.count = level;
    set_request_status(c, status);
    record(host, std::move(c));
  }

  // Same rule as the other groups: removed names are skipped and their fields stay as they were.
  static void fill(core_callbacks_t& t, const std::set<std::string>& removed) {
    auto keep = [&removed](const char* name) { return removed.count(name) == 0; };
    if (keep("update_creds")) t.pfnUpdateCredsResponse = &update_creds;
    if (keep("login_id_status")) t.pfnLoginIdUpdateStatus = &login_id_status;
    if (keep("forgot_login_id")) t.pfnForgotLoginIdStatus = &forgot_login_id;
    if (keep("idv_transaction_id")) t.pfnFetchTransactionIdFailure = &transaction_id;
    if (keep("idv_transaction_record")) t.pfnRecordTransactionIdResponse = &transaction_record;
    if (keep("idv_bio_opt")) t.pfnIdvBioOptinOptoutStatus = &bio_opt;
    if (keep("auth_and_sign")) t.pfnAuthenticateuserAndSignDataResponse = &auth_and_sign;
  }
};

void fake_host_fill_postlogin_entries(core_callbacks_t& table, const std::set<std::string>& removed) {
  FakeHostPostLoginEntries::fill(table, removed);
}

// Independent of the other enable flags, so a test can switch on the post-login entries alone.
void FakeHost::enable_postlogin_entries(bool enable) {
  std::lock_guard<std::mutex> g(mu_);
  postlogin_entries_ = enable;
}
