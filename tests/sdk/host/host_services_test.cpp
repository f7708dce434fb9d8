// The small host services: requestor lookup (checked against ss), credentials, log sink,
// device token, own process id, challenge-response stubs, platform and wrapper values.
#include "sdk/host/device_sign.h"
#include "sdk/host/host_context.h"
#include "sdk/host/host_services.h"
#include "sdk/host/host_values.h"

#include "base/pellar/core_settings.h"
#include "sdk/qora_callbacks.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Calls the host callbacks with a recording application behind a host context and checks the
// return codes, the output pointers and what the application was handed. The requestor lookup runs
// against real loopback sockets, including those of a forked child, and is compared with the
// output of the ss tool. Outputs are often preset to a sentinel, so that "left untouched" can be
// told from "written". Texts that a callback hands out are freed by the test. String splitting,
// the RC4 routine and the device signature are tested without a host context.
extern char** environ;

namespace {

// Runs a program (no shell) and returns what it writes to standard output.
std::string run_capture(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) return std::string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The program's standard output becomes the pipe's write end; its copy of the read end is closed
  // by the next action.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // Holds pointers into args, which outlives the spawn; the list must end in a null pointer.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // Searches PATH. If the program cannot be started, rc is not 0, reading and waiting are skipped,
  // and the result is empty.
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // The parent's write end is closed by now; were it still open, the read loop would never see the
  // end of the output.
  ssize_t n;
  while (rc == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  // Collects the finished program so that no zombie process stays behind.
  if (rc == 0) ::waitpid(pid, nullptr, 0);
  return out;
}

// The process ids ss reports for TCP sockets whose source port is port.
std::string ss_pids(int port) {
  // Asks for TCP sockets (t) with numeric ports (n), their processes (p) and no header line (H).
  // The filter looks at the local port only.
  std::string out = run_capture({"ss", "-tnpH", "sport", "=", ":" + std::to_string(port)});
  std::string pids;
  // Turns a part such as "pid=42,fd=3" into "42 ". A process that holds the socket through two
  // descriptors would be listed twice, so a comparison with one id also shows that there is a
  // single holder.
  for (size_t at = 0; (at = out.find("pid=", at)) != std::string::npos; at += 4) {
    size_t end = out.find_first_not_of("0123456789", at + 4);
    pids += out.substr(at + 4, end - at - 4) + " ";
  }
  return pids;
}

struct Loopback {
  int family;
  const char* address;
};

// A listening socket on a free loopback port.
int listen_on(const Loopback& lb, sockaddr_storage* addr, socklen_t* len) {
  int fd = ::socket(lb.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Leaves the port at 0, which lets bind choose a free one; getsockname below writes the chosen
  // port back into addr for the callers that connect.
  std::memset(addr, 0, sizeof *addr);
  if (lb.family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(addr);
    a->sin_family = AF_INET;
    inet_pton(AF_INET, lb.address, &a->sin_addr);
    *len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(addr);
    a->sin6_family = AF_INET6;
    inet_pton(AF_INET6, lb.address, &a->sin6_addr);
    *len = sizeof *a;
  }
  // Runs left to right and stops at the first failure, which closes the socket and gives -1, for
  // example where the address family has no loopback.
  if (::bind(fd, reinterpret_cast<sockaddr*>(addr), *len) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(addr), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Gives the local port, not the peer's, converted from network byte order.
int port_of(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return a.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port)
                                : ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
}

// Records the log lines and credential requests the host services pass on.
struct RecordingApp : QORACallbacksEx {
  // Level and text of each log line, in the order of arrival.
  std::vector<std::pair<int, std::string>> lines;
  std::vector<void*> contexts;
  // Handed out as the answer to a credential request; a test fills it beforehand.
  QORAIWACreds_s creds;
  std::string asked_url;
  // Left empty, it stands for an application that names no platform.
  std::string platform_answer;
  void onSdkLogPrintRequest(void* app, QORALoggingLevel level, std::string text) override {
    contexts.push_back(app);
    lines.emplace_back(level, text);
  }
  QORAIWACreds_s getCredentials(std::string url) override {
    asked_url = url;
    return creds;
  }
  std::string getApplicationSpecificValues(QORAApplicationValueType type) override {
    return type == QORA_APP_PLATFORM ? platform_answer : std::string();
  }
};

// Keeps just the text of a line, enough to show which of two interfaces received it.
struct RecordingOlderApp : QORACallbacks {
  std::vector<std::string> lines;
  int onInitializeCompleted(QORAStatusInit_s) override { return 0; }
  void onSdkLogPrintRequest(void*, QORALoggingLevel, std::string text) override { lines.push_back(text); }
  QORAIWACreds_s getCredentials(std::string) override { return QORAIWACreds_s{"older", "pw", 0}; }
};

// The context points at members of the fixture, so it is valid for the length of one test.
class HostServices : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.app_ctx = &app_context;
    ctx.interface_object = reinterpret_cast<QORAEx*>(&fake_interface);  // only tested for presence
    ctx.callbacks = &app;
  }
  void TearDown() override { core_settings_reset(); }

  // Only its address matters: the log test expects exactly this pointer back.
  int app_context = 0;
  int fake_interface = 0;
  RecordingApp app;
  bridge_ctx_t ctx{};
};

TEST_F(HostServices, RequestorIsTheProcessOwningTheLocalPort) {
  const Loopback families[] = {{AF_INET, "127.0.0.1"}, {AF_INET6, "::1"}};
  for (const Loopback& lb : families) {
    SCOPED_TRACE(lb.address);
    sockaddr_storage addr;
    socklen_t len;
    int listener = listen_on(lb, &addr, &len);
    // A missing IPv6 loopback skips that round, while a missing IPv4 one fails the test.
    if (listener < 0 && lb.family == AF_INET6) continue;  // no IPv6 loopback here
    ASSERT_GE(listener, 0);

    // Our own connection: the client socket's port names us.
    int client = ::socket(lb.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The listener's backlog completes the connection, so connecting before accepting does not
    // block this single thread.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), len), 0);
    // Close-on-exec keeps the socket out of the ss process started below, which would otherwise
    // inherit it.
    int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    int pid = -1;
    // The accepted socket in this same process has the client's port as its remote port; the
    // lookup goes by the local side.
    EXPECT_EQ(onGetRequestor_cb(&ctx, port_of(client), &pid), 0);
    EXPECT_EQ(pid, ::getpid());
    EXPECT_EQ(ss_pids(port_of(client)), std::to_string(::getpid()) + " ") << "ss agrees";

    // A child's connection to our listener: asked by the child's port, the child is the
    // requestor, although our accepted socket has that port on its remote side.
    int sync[2];
    // Carries the child's port number back, since the kernel picks it only when the child
    // connects.
    ASSERT_EQ(::pipe(sync), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(listener);
      ::close(sync[0]);
      int fd = ::socket(lb.family, SOCK_STREAM, 0);
      // addr already holds the real port, because listen_on filled it in before the fork.
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) ::_exit(1);
      int port = port_of(fd);
      if (::write(sync[1], &port, sizeof port) != sizeof port) ::_exit(2);
      char c;
      // Holds the connection open while the parent looks it up, and ends when the parent closes
      // its side.
      while (::read(fd, &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(sync[1]);
    int child_port = 0;
    // Waits until the child has connected. Our write end is closed, so a child that fails early
    // makes this read return 0 and the assertion fail instead of hanging.
    ASSERT_EQ(::read(sync[0], &child_port, sizeof child_port), static_cast<ssize_t>(sizeof child_port));
    ::close(sync[0]);
    // Accepted after the fork, so the child has no copy of it, and closing it here really ends the
    // connection.
    int served = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(served, 0);

    pid = -1;
    EXPECT_EQ(onGetRequestor_cb(&ctx, child_port, &pid), 0);
    EXPECT_EQ(pid, child);
    EXPECT_EQ(ss_pids(child_port), std::to_string(child) + " ") << "ss agrees";

    ::close(served);  // the child sees the end and leaves
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child exits with 1 if it could not connect and with 2 if it could not send its port.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(accepted);
    ::close(client);
    ::close(listener);
  }
  EXPECT_TRUE(app.lines.empty()) << "a lookup in range logs nothing";
}

TEST_F(HostServices, RequestorPortsOutsideTheRangeAreRefused) {
  // Both edges and values beyond them; the valid ports are 1 to 65535.
  for (int port : {0, -1, 65536, 70000}) {
    // An arbitrary preset that must survive a refused lookup.
    int pid = 4242;
    app.lines.clear();
    EXPECT_EQ(onGetRequestor_cb(&ctx, port, &pid), 1) << port;
    EXPECT_EQ(pid, 4242);
    ASSERT_EQ(app.lines.size(), 1u) << port;
    EXPECT_EQ(app.lines[0], std::make_pair(2, std::string("Invalid requestor port provided")));
  }
  app.lines.clear();
  // The port is in range here, so the missing output is what gets refused, with its own message.
  EXPECT_EQ(onGetRequestor_cb(&ctx, 8080, nullptr), 1);
  ASSERT_EQ(app.lines.size(), 1u);
  EXPECT_EQ(app.lines[0].second, "Invalid requestor arguments");

  // A port nobody holds: not found, nothing logged.
  sockaddr_storage addr;
  socklen_t len;
  // Binding and closing at once yields a port that was free a moment ago; no connection was made
  // on it, so none lingers.
  int fd = listen_on({AF_INET, "127.0.0.1"}, &addr, &len);
  int free_port = port_of(fd);
  ::close(fd);
  app.lines.clear();
  int pid = 4242;
  // Returns the same 1 as a refused port; the missing log line is the difference.
  EXPECT_EQ(onGetRequestor_cb(&ctx, free_port, &pid), 1);
  EXPECT_EQ(pid, 4242);
  EXPECT_TRUE(app.lines.empty());
}

TEST_F(HostServices, LogLinesPassThroughUnchanged) {
  // The %s would change if the text were used as a format string, and the asterisks if it were
  // filtered.
  const char* line = "2024-05-01T13:45:12:48213 : DEBUG   : value %s ******** [x]";
  onPrintLogRequest(&ctx, 5, line);
  ASSERT_EQ(app.lines.size(), 1u);
  EXPECT_EQ(app.lines[0], std::make_pair(5, std::string(line)));
  // The application gets the app_ctx of the host context, not the host context itself.
  EXPECT_EQ(app.contexts[0], &app_context);

  onPrintLogRequest(&ctx, 5, nullptr);
  onPrintLogRequest(nullptr, 5, "dropped");
  // Copies the context and removes only the interface object. The callbacks are still set, yet the
  // line must be dropped.
  bridge_ctx_t no_interface = ctx;
  no_interface.interface_object = nullptr;
  onPrintLogRequest(&no_interface, 5, "dropped");
  EXPECT_EQ(app.lines.size(), 1u);

  // The older interface wins when the context carries both.
  RecordingOlderApp older;
  int fake_older_object = 0;
  bridge_ctx_t both = ctx;
  both.old_callbacks = &older;
  both.old_interface = reinterpret_cast<QORA*>(&fake_older_object);
  onPrintLogRequest(&both, 2, "to the older one");
  EXPECT_EQ(older.lines, (std::vector<std::string>{"to the older one"}));
  EXPECT_EQ(app.lines.size(), 1u);
}

TEST_F(HostServices, CredentialsAreCopiedOnlyWithAUserName) {
  // The user name decides: a password without one is held back, and an empty password leaves its
  // output null. The status is passed on in every case, such as 2 with both texts empty.
  struct Case {
    QORAIWACreds_s answer;
    const char* user;      // expected output, nullptr = untouched
    const char* password;  // expected output, nullptr = untouched
  } cases[] = {
      {{"alice", "secret", 0}, "alice", "secret"},
      {{"alice", "", 0}, "alice", nullptr},
      {{"", "secret", 0}, nullptr, nullptr},
      {{"", "", 2}, nullptr, nullptr},
      {{"bob", "pw", 1}, "bob", "pw"},
  };
  for (const Case& c : cases) {
    app.creds = c.answer;
    char* user = nullptr;
    char* password = nullptr;
    // Preset to a value that no case uses, so a status that was not written would be noticed.
    e_core_iwa_auth_status status = static_cast<e_core_iwa_auth_status>(-1);
    getCredentials_cb(&ctx, "http://intranet/", &user, &password, &status);
    EXPECT_EQ(app.asked_url, "http://intranet/");
    EXPECT_EQ(static_cast<int>(status), c.answer.iwaStatus);
    if (c.user) {
      ASSERT_NE(user, nullptr);
      EXPECT_STREQ(user, c.user);
    } else {
      EXPECT_EQ(user, nullptr);
    }
    if (c.password) {
      ASSERT_NE(password, nullptr);
      EXPECT_STREQ(password, c.password);
    } else {
      EXPECT_EQ(password, nullptr);
    }
    // Both are owned by the test after the call; free accepts the null of an untouched output.
    std::free(user);
    std::free(password);
  }

  // Without a host context nothing is written; without an interface the answer is empty, 0.
  char* user = nullptr;
  // Tells the two calls below apart: 7 survives a null context, while a context without an
  // interface turns it into 0.
  e_core_iwa_auth_status status = static_cast<e_core_iwa_auth_status>(7);
  getCredentials_cb(nullptr, "u", &user, nullptr, &status);
  EXPECT_EQ(static_cast<int>(status), 7);
  bridge_ctx_t empty{};
  getCredentials_cb(&empty, "u", &user, nullptr, &status);
  EXPECT_EQ(static_cast<int>(status), 0);
  EXPECT_EQ(user, nullptr);
}

TEST_F(HostServices, TokenPidAndChallengeResponseData) {
  char sentinel[] = "x";
  char* out = sentinel;
  // Reports success but replaces the output with null, so a caller must not take 0 to mean that
  // there is a token.
  EXPECT_EQ(getDeviceToken_cb(&out, &ctx), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(onGetOwnPID_cb(&ctx), ::getpid());
  // The process id does not depend on the host context, so null is accepted here.
  EXPECT_EQ(onGetOwnPID_cb(nullptr), ::getpid());

  out = sentinel;
  // The four challenge-response calls answer 1, and the fetch leaves its output as it was.
  EXPECT_EQ(onStoreCRData(nullptr, &ctx, "u", "a", "data"), 1);
  EXPECT_EQ(onClearCRData(nullptr, &ctx, "u", "a"), 1);
  EXPECT_EQ(onFetchCRData(nullptr, &ctx, "u", "a", &out), 1);
  EXPECT_EQ(out, sentinel);
  EXPECT_EQ(onCheckIsCRDataAvailable(nullptr, &ctx, "u", "a"), 1);
}

TEST_F(HostServices, PlatformNameIsTheApplicationsOrTheSetting) {
  char* out = nullptr;
  app.platform_answer = "CUSTOM";
  fn_get_platform_cb(&ctx, &out);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "CUSTOM");
  std::free(out);

  out = nullptr;
  // An empty answer from the application falls back to the platform_name setting.
  app.platform_answer = "";
  fn_get_platform_cb(&ctx, &out);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "MACOS") << "never empty";
  std::free(out);
  EXPECT_EQ(qoraPlatformName(), "MACOS");

  ASSERT_TRUE(core_settings_override("platform_name", "\"LINUX\""));
  out = nullptr;
  fn_get_platform_cb(&ctx, &out);
  EXPECT_STREQ(out, "LINUX");
  std::free(out);

  char sentinel[] = "x";
  // Points at a local array, so it must be neither replaced nor freed. A context without an
  // interface and a null context both leave it alone, without using the setting.
  out = sentinel;
  bridge_ctx_t older_path{};
  fn_get_platform_cb(&older_path, &out);
  fn_get_platform_cb(nullptr, &out);
  EXPECT_EQ(out, sentinel);
}

TEST_F(HostServices, WrapperValues) {
  struct Case {
    // 5 to 7 have a value; 4 and 8 are their neighbours just outside.
    int query;
    const char* value;  // nullptr: untouched
  } cases[] = {{5, "NA"}, {6, "NA"}, {7, "QT"}, {4, nullptr}, {8, nullptr}, {0, nullptr}};
  for (const Case& c : cases) {
    char sentinel[] = "x";
    char* out = sentinel;
    // Answers 1 whether or not it wrote a value, so only the output tells the cases apart. The old
    // pointer is overwritten without being freed, which the local sentinel relies on.
    EXPECT_EQ(fn_get_wrapper_specific_values_cb(&ctx, static_cast<e_wrapper_type_info_t>(c.query), &out), 1);
    if (c.value) {
      EXPECT_STREQ(out, c.value) << c.query;
      std::free(out);
    } else {
      EXPECT_EQ(out, sentinel) << c.query;
    }
  }
}

// Empty pieces between adjacent delimiters and after a final one are kept: "[::1]:80" split at ":"
// gives "[", "", "1]" and "80". An empty text gives no pieces, not one empty piece.
TEST(HostSplitString, Pieces) {
  struct Case {
    const char* text;
    const char* delimiter;
    std::vector<std::string> pieces;
  } cases[] = {
      {"127.0.0.1:5000->127.0.0.1:8080", "->", {"127.0.0.1:5000", "127.0.0.1:8080"}},
      {"[::1]:80", ":", {"[", "", "1]", "80"}},
      {"no-delimiter", ":", {"no-delimiter"}},
      {"ends:", ":", {"ends", ""}},
      {"", ":", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitString(c.text, c.delimiter), c.pieces) << c.text;
}

TEST(DeviceSignRoutines, Rc4KnownAnswerAndRoundTrip) {
  // Listed as characters, so that sizeof does not count a terminator as part of the key.
  const unsigned char key[] = {'K', 'e', 'y'};
  const unsigned char plain[] = {'P', 'l', 'a', 'i', 'n', 't', 'e', 'x', 't'};
  const unsigned char expected[] = {0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3};
  unsigned char* cipher = zv::EnDeCrypt(plain, sizeof plain, key, sizeof key);
  ASSERT_NE(cipher, nullptr);
  EXPECT_EQ(std::memcmp(cipher, expected, sizeof expected), 0);
  // RC4 XORs the data with a key stream, so the same call with the same key restores the plain
  // text, and the length does not change.
  unsigned char* back = zv::EnDeCrypt(cipher, sizeof plain, key, sizeof key);
  EXPECT_EQ(std::memcmp(back, plain, sizeof plain), 0);
  std::free(cipher);
  std::free(back);
  // RC4's key schedule takes indexes modulo the key length, so a length of 0 has no result and
  // gives null.
  EXPECT_EQ(zv::EnDeCrypt(plain, sizeof plain, key, 0), nullptr);

  // Has to run before STATIC_RANDOM_STR2 is compared; afterwards that string equals the
  // csd_rc4_key setting.
  ZvStaticStringsInit();
  EXPECT_EQ(zv::STATIC_RANDOM_STR2, core_setting_string("csd_rc4_key"));
  EXPECT_EQ(zv::STATIC_RANDOM_STR2.size(), 10u);

  std::string signature;
  DeviceSign sign;
#if defined(__i386__) || defined(__x86_64__)
  // The signature depends on the processor, so only its shape is checked: at least four dashes,
  // hence five or more parts, and no dash at either end.
  EXPECT_TRUE(sign.getDeviceSignature(signature));
  size_t dashes = 0;
  for (char c : signature)
    if (c == '-') ++dashes;
  EXPECT_GE(dashes, 4u);
  EXPECT_NE(signature.front(), '-');
  EXPECT_NE(signature.back(), '-');
#else
  EXPECT_FALSE(sign.getDeviceSignature(signature));
#endif
  // Unlike the standard strlen, this one accepts null and counts it as 0.
  EXPECT_EQ(devSign_strlen(nullptr), 0u);
  EXPECT_EQ(devSign_strlen("abc"), 3u);
}

}  // namespace
