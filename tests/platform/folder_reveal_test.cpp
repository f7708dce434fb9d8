// "Show in folder": the file manager's D-Bus call on a private session bus of the test, the
// fall back to opening the folder, the user it runs as, and that the caller never waits.
#include "platform/fakes/recording_folder_revealer.h"
#include "platform/folder_reveal.h"
#include "platform/session_test_support.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Tests showing a file in its folder, from building the file URI to the process that ends up
// handling it. Stub scripts in a temporary directory are put at the front of PATH and record how
// they were called, so a test can tell whether the file manager was asked or the folder opened.
// Two tests use a real dbus-daemon on a private socket, one of them with a fake file manager that
// serves the bus on its own thread and passes each call back under a mutex. The daemon and the
// stubs are looked up through PATH, so it has to be set before anything is started.
std::string path_with(const std::string& dir) {
  const char* path = std::getenv("PATH");
  return dir + ":" + (path ? path : "/usr/bin:/bin");
}

std::string uri_decode(const std::string& uri) {
  std::string out;
  for (size_t i = 0; i < uri.size(); ++i) {
    // The bound makes sure that two characters follow the percent sign. For "%41" of size 3, i is
    // 0 and 0 + 2 < 3 holds, so 'A' is added and i moves past both digits; a cut-off "%4" is
    // copied as it stands.
    if (uri[i] == '%' && i + 2 < uri.size()) {
      out += static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += uri[i];
    }
  }
  return out;
}

// A session bus of the test's own (a dbus-daemon on a socket in a temporary folder).
class PrivateBus {
 public:
  // Forks and runs the daemon in the child with --nofork, so pid_ stays the daemon's own process
  // and the destructor can stop it. If exec fails, the child leaves through _exit and never
  // returns into the test code. The parent waits for the socket file, since clients cannot connect
  // before it exists.
  explicit PrivateBus(const std::string& dir) : socket_(dir + "/bus") {
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string address = "--address=unix:path=" + socket_;
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", address.c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    wait_for_file(socket_);
  }
  ~PrivateBus() {
    // If fork failed, pid_ is -1, and kill with -1 would signal every process the user may signal.
    // After a real start, waitpid reaps the child so that no zombie stays behind.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string address() const { return "unix:path=" + socket_; }

 private:
  std::string socket_;
  pid_t pid_ = -1;
};

// A file manager on the bus that records the ShowItems calls it gets.
class FakeFileManager {
 public:
  // Starts the serving thread and waits up to five seconds for its setup to end, well or badly.
  // Tests check ready() before they reveal anything, because without the bus name the call would
  // go unanswered and the folder would be opened.
  explicit FakeFileManager(const std::string& address) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [this] { return ready_; });
  }
  ~FakeFileManager() {
    // The quit request goes through the context that the thread is serving. The join has to come
    // before the unrefs, as run uses the loop and the context until it returns.
    g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // Tells whether the bus name was obtained, not whether ready_ is set: ready_ is also set when
  // the connection or the name request failed.
  bool ready() const { return owned_; }

  // Waits for the first call: its URIs and startup id.
  bool wait_for_call(std::vector<std::string>* uris, std::string* startup, int timeout_ms = 5000) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate also covers a call that came in before this wait began. On a timeout the
    // output arguments are left unchanged.
    if (!changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return called_; })) return false;
    *uris = uris_;
    *startup = startup_;
    return true;
  }

 private:
  void run(const std::string& address) {
    // GDBus delivers method calls to the context that is the thread's default when the object is
    // registered, so this must come first for on_call to run in the loop below.
    g_main_context_push_thread_default(context_);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    static const char kXml[] =
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
        "<arg type='s' name='startupId' direction='in'/></method>"
        "</interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
    if (bus && info) {
      // The object is registered before the name is requested, so a client that sees the name
      // finds something to call behind it.
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply) {
        guint32 code = 0;
        g_variant_get(reply, "(u)", &code);
        // Code 1 is the D-Bus answer for a caller that is now the primary owner of the name. Any
        // other code, or no reply, leaves owned_ false.
        owned_ = code == 1;
        g_variant_unref(reply);
      }
    }
    {
      // Set outside the if, so a failed setup also releases the waiting constructor, and under the
      // mutex, so the wake-up cannot be missed.
      std::lock_guard<std::mutex> lock(mutex_);
      ready_ = true;
    }
    changed_.notify_all();
    // Blocks until the destructor quits the loop; the cleanup after it then runs on the same
    // thread that made the connection.
    g_main_loop_run(loop_);
    if (info) g_dbus_node_info_unref(info);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context_);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeFileManager*>(self_ptr);
    if (g_strcmp0(method, "ShowItems") == 0) {
      GVariantIter* iter = nullptr;
      const gchar* startup = nullptr;
      const gchar* uri = nullptr;
      // The iterator is owned here and freed below, while startup and each uri point into
      // parameters. They are copied into std::string members because the test reads them after
      // this call has returned.
      g_variant_get(parameters, "(as&s)", &iter, &startup);
      std::lock_guard<std::mutex> lock(self->mutex_);
      while (g_variant_iter_loop(iter, "&s", &uri)) self->uris_.push_back(uri);
      g_variant_iter_free(iter);
      self->startup_ = startup;
      self->called_ = true;
      self->changed_.notify_all();
    }
    // ShowItems has no output arguments, so the reply is empty, but it must be sent or the caller
    // would wait until its own timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool owned_ = false;
  bool called_ = false;
  std::vector<std::string> uris_;
  std::string startup_;
};

