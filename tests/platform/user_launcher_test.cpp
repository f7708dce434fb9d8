// Starting programs as the invoking user: who runs them, with which arguments and
// environment, what is reported when they cannot start, and the desktop opener.
#include "platform/fakes/recording_user_launcher.h"
#include "platform/session_test_support.h"
#include "platform/user_launcher.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

namespace {

// Starts small programs and checks what they saw. A recording script writes its identity,
// environment, folder and arguments to a file, and since start() does not wait for the program to
// end, the tests wait for that file before reading it. platform_run_as_user(), by contrast, waits
// and returns output and exit status. The tests first clear any invoking user from the environment
// and then set the one they need; those that must switch to another user are skipped without root.
const std::vector<std::string> kAwkwardArguments = {"$(touch x)", "a b", "", "; rm -rf x", "--flag", "\"quoted\" 'too'", "é"};

std::string path_with(const std::string& dir) {
  const char* path = std::getenv("PATH");
  return dir + ":" + (path ? path : "/usr/bin:/bin");
}

TEST(UserLauncher, RootStartsTheProgramAsTheInvokingUserWithItsArgumentsAsGiven) {
  SKIP_UNLESS_ROOT();
  // The plain TempDir is 0700 and closed to other users; this one has to let nobody run the script
  // and write the record.
  TempDir dir(true);
  const std::string script = dir / "record.sh";
  const std::string record = dir / "record";
  write_recording_script(script, record);
  NoInvokingUser clean;
  ScopedEnv pkexec("PKEXEC_UID", "65534");
  ScopedEnv display("DISPLAY", ":42");

  LinuxUserLauncher launcher;
  const StartResult result = launcher.start({script, kAwkwardArguments, dir.path()});
  ASSERT_TRUE(result.started) << result.error;
  ASSERT_TRUE(wait_for_file(record));
  const std::string got = read_file(record);
  EXPECT_EQ(record_value(got, "uid"), "65534");
  EXPECT_EQ(record_value(got, "gid"), "65534");
  EXPECT_EQ(record_value(got, "groups"), "65534");  // root's groups are gone
  EXPECT_EQ(record_value(got, "USER"), "nobody");
  EXPECT_EQ(record_value(got, "LOGNAME"), "nobody");
  EXPECT_EQ(record_value(got, "DISPLAY"), ":42");
  EXPECT_EQ(record_value(got, "cwd"), dir.path());
  EXPECT_EQ(record_value(got, "umask"), "0022");
  // Count, order and content must match, including the empty argument, which is easily lost when a
  // command line is joined and split again.
  EXPECT_EQ(record_values(got, "arg"), kAwkwardArguments);
  // A shell would have run $(touch x) in the working folder, which is this directory.
  EXPECT_FALSE(file_exists(dir / "x")) << "an argument was run as shell text";

  // Without a working folder the program starts in the user's home, or "/" when it has none.
  ::unlink(record.c_str());
  // The old record was removed first; otherwise the wait below would end at once on the file from
  // the first start.
  ASSERT_TRUE(launcher.start({script, {}, ""}).started);
  ASSERT_TRUE(wait_for_file(record));
  struct stat home;
  const std::string expected_cwd = ::stat("/nonexistent", &home) == 0 ? "/nonexistent" : "/";
  EXPECT_EQ(record_value(read_file(record), "cwd"), expected_cwd);
}

// With no user to switch to, an empty working folder means the caller's current one, not the home
// folder as in the switched case above.
TEST(UserLauncher, WithoutAnInvokingUserTheProgramRunsAsWeDoInOurFolder) {
  TempDir dir;
  const std::string script = dir / "record.sh";
  const std::string record = dir / "record";
  write_recording_script(script, record);
  NoInvokingUser clean;

  const StartResult result = LinuxUserLauncher().start({script, {"one"}, ""});
  ASSERT_TRUE(result.started) << result.error;
  ASSERT_TRUE(wait_for_file(record));
  const std::string got = read_file(record);
  EXPECT_EQ(record_value(got, "uid"), std::to_string(::geteuid()));
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(record_value(got, "cwd"), cwd);
  EXPECT_EQ(record_values(got, "arg"), std::vector<std::string>{"one"});
}

// A process that is not root ignores the variables that name an invoking user: it cannot and
// need not change identity. As root the test becomes nobody in a child process first.
TEST(UserLauncher, AProcessThatIsNotRootStartsAsItself) {
  TempDir dir(true);
  const std::string script = dir / "record.sh";
  const std::string record = dir / "record";
  write_recording_script(script, record);
  // Both variables name root, so a process that followed them would try to become uid 0 instead of
  // staying as it is.
  ScopedEnv pkexec("PKEXEC_UID", "0");
  ScopedEnv sudo("SUDO_UID", "0");

  std::string expected_uid = std::to_string(::geteuid());
  if (::geteuid() == 0) {
    expected_uid = std::to_string(kNobody);
    // Giving up root cannot be undone, so it happens in a child and the test process keeps its
    // rights for the tests that follow.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group has to change first, because after setuid the process no longer has the right to
      // change it. Exit code 2 means the switch failed and 1 that the program did not start; _exit
      // skips the cleanup handlers inherited from the test process.
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
      ::_exit(LinuxUserLauncher().start({script, {}, dir.path()}).started ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
  } else {
    const StartResult result = LinuxUserLauncher().start({script, {}, dir.path()});
    ASSERT_TRUE(result.started) << result.error;
  }
  // The child may be gone before the program has written its record, so its exit status only
  // proves the start.
  ASSERT_TRUE(wait_for_file(record));
  EXPECT_EQ(record_value(read_file(record), "uid"), expected_uid);
}

TEST(UserLauncher, SaysWhyAProgramDidNotStart) {
  TempDir dir;
  write_file(dir / "not-executable", "#!/bin/sh\nexit 0\n", 0644);
  write_file(dir / "bad-interpreter", "#!/nonexistent/interpreter\n", 0755);
  NoInvokingUser clean;
  // Several of these fail only at the exec itself, so start() has to bring that error back to the
  // caller. A script with a missing interpreter reports "No such file" although the script exists,
  // and a missing working folder is named as such so that it is not taken for a missing program.
  struct Case {
    const char* label;
    LaunchRequest request;
    const char* error_part;
  } cases[] = {
      {"not on the PATH", {"qora-no-such-program", {}, ""}, "program not found"},
      {"empty name", {"", {}, ""}, "no program"},
      {"not executable", {dir / "not-executable", {}, ""}, "Permission denied"},
      {"a folder", {dir.path(), {}, ""}, "Permission denied"},
      {"missing interpreter", {dir / "bad-interpreter", {}, ""}, "No such file"},
      {"missing working folder", {"/bin/true", {}, dir / "gone"}, "working folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const StartResult result = LinuxUserLauncher().start(c.request);
    EXPECT_FALSE(result.started);
    EXPECT_NE(result.error.find(c.error_part), std::string::npos) << result.error;
  }

  // No account is expected to have this uid. Root must then refuse, because carrying on would
  // start the program as root; a process that is not root ignores the variable, so nothing is
  // checked for it.
  ScopedEnv unknown("SUDO_UID", "123456789");
  const StartResult result = LinuxUserLauncher().start({"/bin/true", {}, ""});
  if (::geteuid() == 0) {
    EXPECT_FALSE(result.started);
    EXPECT_NE(result.error.find("SUDO_UID"), std::string::npos) << result.error;
  }
}

TEST(UserLauncher, RootCannotHandTheUserAProgramOnlyRootMayRun) {
  SKIP_UNLESS_ROOT();
  TempDir private_dir;  // 0700, root's
  const std::string script = private_dir / "record.sh";
  write_recording_script(script, private_dir / "record");
  NoInvokingUser clean;
  ScopedEnv pkexec("PKEXEC_UID", "65534");
  // "/" as working folder rules out a failure on the folder, so the refusal must come from the
  // script's path. It shows that the program is executed after the switch of user.
  const StartResult result = LinuxUserLauncher().start({script, {}, "/"});
  EXPECT_FALSE(result.started);
  EXPECT_NE(result.error.find("Permission denied"), std::string::npos) << result.error;
}

TEST(OpenWithDesktop, HandsTheTargetToTheOpenerAsOneArgument) {
  TempDir dir;
  const std::string record = dir / "record";
  write_recording_script(dir / "xdg-open", record);
  NoInvokingUser clean;
  ScopedEnv path("PATH", path_with(dir.path()).c_str());

  // An address full of characters a shell would act on: unquoted, it would be cut at the & and
  // $(touch x) would be run.
  const std::string url = "https://bank.example/a?b=c&d=$(touch x)#frag";
  const StartResult result = platform_open_with_desktop(url);
  ASSERT_TRUE(result.started) << result.error;
  ASSERT_TRUE(wait_for_file(record));
  EXPECT_EQ(record_values(read_file(record), "arg"), std::vector<std::string>{url});

  // A target that begins with a dash would be read by the opener as an option, so it is refused
  // before anything starts, as is an empty one.
  for (const char* refused : {"", "-h", "--version"}) {
    const StartResult r = platform_open_with_desktop(refused);
    EXPECT_FALSE(r.started) << refused;
    EXPECT_FALSE(r.error.empty());
  }
}

TEST(OpenWithDesktop, GoesThroughTheInstalledLauncher) {
  // Constructing the fake puts it in place of the real launcher, so no program is started here.
  RecordingUserLauncher fake;
  EXPECT_TRUE(platform_open_with_desktop("/home/u/AppDownloads/report.pdf").started);
  fake.fail_with("no desktop");
  const StartResult failed = platform_open_with_desktop("https://bank.example/");
  EXPECT_FALSE(failed.started);
  EXPECT_EQ(failed.error, "no desktop");
  const auto requests = fake.requests();
  // The failed start is recorded too, which makes two requests.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].program, "xdg-open");
  EXPECT_EQ(requests[0].arguments, std::vector<std::string>{"/home/u/AppDownloads/report.pdf"});
  EXPECT_EQ(requests[1].arguments, std::vector<std::string>{"https://bank.example/"});
}

TEST(RunAsUser, CollectsOutputAndExitStatus) {
  NoInvokingUser clean;
  InvokingUser me;
  std::string error;
  ASSERT_TRUE(platform_invoking_user(&me, &error)) << error;
  // The argument after the script text becomes $0, so "$(x) y" arrives as $1 and must be printed
  // without being expanded.
  ProcessSpec spec{{"/bin/sh", "-c", "printf 'out:%s' \"$1\"; printf err >&2; exit 3", "sh", "$(x) y"},
                   platform_process_environment(), ""};
  RunResult run = platform_run_as_user(me, spec, 5000);
  ASSERT_TRUE(run.ran) << run.error;
  // A nonzero status still counts as having run; `ran` is false only when the program could not be
  // started, as in the last case below.
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.out, "out:$(x) y");
  EXPECT_EQ(run.err, "err");
  EXPECT_FALSE(run.timed_out);

  spec.argv = {"/bin/sh", "-c", "head -c 100000 /dev/zero"};
  // The limit of 1000 bytes applies to what is kept, not to what is read. 100000 bytes are more
  // than a pipe usually holds, so if reading stopped at the limit, head would block or be killed
  // and the exit code would not be 0.
  run = platform_run_as_user(me, spec, 5000, 1000);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out.size(), 1000u);

  // With exec, sleep takes the place of the shell, so ending that one process is enough; a sleep
  // left behind could hold the output pipe open.
  spec.argv = {"/bin/sh", "-c", "exec sleep 5"};
  const auto start = std::chrono::steady_clock::now();
  run = platform_run_as_user(me, spec, 200);
  EXPECT_TRUE(run.timed_out);
  EXPECT_EQ(run.exit_code, -1);
  // Three seconds leaves room for a slow machine and is still below the five seconds of the sleep,
  // so passing means the process was cut short after the 200 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

  spec.argv = {"qora-no-such-program"};
  run = platform_run_as_user(me, spec, 1000);
  EXPECT_FALSE(run.ran);
  EXPECT_NE(run.error.find("not found"), std::string::npos);
}

TEST(RunAsUser, RootRunsItAsTheUser) {
  SKIP_UNLESS_ROOT();
  InvokingUser nobody;
  std::string error;
  // The uid and the variables are passed as arguments, so the real environment plays no part in
  // finding the user.
  ASSERT_TRUE(platform_resolve_invoking_user(0, {"PKEXEC_UID=65534"}, &nobody, &error)) << error;
  ProcessSpec spec{{"id", "-u"}, platform_user_environment(nobody, platform_process_environment()), "/"};
  const RunResult run = platform_run_as_user(nobody, spec, 5000);
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ(run.out, "65534\n");
}

TEST(FindProgram, LooksOnlyInAbsoluteFoldersForExecutableFiles) {
  TempDir a, b;
  write_file(a / "tool", "x", 0644);  // not executable: skipped
  write_file(b / "tool", "#!/bin/sh\n", 0755);
  ::mkdir((a / "dir-tool").c_str(), 0755);
  // Relative and empty PATH entries are skipped; an empty one traditionally means the current
  // folder. A closing slash on an entry is not doubled in the result. dir-tool has its execute
  // bits set but is a folder, so it does not count, and a name that contains a slash is returned
  // as given without a search.
  struct {
    const char* program;
    std::string path_list;
    std::string expected;
  } cases[] = {
      {"tool", a.path() + ":" + b.path(), b / "tool"},
      {"tool", "relative:" + a.path(), ""},
      {"tool", ":" + b.path() + "/", b / "tool"},
      {"dir-tool", a.path(), ""},
      {"./tool", "", "./tool"},
      {"/bin/sh", "", "/bin/sh"},
      {"", "/bin", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform_find_program(c.program, c.path_list), c.expected) << c.program << " in " << c.path_list;
}

}  // namespace
