// The desktop stand-ins: the directory domain from recorded `realm list` output and a krb5.conf
// fixture, the bounded run of the realm tool (a fake tool on PATH), the log-in name, and the
// caps-lock indicator without a display.
#include "platform/caps_lock.h"
#include "platform/directory_domain.h"
#include "platform/login_name.h"
#include "platform/platform_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Checks how the platform layer learns a few facts about the desktop: the directory domain, the
// log-in name and the caps-lock state. The two parsers are given text directly, while
// LinuxDirectoryDomain is run with a command, a krb5.conf path and a bound, using shell scripts
// written by the fixture in place of the real tool. The remaining tests steer the code through
// environment variables of the test process.
const std::string kFixtures = QORA_SOURCE_DIR "/tests/platform/fixtures/";

// A file that cannot be opened gives an empty string, so a missing fixture shows up as an empty
// domain in the comparison.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DirectoryDomain, ParsesRealmListOutput) {
  EXPECT_EQ(platform_parse_realm_list_domain(slurp(kFixtures + "realm_list_joined.txt")), "corp.example.com");
  EXPECT_EQ(platform_parse_realm_list_domain(""), "");
  // A realm block without a domain-name line gives no domain; the realm's own name is not used
  // instead.
  EXPECT_EQ(platform_parse_realm_list_domain("example\n  type: kerberos\n"), "");
  EXPECT_EQ(platform_parse_realm_list_domain("  domain-name:   spaced.example  \r\n"), "spaced.example");
}

TEST(DirectoryDomain, ParsesTheDefaultRealmOfLibdefaultsLowerCased) {
  EXPECT_EQ(platform_parse_krb5_default_realm(slurp(kFixtures + "krb5.conf")), "branch.example.net");
  // A default_realm outside the libdefaults section is ignored. The next line shows that the
  // section name matches in any case and that spaces around the equals sign are optional.
  EXPECT_EQ(platform_parse_krb5_default_realm("[realms]\ndefault_realm = X\n"), "");
  EXPECT_EQ(platform_parse_krb5_default_realm("[LIBDEFAULTS]\n default_realm=UPPER.ORG\n"), "upper.org");
}

class FakeRealmTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/realm-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (std::system(("rm -rf '" + dir_ + "'").c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
  }
  // Every call writes the same path, so a new script replaces the one before it.
  std::string tool(const std::string& body) {
    const std::string path = dir_ + "/realm";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before anything runs it.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
  }
  std::string dir_;
};

TEST_F(FakeRealmTool, RealmListFirstThenKrb5ConfThenNothing) {
  const std::string joined = tool("cat '" + kFixtures + "realm_list_joined.txt'");
  // This must run before the next tool call, because joined and empty hold the same path and the
  // second script overwrites the first.
  EXPECT_EQ(LinuxDirectoryDomain({joined, "list"}, kFixtures + "krb5.conf", 2000).domain(), "corp.example.com");
  const std::string empty = tool("exit 0");
  EXPECT_EQ(LinuxDirectoryDomain({empty, "list"}, kFixtures + "krb5.conf", 2000).domain(), "branch.example.net");
  EXPECT_EQ(LinuxDirectoryDomain({dir_ + "/missing-tool", "list"}, kFixtures + "krb5.conf", 2000).domain(),
            "branch.example.net");
  EXPECT_EQ(LinuxDirectoryDomain({empty, "list"}, dir_ + "/no-krb5.conf", 2000).domain(), "");
}

TEST_F(FakeRealmTool, AHangingToolIsKilledAtTheBound) {
  // With exec, sleep takes over the shell's process, so stopping the started process stops the
  // sleep too and no child keeps the output open.
  const std::string hanging = tool("echo '  domain-name: early.example'; exec sleep 30");
  const auto start = std::chrono::steady_clock::now();
  const std::string found = LinuxDirectoryDomain({hanging, "list"}, dir_ + "/none", 300).domain();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(found, "early.example");  // what it printed before the bound still counts
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST(LoginName, FromLogname) {
  setenv("LOGNAME", "erin", 1);
  EXPECT_EQ(platform_login_name().name(), "erin");
  unsetenv("LOGNAME");
  EXPECT_EQ(platform_login_name().name(), "");
}

TEST(CapsLock, NothingWithoutADisplay) {
  const char* display = std::getenv("DISPLAY");
  // The value is copied because the setenv below may invalidate the pointer from getenv.
  const std::string saved = display ? display : "";
  setenv("DISPLAY", ":987654", 1);  // no such display
  EXPECT_FALSE(XkbCapsLockIndicator().isOn());
  unsetenv("DISPLAY");
  EXPECT_FALSE(XkbCapsLockIndicator().isOn());
  // If DISPLAY was not set at the start, the unsetenv above has already restored that state.
  if (display) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
