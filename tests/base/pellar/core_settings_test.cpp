/*
 * Checks the process-wide settings store: the forms of the compiled-in values, their match with
 * the shared JSON file, overrides, and the failures on bad keys or types. Values come from the
 * built-in copy, from a file named by CORE_SETTINGS_FILE, and from calls that override one key
 * with JSON text. A reset drops the in-process overrides and makes a changed variable take effect,
 * so the tests set the variable first and reset afterwards. The store outlives a single test,
 * which is why the fixture restores it.
 */
#include "base/pellar/core_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <json-c/json.h>

namespace {

class CoreSettings : public ::testing::Test {
 protected:
  // The variable goes before the reset: a reset with it still set could bring the file's values
  // back for the next test.
  void TearDown() override {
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
  // The length alone would not catch a stray character: the agent salt must be lowercase hex, the
  // private one lowercase letters and digits.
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
    // Entries without a "value" member are passed over. Other keys must exist in the compiled-in
    // copy, but just strings are compared by content, so a differing number or list does not fail
    // here.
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

  EXPECT_TRUE(core_settings_override("new_timer_ms", "7"));
  EXPECT_EQ(core_setting_int("new_timer_ms"), 7);
  EXPECT_FALSE(core_settings_override("new_timer_ms", "{not json"));
  std::remove(path.c_str());
}

// Values are parsed once and kept: an override must reach the next read on every thread, and a
// reset must bring the built-in values back, while other threads keep reading.
TEST_F(CoreSettings, ReadsSeeOverridesAndResetsWhileOtherThreadsRead) {
  const long long builtin = core_setting_int("vunt_timer_unit_ms");
  const std::string builtin_prefix = core_setting_string("handshake_prefix");
  ASSERT_TRUE(core_settings_override("vunt_timer_unit_ms", "12345"));
  EXPECT_EQ(core_setting_int("vunt_timer_unit_ms"), 12345);
  // The override text is JSON, so a string carries its own quotes inside the literal, while 12345
  // or true stand bare.
  ASSERT_TRUE(core_settings_override("handshake_prefix", "\"#\""));
  EXPECT_EQ(core_setting_string("handshake_prefix"), "#");
  ASSERT_TRUE(core_settings_override("dns_public_resolvers", "[\"192.0.2.1\"]"));
  EXPECT_EQ(core_setting_list("dns_public_resolvers"), std::vector<std::string>{"192.0.2.1"});
  // Accepted although the setting held an integer: the type is checked by the reading call. The
  // death test runs in a child process, so this one lives on and can read the same value as a
  // bool.
  ASSERT_TRUE(core_settings_override("vunt_timer_unit_ms", "true"));
  EXPECT_DEATH(core_setting_int("vunt_timer_unit_ms"), "not an integer");
  EXPECT_TRUE(core_setting_bool("vunt_timer_unit_ms"));
  core_settings_reset();
  EXPECT_EQ(core_setting_int("vunt_timer_unit_ms"), builtin);
  EXPECT_EQ(core_setting_string("handshake_prefix"), builtin_prefix);
  EXPECT_EQ(core_setting_list("dns_public_resolvers").size(), 9u);

  std::atomic<bool> stop{false};
  std::atomic<int> odd{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const long long v = core_setting_int("vunt_timer_unit_ms");
        // The loop below writes 7 and 8, and a reset brings the built-in number back; another
        // value would be a torn or outdated read.
        if (v != builtin && v != 7 && v != 8) ++odd;
        if (core_setting_string("handshake_prefix").empty()) ++odd;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    core_settings_override("vunt_timer_unit_ms", i % 2 ? "7" : "8");
    if (i % 500 == 0) core_settings_reset();
  }
  stop = true;
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(odd.load(), 0);
  // The last reset comes at i = 1500 and the last override at i = 1999, which is odd, so 7 is left
  // standing.
  EXPECT_EQ(core_setting_int("vunt_timer_unit_ms"), 7);
}

TEST_F(CoreSettings, AnUnreadableOverrideFileKeepsTheBuiltInValues) {
  setenv("CORE_SETTINGS_FILE", "/nonexistent/settings.json", 1);
  core_settings_reset();
  EXPECT_EQ(core_setting_string("handshake_gcm_iv"), "Mw9-Kt-Braxo");
}

TEST_F(CoreSettings, MissingKeyIsAProgrammingErrorThatStopsLoudly) {
  // The pattern is matched against the dying process's error output, so the wording and the quoted
  // key are part of the contract.
  EXPECT_DEATH(core_setting_string("no_such_setting"), "missing setting \"no_such_setting\"");
  EXPECT_DEATH(core_setting_int("iv_string"), "not an integer");
}

}  // namespace
