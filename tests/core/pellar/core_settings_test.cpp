/*
 * Checks the settings lookup from three sides: the compiled-in values, a JSON override file named
 * by CORE_SETTINGS_FILE, and overrides made in process. The settings are shared by the whole
 * process, so a test that changes the variable calls core_settings_reset() before reading, and the
 * fixture undoes both after each test.
 */
#include "core/pellar/core_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include <json-c/json.h>

namespace {

class CoreSettings : public ::testing::Test {
 protected:
  void TearDown() override {
    // The variable goes first, so that the reset cannot pick up the override file again for the
    // next test.
    unsetenv("CORE_SETTINGS_FILE");
    core_settings_reset();
  }
};

TEST_F(CoreSettings, BuiltInValuesHaveTheirFixedForms) {
  EXPECT_EQ(core_setting_string("iv_string").size(), 16u);
  std::string agent = core_setting_string("salt_agent");
  std::string priv = core_setting_string("salt_private");
  ASSERT_EQ(agent.size(), 256u);
  ASSERT_EQ(priv.size(), 256u);
  // npos means no character outside the set; an empty string would give it too, hence the size
  // assertions first.
  EXPECT_EQ(agent.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(priv.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
  EXPECT_EQ(core_setting_string("handshake_prefix").size(), 1u);
  EXPECT_EQ(core_setting_string("handshake_gcm_iv").size(), 12u);
  EXPECT_EQ(core_setting_string("pkcs12_password_b64").size(), 16u);
  EXPECT_EQ(core_setting_list("dns_public_resolvers").size(), 9u);
}

// The compiled-in copy must be the file the test gateway reads.
TEST_F(CoreSettings, CompiledInCopyMatchesTheSharedFile) {
  json_object* doc = json_object_from_file(QORA_SOURCE_DIR "/config/settings.json");
  ASSERT_NE(doc, nullptr);
  json_object_object_foreach(doc, key, entry) {
    json_object* value = nullptr;
    // Entries without a "value" member are skipped; values that are not strings are checked for
    // presence only.
    if (!json_object_object_get_ex(entry, "value", &value)) continue;
    ASSERT_TRUE(core_setting_has(key)) << key;
    if (json_object_is_type(value, json_type_string)) {
      EXPECT_EQ(core_setting_string(key), json_object_get_string(value)) << key;
    }
  }
  json_object_put(doc);
}

TEST_F(CoreSettings, OverridesFromFileAndInProcess) {
  std::string path = ::testing::TempDir() + "settings_override.json";
  {
    std::ofstream f(path);
    f << R"({"handshake_prefix": {"value": "x"}, "new_timer_ms": {"value": 25}})";
  }
  setenv("CORE_SETTINGS_FILE", path.c_str(), 1);
  core_settings_reset();
  EXPECT_EQ(core_setting_string("handshake_prefix"), "x");
  EXPECT_EQ(core_setting_int("new_timer_ms"), 25);
  EXPECT_EQ(core_setting_string("iv_string").size(), 16u);  // untouched entries keep their values

  // The override text is parsed as JSON: "7" becomes the integer 7 and replaces the file's 25.
  EXPECT_TRUE(core_settings_override("new_timer_ms", "7"));
  EXPECT_EQ(core_setting_int("new_timer_ms"), 7);
  EXPECT_FALSE(core_settings_override("new_timer_ms", "{not json"));
  std::remove(path.c_str());
}

TEST_F(CoreSettings, AnUnreadableOverrideFileKeepsTheBuiltInValues) {
  setenv("CORE_SETTINGS_FILE", "/nonexistent/settings.json", 1);
  core_settings_reset();
  EXPECT_EQ(core_setting_string("handshake_gcm_iv"), "Mw9-Kt-Braxo");
}

TEST_F(CoreSettings, MissingKeyIsAProgrammingErrorThatStopsLoudly) {
  // EXPECT_DEATH runs the call in a child process and matches its stderr.
  EXPECT_DEATH(core_setting_string("no_such_setting"), "missing setting \"no_such_setting\"");
  EXPECT_DEATH(core_setting_int("iv_string"), "not an integer");
}

}  // namespace
