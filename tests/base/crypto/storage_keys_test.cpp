// Storage record names against hashlib, the effect of the IV string setting, the part-list
// rules, GeneratetKey and its masked log lines, and str_reverse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/crypto/storage_keys.h"
#include "base/pellar/core_settings.h"
#include "crypto_test_support.h"

using namespace crypto_test;

namespace {

// Pins the IV string to the value the vectors were computed with.
class StorageKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string iv = str(member(vectors(), "settings"), "iv_string");
    ASSERT_TRUE(core_settings_override("iv_string", ("\"" + iv + "\"").c_str()));
  }
  void TearDown() override { core_settings_reset(); }
};

// Calls Generate_Storage_Key with up to five parts.
std::string name_of(const std::vector<std::string>& parts, int* len = nullptr) {
  const char* p[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  for (size_t i = 0; i < parts.size() && i < 4; ++i) p[i] = parts[i].c_str();
  char* name = nullptr;
  int name_len = -1;
  Generate_Storage_Key(&name, &name_len, p[0], p[1], p[2], p[3], p[4]);
  std::string s = name ? name : "(null)";
  std::free(name);
  if (len) *len = name_len;
  return s;
}

}  // namespace

TEST_F(StorageKeys, NamesMatchHashlib) {
  for (json_object* row : array(vectors(), "storage_names")) {
    std::vector<std::string> parts;
    for (json_object* p : array(row, "parts")) parts.push_back(json_object_get_string(p));
    SCOPED_TRACE(parts[0] + "," + parts[1]);
    int len = 0;
    EXPECT_EQ(str(row, "name"), name_of(parts, &len));
    EXPECT_EQ(STORAGE_KEY_LENGTH, len);
  }
}

TEST_F(StorageKeys, PartRules) {
  const std::string base = name_of({"app-uuid", "USERLIST"});
  EXPECT_EQ(44u, base.size());
  EXPECT_EQ('=', base.back());
  EXPECT_EQ(base, name_of({"app-uuid", "USERLIST"})) << "stable";
  EXPECT_EQ(base, name_of({"app-", "uuidUSERLIST"})) << "only the concatenation counts";
  EXPECT_EQ(base, name_of({"app-uuid", "", "USERLIST"}));
  EXPECT_NE(base, name_of({"app-uuid", "UserList"})) << "letter case of a tag";
  EXPECT_NE(base, name_of({"app-uuiD", "USERLIST"}));

  // A NULL first part leaves both places alone; an empty concatenation gives no name.
  char* name = reinterpret_cast<char*>(0x1);
  int len = 77;
  Generate_Storage_Key(&name, &len, nullptr, "USERLIST", nullptr);
  EXPECT_EQ(reinterpret_cast<char*>(0x1), name);
  EXPECT_EQ(77, len);
  Generate_Storage_Key(&name, &len, "", nullptr);
  EXPECT_EQ(nullptr, name);
  EXPECT_EQ(77, len);
  Generate_Storage_Key(&name, &len, "", "", nullptr);
  EXPECT_EQ(nullptr, name);
}

// The IV string comes from the settings: another value names every record differently.
TEST_F(StorageKeys, IvStringComesFromSettings) {
  const std::string before = name_of({"app-uuid", "USERLIST"});
  ASSERT_TRUE(core_settings_override("iv_string", "\"0000000000000000\""));
  EXPECT_NE(before, name_of({"app-uuid", "USERLIST"}));
}

TEST_F(StorageKeys, LogLineNamesPartsAndName) {
  LogCapture log;
  const std::string name = name_of({"app-uuid", "USERLIST"});
  EXPECT_TRUE(log.contains("Generated Keys app-uuidUSERLIST :: " + name));
  EXPECT_TRUE(log.contains("REQRESP"));
}

TEST_F(StorageKeys, GeneratedKeyFromSeed) {
  for (json_object* row : array(vectors(), "generated_keys")) {
    const std::string seed = str(row, "seed");
    char* key = strdup("an older key text");  // released by the call
    LogCapture log;
    ASSERT_EQ(0, GeneratetKey(seed.c_str(), &key));
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(str(row, "key"), key);
    for (const std::string& line : log.lines()) {
      if (seed.size() > 3) {  // a one-letter seed turns up in any line
        EXPECT_EQ(std::string::npos, line.find(seed)) << "seed masked: " << line;
      }
      EXPECT_EQ(std::string::npos, line.find(key)) << "key masked: " << line;
    }
    EXPECT_TRUE(log.contains("GeneratetKey api invoked with following parameters - seed - ********"));
    EXPECT_TRUE(log.contains("Generated Keys ******** :: ********"));
    std::free(key);
  }
  char* untouched = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(1, GeneratetKey("", &untouched));
  EXPECT_EQ(1, GeneratetKey(nullptr, &untouched));
  EXPECT_EQ(reinterpret_cast<char*>(0x1), untouched);
  EXPECT_EQ(1, GeneratetKey("seed", nullptr));
}

TEST(StrReverse, Table) {
  struct Case {
    int first, last;
    const char* result;
  } cases[] = {{0, 3, "dcba"}, {1, 2, "acbd"}, {2, 2, "abcd"}, {3, 0, "abcd"}, {0, 1, "bacd"}, {-1, 2, "abcd"}};
  for (const Case& c : cases) {
    char text[] = "abcd";
    str_reverse(text, c.first, c.last);
    EXPECT_STREQ(c.result, text) << c.first << ".." << c.last;
  }
  str_reverse(nullptr, 0, 3);
}