TEST(FileUri, EncodesEverythingButPlainPathCharacters) {
  EXPECT_EQ(platform_file_uri("/home/u/a-b_c.d~/x.pdf"), "file:///home/u/a-b_c.d~/x.pdf");
  // Each byte is encoded by itself, so é becomes its two UTF-8 bytes, %C3%A9. The comma matters
  // too: dbus-send separates array elements by commas, so a plain one would split a path into two
  // items.
  EXPECT_EQ(platform_file_uri("/d/a b,c'd\"$(x);&#?%é"),
            "file:///d/a%20b%2Cc%27d%22%24%28x%29%3B%26%23%3F%25%C3%A9");
}

TEST(FolderReveal, TheFileManagerGetsTheFileUriOnTheSessionBus) {
  TempDir dir;
  const std::string folder = dir / "Down loads";
  ::mkdir(folder.c_str(), 0700);
  // The name has a comma, a quote and a command substitution, which would show up as a split
  // argument, a broken command or a created file.
  const std::string file = folder + "/a b,c'd$(touch x)é.pdf";
  write_file(file, "pdf");
  write_recording_script(dir / "xdg-open", dir / "opened");
  NoInvokingUser clean;
  ScopedEnv path("PATH", path_with(dir.path()).c_str());
  PrivateBus bus(dir.path());
  FakeFileManager manager(bus.address());
  ASSERT_TRUE(manager.ready());

  const StartResult result = LinuxFolderRevealer({"DBUS_SESSION_BUS_ADDRESS=" + bus.address()}).reveal(file);
  ASSERT_TRUE(result.started) << result.error;
  std::vector<std::string> uris;
  std::string startup;
  ASSERT_TRUE(manager.wait_for_call(&uris, &startup));
  // A single URI shows that the comma in the name did not split the argument.
  ASSERT_EQ(uris.size(), 1u);
  EXPECT_EQ(uris[0].substr(0, 7), "file://");
  EXPECT_EQ(uri_decode(uris[0].substr(7)), file);
  EXPECT_EQ(startup, "");
  // The file manager answered: the folder is not opened as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(file_exists(dir / "opened"));
  // This file would exist if a shell in that folder had run the touch in the file name.
  EXPECT_FALSE(file_exists(folder + "/x"));
}

