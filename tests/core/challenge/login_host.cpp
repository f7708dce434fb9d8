/*
 * Plays the user of a login from a script. A challenge call reaches answer() through the hook set
 * by the constructor; it is offered to the test's intercept first, then a scripted value goes to
 * the matching credential setter. The callbacks placed in login_table() turn the core's results
 * into Outcome records, which tests read as copies or wait for. One mutex guards the script, the
 * prompt counters, the intercept, the outcomes and the setter names, and answer() releases it
 * before it runs an intercept or a setter. The context comes separately, through set_ctx().
 */
#include "login_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/challenge/auth_flows.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/credential_setters.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"

namespace logintest {

LoginHost::LoginHost() {
  enable_challenge_entries();
  set_challenge_hook([this](const FakeHost::ChallengeCall& call) { answer(call); });
}

// The pointer must have been stored as a FakeHost*: a void* may only be cast back to the type it
// came from, and the step down to LoginHost starts there.
LoginHost* LoginHost::self(void* host) { return static_cast<LoginHost*>(static_cast<FakeHost*>(host)); }

core_callbacks_t LoginHost::login_table() {
  core_callbacks_t t = newer_table();
  t.pfnUserLoggedin = &LoginHost::logged_in_cb;
  t.pfnUserLoggedOff = &LoginHost::logged_off_cb;
  t.pfnUpdateCredsResponse = &LoginHost::update_creds_cb;
  t.pfnGetLoginId = &LoginHost::get_login_id_cb;
  t.pfnCredsAvailableForUpdation = &LoginHost::creds_available_cb;
  t.pfnUserEnrollmentResponse = &LoginHost::enrolment_cb;
  return t;
}

// Both counters restart with the script, so its first password goes to the next verify prompt.
// Outcomes and setter names recorded earlier stay.
void LoginHost::set_script(const Script& script) {
  std::lock_guard<std::mutex> g(mu_);
  script_ = script;
  password_prompts_ = 0;
  login_prompts_ = 0;
}

void LoginHost::set_intercept(Intercept intercept) {
  std::lock_guard<std::mutex> g(mu_);
  intercept_ = std::move(intercept);
}

void LoginHost::add(Outcome outcome) {
  {
    std::lock_guard<std::mutex> g(mu_);
    outcomes_.push_back(std::move(outcome));
  }
  changed_.notify_all();
}

// The name is kept whatever rc is, so setters() lists refused answers too; a nonzero rc also adds
// a "setter" outcome. The lock's scope closes before add(), which takes the same non-recursive
// mutex.
void LoginHost::setter_result(const char* name, int rc) {
  {
    std::lock_guard<std::mutex> g(mu_);
    setters_.emplace_back(name);
  }
  if (rc != 0) {
    Outcome o;
    o.entry = "setter";
    o.detail = name;
    o.error = rc;
    add(o);
  }
}

namespace {

// Null pointers leave the Outcome defaults in place: without a response the status code stays -1,
// which a test can tell from a reported 0.
Outcome from_response(const char* entry, const char* user, core_challenge_response_t* response, int error) {
  Outcome o;
  o.entry = entry;
  if (user) o.user = user;
  o.error = error;
  if (response) {
    o.status_code = response->status_code;
    if (response->status_message) o.message = response->status_message;
    if (response->workflow_name) o.workflow = response->workflow_name;
  }
  return o;
}

// The questions of the current challenge (its pairs' challenge texts), read under the lock.
std::vector<std::string> current_questions(core_ctx_t* ctx) {
  std::vector<std::string> questions;
  core_ctx_lock_t guard(ctx);
  const int index = ctx->engine->current_chlng_index;
  // With no batch, or an index outside 0 to count - 1, there is no current challenge and the list
  // stays empty.
  if (!ctx->engine->current_chlng_batch || index < 0 || index >= ctx->engine->current_chlng_count) return questions;
  const core_challenge_t* c = ctx->engine->current_chlng_batch[index];
  for (int i = 0; c && c->chlng_resp && i < c->sub_chlng_count && c->chlng_resp[i]; ++i) {
    questions.emplace_back(c->chlng_resp[i]->challenge ? c->chlng_resp[i]->challenge : "");
  }
  return questions;
}

int answer_questions(core_ctx_t* ctx, const std::vector<std::string>& questions,
                     const std::map<std::string, std::string>& answers, int op_mode) {
  std::vector<chlng_resp_t_> pairs(questions.size());
  std::vector<chlng_resp_t_*> list;
  std::vector<std::string> texts;
  texts.reserve(questions.size() * 2);
  for (size_t i = 0; i < questions.size(); ++i) {
    auto it = answers.find(questions[i]);
    texts.push_back(questions[i]);
    // A question missing from the script still gets a text: the second question without an entry
    // is answered "answer-1".
    texts.push_back(it != answers.end() ? it->second : "answer-" + std::to_string(i));
  }
  // The pointers are taken in a second pass, once texts has stopped growing, because a
  // reallocation would move the strings and leave them dangling. Question i sits at 2 * i and its
  // answer right behind it. The buffers live only until this function returns.
  for (size_t i = 0; i < questions.size(); ++i) {
    pairs[i].challenge = &texts[2 * i][0];
    pairs[i].response = &texts[2 * i + 1][0];
    list.push_back(&pairs[i]);
  }
  list.push_back(nullptr);
  return SetSecretQuestionAnswer(ctx, list.data(), op_mode);
}

}  // namespace

void LoginHost::answer(const FakeHost::ChallengeCall& call) {
  // The test hands the context over right after initialisation returned; the first challenge
  // needs a round trip to the gateway before, but do not rely on it.
  core_ctx_t* ctx = ctx_.load();
  // Waits at most 200 times 10 ms, about two seconds; without a context by then the call stays
  // unanswered.
  for (int i = 0; !ctx && i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ctx = ctx_.load();
  }
  if (!ctx) return;
  Intercept intercept;
  {
    std::lock_guard<std::mutex> g(mu_);
    intercept = intercept_;
  }
  // An intercepted call leaves before the counters below, so it uses up no scripted password and
  // no login-id prompt.
  if (intercept && intercept(call, ctx)) return;
  Script s;
  size_t prompt = 0;
  {
    std::lock_guard<std::mutex> g(mu_);
    s = script_;
    // Only mode 0 prompts move through the password list; prompts to set or update a password
    // leave the position alone.
    if (call.entry == "get_password" && call.op_mode == 0) prompt = password_prompts_++;
    if (call.entry == "get_user") prompt = static_cast<size_t>(login_prompts_++);
  }
  if (call.entry == "get_user") {
    // With logins at 1, prompt 0 is answered and prompt 1 is left open, so a restarted login stops
    // at the login id.
    if (static_cast<int>(prompt) < s.logins) setter_result("SetUser", SetUser(ctx, s.login_id.c_str()));
  } else if (call.entry == "get_password") {
    if (call.op_mode == CORE_CHLNG_OP_SET) {
      setter_result("SetPassword", SetPassword(ctx, s.new_password.c_str(), CORE_CHLNG_OP_SET));
    } else if (call.op_mode == CORE_CHLNG_OP_UPDATE || call.op_mode == CORE_CHLNG_OP_EXPIRED_UPDATE) {
      setter_result("UpdatePassword", UpdatePassword(ctx, s.current_password.c_str(), s.updated_password.c_str(),
                                                     call.op_mode));
    } else {
      // With two passwords, prompts 0, 1 and 2 get the first, the second and the second again. The
      // empty list is handled first because size() - 1 would wrap around.
      const std::string& pw = s.passwords.empty() ? s.new_password
                                                  : s.passwords[std::min(prompt, s.passwords.size() - 1)];
      setter_result("SetPassword", SetPassword(ctx, pw.c_str(), CORE_CHLNG_OP_VERIFY));
    }
  } else if (call.entry == "get_activation_code") {
    setter_result("SetActivationCode", SetActivationCode(ctx, s.activation_code.c_str()));
  } else if (call.entry == "get_device_name") {
    setter_result("SetDeviceName", SetDeviceName(ctx, s.device_name.c_str()));
  } else if (call.entry == "get_secret_answer") {
    setter_result("SetSecretQuestionAnswer", answer_questions(ctx, current_questions(ctx), s.answers, 0));
  } else if (call.entry == "select_secret_qa") {
    // Choose the first questions offered and answer them.
    std::vector<std::string> chosen(call.list.begin(),
                                    call.list.begin() + std::min<size_t>(call.list.size(), call.count < 0 ? 0 : call.count));
    // Any mode other than CORE_CHLNG_OP_UPDATE counts as setting answers for the first time and
    // takes them from the login's map.
    const bool update = call.op_mode == CORE_CHLNG_OP_UPDATE;
    setter_result("SetSecretQuestionAnswer", answer_questions(ctx, chosen, update ? s.updated_answers : s.answers,
                                                              update ? CORE_CHLNG_OP_UPDATE : CORE_CHLNG_OP_SET));
  } else if (call.entry == "email_code") {
    setter_result("SetEmailAccessCode", SetEmailAccessCode(ctx, s.email_code.c_str()));
  }
}

int LoginHost::logged_in_cb(void* host, const char* user_id, core_challenge_response_t* response, int error) {
  self(host)->add(from_response("logged_in", user_id, response, error));
  return 0;
}

int LoginHost::logged_off_cb(void* host, core_challenge_response_t* response, int error) {
  self(host)->add(from_response("logged_off", nullptr, response, error));
  return 0;
}

int LoginHost::update_creds_cb(void* host, const char* user_id, const char* cred_type, core_request_status_t* status,
                               int error) {
  Outcome o;
  o.entry = "update_creds";
  if (user_id) o.user = user_id;
  if (cred_type) o.detail = cred_type;
  if (status) {
    o.status_code = status->status_code;
    if (status->message) o.message = status->message;
  }
  o.error = error;
  self(host)->add(o);
  return 0;
}

void LoginHost::get_login_id_cb(void* host) {
  Outcome o;
  o.entry = "get_login_id";
  self(host)->add(o);
}

int LoginHost::creds_available_cb(void* host, const char* user_id, core_text_list_t names, int error) {
  Outcome o;
  o.entry = "creds_available";
  if (user_id) o.user = user_id;
  // The array ends at a null pointer; "a" and "b" become "a,b", and a null array leaves the detail
  // empty.
  for (size_t i = 0; names && names[i]; ++i) o.detail += (i ? "," : "") + std::string(names[i]);
  o.error = error;
  self(host)->add(o);
  return 0;
}

int LoginHost::enrolment_cb(void* host, const char* user_id, core_request_status_t* status, int error) {
  Outcome o;
  o.entry = "enrolment";
  if (user_id) o.user = user_id;
  if (status) {
    o.status_code = status->status_code;
    if (status->message) o.message = status->message;
  }
  o.error = error;
  self(host)->add(o);
  return 0;
}

std::vector<Outcome> LoginHost::outcomes() const {
  std::lock_guard<std::mutex> g(mu_);
  return outcomes_;
}

Outcome LoginHost::last_outcome(const std::string& entry) const {
  std::lock_guard<std::mutex> g(mu_);
  for (auto it = outcomes_.rbegin(); it != outcomes_.rend(); ++it) {
    if (it->entry == entry) return *it;
  }
  return Outcome{};
}

int LoginHost::count_outcome(const std::string& entry) const {
  std::lock_guard<std::mutex> g(mu_);
  int n = 0;
  for (const Outcome& o : outcomes_) n += o.entry == entry ? 1 : 0;
  return n;
}

bool LoginHost::wait_outcome(const std::string& entry, int count, milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate runs before the first wait, so an outcome already recorded returns at once. The
  // count covers the host's whole life, as outcomes are never cleared: a second login has to wait
  // for a count of 2.
  return changed_.wait_for(lock, timeout, [&] {
    int n = 0;
    for (const Outcome& o : outcomes_) n += o.entry == entry ? 1 : 0;
    return n >= count;
  });
}

std::vector<std::string> LoginHost::challenge_entries() const {
  std::vector<std::string> out;
  for (const auto& c : challenge_calls()) out.push_back(c.entry);
  return out;
}

std::vector<std::string> LoginHost::setters() const {
  std::lock_guard<std::mutex> g(mu_);
  return setters_;
}

}  // namespace logintest
