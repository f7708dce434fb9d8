/*
 * Runs the core against a live gateway process and records what the core reports. The gateway part
 * starts a Python server and steers it over a loopback socket with one JSON line per command and
 * one per answer; the host part turns callbacks into events under a mutex, and waiting tests are
 * woken by a condition variable. The fixture joins the two: it starts the gateway, installs the
 * hooks, initialises a context and waits for the primary state, and only then redirects status
 * records to the recorder. A login writes its values straight into the context and sends the user
 * session request on the loop thread. Teardown destroys the context first and then checks that no
 * callback came under a context lock.
 */
#include "core/context/life_host.h"
#include "core/challenge/challenge_engine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/challenge/engine_state.h"
#include "core/context/status_payload.h"
#include "core/context/initialize.h"
#include "base/crypto/protected_text.h"
#include "core/context/session_records.h"
#include "core/context/user_session.h"
#include "base/pellar/core_log.h"
#include "base/pellar/core_settings.h"
#include "core/postlogin/postlogin_state.h"
#include "vunt/vunt.h"
#include "tunnels/tunnels.h"

namespace lifetest {

namespace {

using Clock = std::chrono::steady_clock;

// Hands out one line without its newline and keeps surplus bytes in pending for the next call:
// "ab\ncd" yields "ab" and leaves "cd". Returns false on time-out, end of stream or error; an
// unfinished line then stays in pending.
bool read_line(int fd, std::string* pending, std::string* line, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const size_t nl = pending->find('\n');
    if (nl != std::string::npos) {
      *line = pending->substr(0, nl);
      pending->erase(0, nl + 1);
      return true;
    }
    // Recomputed in each round, so partial reads and interrupted polls share one deadline instead
    // of each getting the full time-out. The buffer is searched before this check, so a line
    // already held is returned even when no time is left.
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int rc = poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    pending->append(buf, static_cast<size_t>(n));
  }
}

// Loops because send may accept only part of the data. MSG_NOSIGNAL makes a closed peer show up as
// a failed send instead of a SIGPIPE that would end the test process; it also means fd must be a
// socket.
bool write_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The copy comes from malloc and includes the terminating zero, so whoever receives it must
// release it with free.
char* heap_copy(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

}  // namespace

// ---- the gateway ------------------------------------------------------------------------------------

LifeGateway::LifeGateway(const std::string& scenario, const std::string& users) {
  // in feeds the gateway's stdin and out carries its stdout. O_CLOEXEC drops the original pipe
  // ends at exec, while the dup2 copies on 0 and 1 survive. If the child kept in[1], it would
  // never see the end of its own stdin, which is what stops it.
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
  std::string scenario_file;
  if (!scenario.empty()) {
    // mkstemp writes the final name into this array, so it has to be writable and cannot be a
    // pointer to a literal.
    char path[] = "/tmp/life-scenario-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) {
      const ssize_t n = write(fd, scenario.data(), scenario.size());
      (void)n;
      close(fd);
      scenario_file = path;
    }
  }
  // Both ports are given as 0; the numbers really in use are read back from the gateway's first
  // output line.
  std::vector<std::string> args = {"/usr/bin/python3", std::string(QORA_SOURCE_DIR) + "/tests/testgateway/run_gateway.py",
                                   "serve", "--port", "0", "--control-port", "0"};
  if (!users.empty()) {
    args.push_back("--users");
    args.push_back(users);
  }
  if (!scenario_file.empty()) {
    args.push_back("--scenario");
    args.push_back(scenario_file);
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    std::vector<char*> argv;
    // argv points into the strings of args, which must stay alive and unchanged until execv; the
    // closing null pointer marks the end of the list.
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which must not run or be flushed twice.
    _exit(127);
  }
  // The parent gives up the child's ends. With out[1] closed here, a gateway that dies early
  // produces end of file at once, and read_line need not run out its 120 seconds.
  close(in[0]);
  close(out[1]);
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
  std::string pending, line;
  // Fixtures (keys, certificates) come first: on a busy machine that can take tens of seconds.
  const bool got = read_line(stdout_fd_, &pending, &line, milliseconds(120000));
  // Removed whether or not a line arrived, so the gateway must have read the scenario before it
  // prints its first line.
  if (!scenario_file.empty()) unlink(scenario_file.c_str());
  if (!got) return;
  gwt::Json listening = gwt::Json::parse(line);
  if (listening.str("event") != "listening") return;
  fixtures_ = listening.str("fixtures");
  const int control_port = static_cast<int>(listening.num("control_port"));
  control_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(control_port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(control_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(control_fd_);
    control_fd_ = -1;
    return;
  }
  // Assigned last, so port_ keeps its initial value on every early return above and is set only
  // once the control connection stands.
  port_ = static_cast<uint16_t>(listening.num("port"));
}

// Asks the gateway to stop by closing its stdin, checks every 20 ms for up to 5 seconds, then
// kills it. Both ways end in waitpid, so no zombie remains. Its stdout is closed only afterwards,
// so that closing output does not hit a broken pipe.
LifeGateway::~LifeGateway() {
  if (control_fd_ >= 0) close(control_fd_);
  if (stdin_fd_ >= 0) close(stdin_fd_);  // the end of its stdin stops the gateway
  if (pid_ > 0) {
    int status = 0;
    const auto deadline = Clock::now() + milliseconds(5000);
    bool gone = false;
    while (!gone && Clock::now() < deadline) {
      gone = waitpid(pid_, &status, WNOHANG) == pid_;
      if (!gone) usleep(20000);
    }
    if (!gone) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

std::string LifeGateway::agent_info() const { return inittest::fixture_agent_info(fixtures_); }

std::string LifeGateway::user_split_key(const std::string& user) const {
  return read_text(fixtures_ + "/users/" + user + ".split_key.txt");
}

std::string LifeGateway::ca_pem() const { return read_text(fixtures_ + "/tls/ca.pem"); }

// The lock covers both the write and the read, because answers carry no identifier and are matched
// to commands by order alone. Any failure gives an empty Json. The answer is awaited for 30
// seconds, so a wait command needs a timeout_s below that.
gwt::Json LifeGateway::command(const std::string& json_line) {
  std::lock_guard<std::mutex> guard(control_lock_);
  if (control_fd_ < 0 || !write_all(control_fd_, json_line + "\n")) return gwt::Json();
  std::string line;
  if (!read_line(control_fd_, &control_pending_, &line, milliseconds(30000))) return gwt::Json();
  return gwt::Json::parse(line);
}

// The list belongs to the answer, which goes away on return, so an extra reference is taken for
// the result. path is pasted into the JSON unescaped and must not contain quotes or backslashes.
gwt::Json LifeGateway::requests(const std::string& path) {
  gwt::Json answer = command(R"({"cmd": "requests", "path": ")" + path + R"("})");
  json_object* list = answer.get("requests");
  return gwt::Json(list ? json_object_get(list) : nullptr);
}

// A failed command also counts as 0, so a zero alone does not prove that the gateway answered.
int LifeGateway::request_count(const std::string& path) {
  gwt::Json list = requests(path);
  return list.obj ? static_cast<int>(json_object_array_length(list.obj)) : 0;
}

// The waiting happens in the gateway, which answers when it is done; nothing is polled here. For
// path "/a", count 2 and timeout_s 5 the line ends in "path": "/a", "count": 2, "timeout_s": 5}. A
// failed command returns false.
bool LifeGateway::wait_requests(const std::string& path, int count, int timeout_s) {
  return command(R"({"cmd": "wait", "what": "requests", "path": ")" + path + R"(", "count": )" +
                 std::to_string(count) + R"(, "timeout_s": )" + std::to_string(timeout_s) + "}")
      .flag("ok");
}

// rule is inserted as it stands and must itself be valid JSON, on a single line because a newline
// ends the command.
bool LifeGateway::reply(const std::string& rule) {
  return command(R"({"cmd": "reply", "rule": )" + rule + "}").flag("ok");
}

// message is raw JSON, while kind is put in quotes here. The result is the length of the answer's
// "pushed" list, or 0 if the command failed or the list is absent.
int LifeGateway::push(const std::string& message, const std::string& kind) {
  gwt::Json answer = command(R"({"cmd": "push", "kind": ")" + kind + R"(", "message": )" + message + "}");
  json_object* pushed = answer.get("pushed");
  return pushed ? static_cast<int>(json_object_array_length(pushed)) : 0;
}

bool LifeGateway::wait_push_channels(int count, const std::string& kind, int timeout_s) {
  return command(R"({"cmd": "wait", "what": "push_channels", "kind": ")" + kind + R"(", "count": )" +
                 std::to_string(count) + R"(, "timeout_s": )" + std::to_string(timeout_s) + "}")
      .flag("ok");
}

// The returned object is borrowed from list and is valid only while list lives. An index past the
// end gives null, which the request helpers below accept.
json_object* request_at(const gwt::Json& list, size_t index) {
  if (!list.obj || index >= json_object_array_length(list.obj)) return nullptr;
  return json_object_array_get_idx(list.obj, index);
}

// Headers are stored as an array of [name, value] pairs, not as an object, so their order and
// repeated names are kept in the result.
std::vector<std::string> header_names(json_object* request) {
  std::vector<std::string> names;
  json_object* headers = nullptr;
  if (!request || !json_object_object_get_ex(request, "headers", &headers)) return names;
  for (size_t i = 0; i < json_object_array_length(headers); ++i) {
    names.emplace_back(json_object_get_string(json_object_array_get_idx(json_object_array_get_idx(headers, i), 0)));
  }
  return names;
}

bool has_header(json_object* request, const std::string& name) {
  for (const auto& n : header_names(request)) {
    // HTTP header names are case-insensitive, so "Content-Type" and "content-type" must match.
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

// Returns the value of the first match when a name is repeated. An absent header and an empty
// value both give ""; has_header tells them apart.
std::string header_of(json_object* request, const std::string& name) {
  json_object* headers = nullptr;
  if (!request || !json_object_object_get_ex(request, "headers", &headers)) return "";
  for (size_t i = 0; i < json_object_array_length(headers); ++i) {
    json_object* pair = json_object_array_get_idx(headers, i);
    if (strcasecmp(json_object_get_string(json_object_array_get_idx(pair, 0)), name.c_str()) == 0) {
      return json_object_get_string(json_object_array_get_idx(pair, 1));
    }
  }
  return "";
}

std::string body_of(json_object* request) {
  json_object* body = nullptr;
  // json-c represents a JSON null as a null pointer, hence the last test: a null body reads as "".
  if (!request || !json_object_object_get_ex(request, "body", &body) || !body) return "";
  return json_object_get_string(body);
}

// Gives "" when the gateway noted nothing, otherwise the whole list as JSON text, ready for a
// failure message.
std::string problems_of(json_object* request) {
  json_object* problems = nullptr;
  if (!request || !json_object_object_get_ex(request, "problems", &problems) ||
      json_object_array_length(problems) == 0) {
    return "";
  }
  return json_object_to_json_string(problems);
}

// ---- the host --------------------------------------------------------------------------------------

LifeHost* LifeHost::from(void* host) {
  // app_ctx() hands out the address of the FakeHost part, so the way back must start from that
  // same type and then step down. Casting the void pointer straight to LifeHost would be right
  // only if both shared one address.
  return static_cast<LifeHost*>(static_cast<inittest::InitHost*>(static_cast<FakeHost*>(host)));
}

// Builds on the InitHost table, so its entries keep recording in events(), and points four entries
// at this class, whose calls appear in life_events() instead.
core_callbacks_t LifeHost::life_table() {
  core_callbacks_t t = newer_table();
  t.pfnSessionTimeOutNotification = &LifeHost::notice_cb;
  t.pfnSessionExtentionResponse = &LifeHost::extension_cb;
  t.pfnJwtRefreshedTokenReceived = &LifeHost::jwt_cb;
  t.pfnGetDeviceToken = &LifeHost::device_token_cb;
  return t;
}

void LifeHost::set_device_token(const std::string& token) {
  std::lock_guard<std::mutex> g(mu_);
  device_token_ = token;
}

// Wakes every waiter, since several threads may wait for different events and each must recheck
// its own condition.
void LifeHost::add(LifeEvent event) {
  std::lock_guard<std::mutex> g(mu_);
  life_.push_back(std::move(event));
  cv_.notify_all();
}

// Copies the payload's texts into the event, so the event does not depend on the record after the
// call returns. The event is stored before the hook runs, so a hook already finds it in
// life_events().
int LifeHost::status_recorder(core_status_t_ status) {
  LifeEvent e;
  e.entry = "status";
  e.locked = core_ctx_lock_depth() != 0;
  e.type = status.status_type;
  e.error = static_cast<int>(status.error);
  e.had_context = status.core_ctx != nullptr;
  if (status.payload) {
    const auto* p = static_cast<const core_status_payload_t*>(status.payload);
    e.has_payload = true;
    e.status_code = p->status_code;
    if (p->message) e.message = p->message;
    // Copied by length, so the text needs no terminating zero and may contain zero bytes.
    if (p->chlng_text) e.chlng_text.assign(p->chlng_text, static_cast<size_t>(p->chlng_text_len));
    e.is_update = p->is_update_challenge;
    e.flags = p->flags;
    e.number_b = p->number_b;
    e.number_c = p->number_c;
    e.is_ad_user = p->is_ad_user;
    const char* texts[5] = {p->text_1, p->text_2, p->text_3, p->text_4, p->text_5};
    for (int i = 0; i < 5; ++i) {
      // Keeps a null text distinguishable from an empty one, since both leave e.text[i] empty.
      e.has_text[i] = texts[i] != nullptr;
      if (texts[i]) e.text[i] = texts[i];
    }
  }
  LifeHost* h = from(status.app_ctx);
  h->add(e);
  std::function<void(const LifeEvent&)> hook;
  {
    // The hook is copied under the lock but called without it, so it may use the host's own
    // methods, which take mu_; calling it under the lock would deadlock.
    std::lock_guard<std::mutex> g(h->mu_);
    hook = h->status_hook_;
  }
  if (hook) hook(e);
  return 0;
}

void LifeHost::set_status_hook(std::function<void(const LifeEvent&)> hook) {
  std::lock_guard<std::mutex> g(mu_);
  status_hook_ = std::move(hook);
}

// Takes three entries over from the newer table, so these calls are recorded the same way with
// either table. Status records go to status_recorder from the start, with no later swap in the
// context.
core_callbacks_legacy_t LifeHost::life_older_table() {
  const core_callbacks_t newer = newer_table();
  core_callbacks_legacy_t t = older_table();
  t.pfnVuntStatusUpdate = &LifeHost::status_recorder;
  t.pfnUpdateCoreContext = newer.pfnUpdateCoreContext;
  t.pfnSessionTimeout = newer.pfnSessionTimeout;
  t.pfnPrintLogRequest = newer.pfnPrintLogRequest;
  return t;
}

void LifeHost::notice_cb(void* host, const char* user, const char* message, int seconds, int can_extend,
                         core_general_info_t* info) {
  LifeEvent e;
  e.entry = "notice";
  e.locked = core_ctx_lock_depth() != 0;
  if (user) e.user_name = user;
  if (message) e.message = message;
  e.seconds = seconds;
  e.can_extend = can_extend;
  // -1 stands for a call without an info record.
  e.session_type = info ? info->session_type : -1;
  from(host)->add(e);
}

void LifeHost::extension_cb(void* host, const char* user, core_general_info_t* info, core_request_status_t* status,
                            int error) {
  LifeEvent e;
  e.entry = "extension";
  e.locked = core_ctx_lock_depth() != 0;
  if (user) e.user_name = user;
  e.session_type = info ? info->session_type : -1;
  // Recorded apart from status_code, because a missing status would otherwise look like whatever
  // code the event starts with.
  e.has_status = status != nullptr;
  if (status) {
    e.status_code = status->status_code;
    if (status->message) e.message = status->message;
  }
  e.error = error;
  from(host)->add(e);
}

void LifeHost::jwt_cb(void* host, const char* token, core_request_status_t* status, int error) {
  LifeEvent e;
  e.entry = "jwt";
  e.locked = core_ctx_lock_depth() != 0;
  e.has_token = token != nullptr;
  // The token shares the text slots of status events and sits in slot 0; has_token separates a
  // null token from an empty one.
  if (token) e.text[0] = token;
  e.has_status = status != nullptr;
  if (status) {
    e.status_code = status->status_code;
    if (status->message) e.message = status->message;
  }
  e.error = error;
  from(host)->add(e);
}

// With no token set, *out is left untouched and the call still returns 0. Otherwise the core
// receives a heap copy, so a later set_device_token cannot change it.
int LifeHost::device_token_cb(char** out, void* host) {
  LifeHost* h = from(host);
  std::lock_guard<std::mutex> g(h->mu_);
  if (!h->device_token_.empty()) *out = heap_copy(h->device_token_);
  return 0;
}

// Returns a copy, so a test can walk through it while the loop thread goes on adding events.
std::vector<LifeEvent> LifeHost::life_events() const {
  std::lock_guard<std::mutex> g(mu_);
  return life_;
}

// A negative type matches every type, which suits entries that carry no status type.
std::vector<LifeEvent> LifeHost::of(const std::string& entry, int type) const {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<LifeEvent> out;
  for (const auto& e : life_) {
    if (e.entry == entry && (type < 0 || e.type == type)) out.push_back(e);
  }
  return out;
}

// Counts all events recorded so far, not just those after the call, so an event that is already
// there satisfies it at once. To wait for a new one, pass the earlier count plus one, as login
// does.
bool LifeHost::wait_life(const std::string& entry, int type, size_t count, milliseconds timeout) const {
  std::unique_lock<std::mutex> g(mu_);
  return cv_.wait_for(g, timeout, [&] {
    size_t n = 0;
    for (const auto& e : life_) n += (e.entry == entry && (type < 0 || e.type == type)) ? 1 : 0;
    return n >= count;
  });
}

int LifeHost::locked_life_calls() const {
  std::lock_guard<std::mutex> g(mu_);
  int n = 0;
  for (const auto& e : life_) n += e.locked ? 1 : 0;
  return n;
}

// ---- the fixture -----------------------------------------------------------------------------------------

SettingsScope::SettingsScope(std::initializer_list<std::pair<const char*, const char*>> entries) {
  for (const auto& e : entries) core_settings_override(e.first, e.second);
}

// The reset names no keys, unlike the overrides, so do not rely on an outer scope's entries
// outliving an inner scope.
SettingsScope::~SettingsScope() { core_settings_reset(); }

// The fixture owns the TOTP record filled in by initialisation; its app_uuid is a separate
// allocation and must be freed before the record itself.
LifeFixture::~LifeFixture() {
  if (totp_) {
    std::free(totp_->app_uuid);
    std::free(totp_);
  }
}

// ctx_ is cleared before the destruction, so a second call only repeats the runtime check. The
// context is destroyed on its loop thread, where no other loop handler can be running at the same
// time. The runtime is fetched first because it cannot be read from a destroyed context.
void LifeFixture::end_context() {
  if (ctx_) {
    vunt_runtime_t* runtime = inittest::runtime_of(ctx_);
    core_ctx_t* c = ctx_;
    ctx_ = nullptr;
    inittest::run_on_loop(runtime, [&] { destroyCoreContext(&c); });
  }
  EXPECT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
}

void LifeFixture::TearDown() {
  // Must come before the checks, so that callbacks made during destruction are counted too.
  end_context();
  core_log_clear();
  // No host entry of these tests may be called under a context lock.
  EXPECT_EQ(host_.locked_life_calls(), 0);
  // Two lines of other parts are still written under the lock: the challenge parser's version
  // line, and the tunnel configuration writer's line while the saved state is written.
  for (const auto& s : host_.locked_entries()) {
    if (s.find("Server Version") == std::string::npos && s.find("AccessServerList Empty") == std::string::npos) {
      ADD_FAILURE() << "host entry under the context lock: " << s;
    }
  }
}

bool LifeFixture::start(const std::string& scenario, const std::string& users) {
  gw_ = std::make_unique<LifeGateway>(scenario, users);
  if (!gw_->running()) {
    ADD_FAILURE() << "the test gateway did not start";
    return false;
  }
  return init_context();
}

bool LifeFixture::init_context() {
  host_.set_accept_secure(true);
  host_.set_fingerprint(R"({"AppVersion":"4.2.0","AppName":"QoraTest","OsVersion":"Debian 12"})");
  const core_callbacks_t table = host_.life_table();
  const std::string agent = gw_->agent_info();
  // The hooks are installed before initialisation, whose work continues on the loop thread after
  // coreInitializeEx has returned.
  core_challenge_install();
  core_postlogin_install();
  tunnels_install_hooks();
  const int rc = coreInitializeEx(&ctx_, &totp_, agent.c_str(), nullptr, &table, "127.0.0.1", gw_->port(), nullptr,
                                  nullptr, nullptr, nullptr, nullptr, CORE_LOG_REQRESP, host_.app_ctx(), nullptr);
  if (rc != 0 || !ctx_) {
    ADD_FAILURE() << "initialisation failed: " << rc;
    return false;
  }
  // A failed session creation ends the context (and tells the host) before the primary state.
  bool failed = false;
  // The failure count is tested first and ends the condition early: after a reported failure the
  // context is gone, and state_of must not touch it. A zero rc above only means that
  // initialisation got under way.
  const bool up = inittest::wait_until([&] {
    failed = host_.count_entry("init_failure") > 0;
    return failed || inittest::state_of(ctx_) == CORE_CTX_STATE_PRIMARY;
  });
  if (!up || failed) {
    for (const auto& e : host_.events()) {
      if (e.entry == "init_failure") {
        const inittest::Decoded d = inittest::decode(e.error);
        ADD_FAILURE() << "initialisation failed: layer " << d.layer << ", operation " << d.operation << ", error "
                      << d.error;
      }
    }
    // After a reported failure the core has already ended the context; dropping the pointer keeps
    // end_context from destroying it again.
    ctx_ = nullptr;
    ADD_FAILURE() << "the application session was not created";
    return false;
  }
  // The state changes while the loop thread is still taking the answer's settings in: the test
  // goes on once that handler has returned.
  inittest::run_on_loop(inittest::runtime_of(ctx_), [] {});
  // The status records come to this test, not to the challenge engine's dispatcher.
  core_ctx_lock_t guard(ctx_);
  // Until this swap, of("status") and wait_life("status") find nothing, because life_table() does
  // not contain status_recorder.
  ctx_->status_cb = &LifeHost::status_recorder;
  return true;
}

// Puts the context into the state from which a user session can be requested, without running a
// challenge. For user "amy" the password is "Pw-amy", and the key is read from the gateway's
// fixtures.
void LifeFixture::prepare_login(const LoginOptions& o) {
  char* key_info = nullptr;
  ASSERT_EQ(intern_encrypt_secret_data(gw_->user_split_key(o.user).c_str(), &key_info), 0);
  char* password = nullptr;
  ASSERT_EQ(intern_encrypt_secret_data(("Pw-" + o.user).c_str(), &password), 0);
  // Held to the end of the function, so the loop thread cannot see a half-filled login. The
  // encryption above is done before the lock is taken.
  core_ctx_lock_t guard(ctx_);
  core_replace_text(&ctx_->user_id, o.user.c_str());
  core_replace_text(&ctx_->primary_user_id, o.user.c_str());
  core_replace_text(&ctx_->primary_user_name, o.user.c_str());
  // The last reply of a login names no further path (the engine clears the one of the batch).
  core_replace_text(&ctx_->uri, nullptr);
  // An empty option is stored as null, not as an empty text.
  core_replace_text(&ctx_->response_json, o.response_json.empty() ? nullptr : o.response_json.c_str());
  ctx_->engine->inactive_user_state = o.inactive_user_state;
  ctx_->authenticated_with_type = o.authenticated_with;
  ctx_->chlng_auth_type = o.chlng_auth_type;
  ctx_->is_totp_enabled = o.is_totp_enabled;
  ctx_->reset_totp_config = o.reset_totp_config;
  ctx_->totp_modified_ts = o.totp_modified_ts;
  ctx_->password_expired_status = o.password_expired;
  ctx_->is_access_server_enabled = o.access_server;
  ctx_->mtls_key_size = o.mtls_key_size;
  ctx_->sec_chnl_flag = 1;
  // The old secret is freed before its pointer is overwritten. The context then owns password, and
  // the secondary session owns key_info, so neither is freed here.
  core_free_secret(&ctx_->encrypted_pass_response);
  ctx_->encrypted_pass_response = password;
  if (!ctx_->secondary_session) ctx_->secondary_session = core_session_new();
  core_free_secret(&ctx_->secondary_session->zavrid_info);
  ctx_->secondary_session->zavrid_info = key_info;
  ctx_->secondary_session->zavrid_ver = 6;
}

int LifeFixture::send_user_session() {
  // run_on_loop waits for the lambda, which makes capturing rc by reference valid; -2 remains only
  // if the lambda did not run.
  int rc = -2;
  inittest::run_on_loop(inittest::runtime_of(ctx_), [&] { rc = create_user_session_request(ctx_); });
  return rc;
}

bool LifeFixture::login(const LoginOptions& options) {
  // Counted before sending, because the answer may arrive before the wait starts. With one type 6
  // record present, the wait below asks for two.
  const size_t before = host_.of("status", 6).size();
  prepare_login(options);
  if (send_user_session() != 0) {
    for (const auto& e : host_.of("status", 6)) {
      const inittest::Decoded d = inittest::decode(e.error);
      ADD_FAILURE() << "user session request refused: operation " << d.operation << ", error " << d.error;
    }
    return false;
  }
  // Checks only that a new type 6 record came, not its error field; a test that needs success must
  // look at the event itself.
  return host_.wait_life("status", 6, before + 1, milliseconds(30000));
}

}  // namespace lifetest