TEST(FolderReveal, WithoutAFileManagerTheFolderIsOpened) {
  TempDir dir;
  const std::string file = dir / "report.pdf";
  write_file(file, "pdf");
  write_recording_script(dir / "xdg-open", dir / "opened");
  NoInvokingUser clean;
  ScopedEnv path("PATH", path_with(dir.path()).c_str());
  PrivateBus bus(dir.path());

  const StartResult result = LinuxFolderRevealer({"DBUS_SESSION_BUS_ADDRESS=" + bus.address()}).reveal(file);
  ASSERT_TRUE(result.started) << result.error;
  ASSERT_TRUE(wait_for_file(dir / "opened"));
  // The bus runs but nobody owns the file manager's name, so the fallback opens the containing
  // folder, passed as the one argument, and not the file.
  EXPECT_EQ(record_values(read_file(dir / "opened"), "arg"), std::vector<std::string>{dir.path()});
}

TEST(FolderReveal, TheCallerDoesNotWaitForASlowFileManager) {
  TempDir dir;
  const std::string file = dir / "report.pdf";
  write_file(file, "pdf");
  // This stub shadows the real dbus-send and takes a second, twice the limit checked below, so a
  // reveal that waited for it would fail the test.
  write_file(dir / "dbus-send", "#!/bin/sh\nexec sleep 1\n", 0755);
  write_recording_script(dir / "xdg-open", dir / "opened");
  NoInvokingUser clean;
  ScopedEnv path("PATH", path_with(dir.path()).c_str());

  const auto start = std::chrono::steady_clock::now();
  const StartResult result = LinuxFolderRevealer().reveal(file);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  ASSERT_TRUE(result.started) << result.error;
  EXPECT_FALSE(file_exists(dir / "opened"));  // still waiting for the file manager
}

TEST(FolderReveal, RootShowsTheFolderAsTheInvokingUser) {
  SKIP_UNLESS_ROOT();
  TempDir dir(true);
  const std::string file = dir / "report.pdf";
  write_file(file, "pdf");
  write_recording_script(dir / "dbus-send", dir / "asked", 1);  // no file manager
  write_recording_script(dir / "xdg-open", dir / "opened");
  NoInvokingUser clean;
  ScopedEnv pkexec("PKEXEC_UID", "65534");
  ScopedEnv path("PATH", path_with(dir.path()).c_str());

  const StartResult result = LinuxFolderRevealer().reveal(file);
  ASSERT_TRUE(result.started) << result.error;
  ASSERT_TRUE(wait_for_file(dir / "opened"));
  // The folder is opened only after the file manager call has failed, so once "opened" exists, the
  // record of that call is there to read.
  const std::string asked = read_file(dir / "asked");
  EXPECT_EQ(record_value(asked, "uid"), "65534");
  const auto args = record_values(asked, "arg");
  ASSERT_FALSE(args.empty());
  // The last argument is the startup id, so the URI array is the one before it.
  EXPECT_EQ(args[args.size() - 2], "array:string:" + platform_file_uri(file));
  EXPECT_EQ(record_value(read_file(dir / "opened"), "uid"), "65534");
}

TEST(FolderReveal, AMissingFileStartsNothing) {
  TempDir dir;
  write_recording_script(dir / "xdg-open", dir / "opened");
  write_recording_script(dir / "dbus-send", dir / "asked", 1);
  NoInvokingUser clean;
  ScopedEnv path("PATH", path_with(dir.path()).c_str());
  // An empty path must fail in the same way as a path to a file that is gone.
  for (const std::string& missing : {dir / "gone.pdf", std::string()}) {
    const StartResult result = LinuxFolderRevealer().reveal(missing);
    EXPECT_FALSE(result.started);
    EXPECT_NE(result.error.find("No such file"), std::string::npos) << result.error;
  }
  // Gives a process started by mistake time to write its record before the checks.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(file_exists(dir / "asked"));
  EXPECT_FALSE(file_exists(dir / "opened"));
}

TEST(FolderReveal, TheInstalledFakeRecordsThePaths) {
  RecordingFolderRevealer fake;
  // The call goes through the process-wide accessor, which shows that constructing the fake is
  // enough to redirect callers to it.
  EXPECT_TRUE(platform_folder_revealer().reveal("/x/y.pdf").started);
  EXPECT_EQ(fake.paths(), std::vector<std::string>{"/x/y.pdf"});
}

}  // namespace
