// Starting programs for the desktop user: the opener's refusals and request through the
// process-wide launcher, and real starts as the invoking user (as root: the user named by
// PKEXEC_UID or SUDO_UID, never root itself).
#include "platform/fakes/recording_user_launcher.h"
#include "platform/user_launcher.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace {

// Sets or clears environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string waitForFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    if (!s.str().empty() && s.str().back() == '\n') return s.str();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::string();
}

class UserLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/launch-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    chmod(dir_.c_str(), 0777);  // the started program may run as another user
  }
  void TearDown() override {
    if (std::system(("rm -rf '" + dir_ + "'").c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
  }
  // Starts a shell that writes its user id and its arguments into a file of the test folder.
  StartResult startWriter(const std::string& file) {
    LinuxUserLauncher launcher;
    return launcher.start(LaunchRequest{"sh", {"-c", "echo \"$(id -u) $1\" > \"$0\"", dir_ + "/" + file, "a b;c"}, dir_});
  }
  std::string dir_;
};

TEST(DesktopOpener, RefusesNothingAndOptionLookingTargets) {
  RecordingUserLauncher launcher;
  for (const std::string target : {"", "-e", "--help"}) {
    const StartResult result = platform_open_with_desktop(target);
    EXPECT_FALSE(result.started) << target;
    EXPECT_FALSE(result.error.empty()) << target;
  }
  EXPECT_TRUE(launcher.requests().empty());
}

TEST(DesktopOpener, HandsTheTargetToXdgOpenAsOneArgument) {
  RecordingUserLauncher launcher;
  EXPECT_TRUE(platform_open_with_desktop("https://bank.example/help?a=1&b=2 3").started);
  launcher.fail_with("no opener");
  EXPECT_EQ(platform_open_with_desktop("file:///tmp/x").error, "no opener");
  const auto requests = launcher.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].program, "xdg-open");
  EXPECT_EQ(requests[0].arguments, std::vector<std::string>{"https://bank.example/help?a=1&b=2 3"});
}

TEST_F(UserLauncherTest, StartsAsTheInvokingUserWithItsArgumentsIntact) {
  ScopedEnv env;
  std::string expectedUid = std::to_string(getuid());
  if (geteuid() == 0) {
    env.set("PKEXEC_UID", "65534");  // nobody
    env.set("SUDO_UID", nullptr);
    expectedUid = "65534";
  }
  const StartResult result = startWriter("who");
  ASSERT_TRUE(result.started) << result.error;
  EXPECT_EQ(waitForFile(dir_ + "/who"), expectedUid + " a b;c\n");
}

TEST_F(UserLauncherTest, AsRootFallsBackToSudoUidAndRefusesRootOrNobody) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  ScopedEnv env;
  env.set("PKEXEC_UID", nullptr);
  env.set("SUDO_UID", "65534");
  ASSERT_TRUE(startWriter("sudo").started);
  EXPECT_EQ(waitForFile(dir_ + "/sudo"), "65534 a b;c\n");

  env.set("SUDO_UID", "0");
  EXPECT_FALSE(startWriter("root").started);
  env.set("SUDO_UID", nullptr);
  env.set("LOGNAME", nullptr);
  const StartResult nobody = startWriter("none");
  EXPECT_FALSE(nobody.started);
  EXPECT_FALSE(nobody.error.empty());
}

TEST_F(UserLauncherTest, ReportsAProgramThatCannotStart) {
  ScopedEnv env;
  if (geteuid() == 0) env.set("PKEXEC_UID", "65534");
  LinuxUserLauncher launcher;
  EXPECT_FALSE(launcher.start(LaunchRequest{"no-such-program-here", {}, {}}).started);
  const StartResult denied = launcher.start(LaunchRequest{"/etc/hostname", {}, {}});
  EXPECT_FALSE(denied.started);
  EXPECT_NE(denied.error.find("could not start"), std::string::npos) << denied.error;
}

}  // namespace
