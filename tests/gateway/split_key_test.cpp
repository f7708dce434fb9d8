// Split-key texts, the object's getters, the method table and the salted private key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/pellar/core_settings.h"
#include "gateway/split_key.h"
#include "support/kat_vectors.h"
#include "support/test_context.h"

namespace {

// Lower case, so the getter's result can be compared directly even when the text had upper-case
// digits. A UUID has 36 characters; with its line break that makes the 37 that the malformed texts
// cut off.
const std::string kUuid = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";

// The destructor frees the key even when a failed ASSERT leaves the test early. The object is
// filled through a pointer because a copy would free the same key twice. The start value -99 keeps
// a code that was not set apart from success.
struct Parsed {
  int rc = -99;
  gq_split_key_t* key = nullptr;
  ~Parsed() { gq_key_free(&key); }
};

void parse(const std::string& text, Parsed* out) { out->rc = gq_key_from_string(&out->key, text.c_str()); }

// Writes the high half of a byte first: 0x3f gives 3 and then 15, so "3f". A length of 0 gives an
// empty string.
std::string to_hex(const unsigned char* p, int n) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += hex[p[i] >> 4];
    out += hex[p[i] & 15];
  }
  return out;
}

TEST(SplitKeyParse, Version2FieldsAndLineBreakForms) {
  // LF, CRLF and runs of blank lines all read the same.
  for (const std::string eol : {"\n", "\r\n", "\n\n\r\n"}) {
    // PrintToString escapes the line breaks, so a failure message shows which form was in use.
    SCOPED_TRACE(testing::PrintToString(eol));
    Parsed p;
    parse(make_split_key_text(kUuid, "app-42", eol), &p);
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(p.key->version, GQ_KEY_VERSION_2);
    EXPECT_STREQ(p.key->uuid, kUuid.c_str());
    EXPECT_STREQ(p.key->id, "app-42");
    EXPECT_STREQ(p.key->label, "label-1");
    EXPECT_STREQ(p.key->curve, "prime256v1");
    EXPECT_EQ(p.key->number, 42);
    EXPECT_STREQ(p.key->client_private_key, "Y2fmYO38LDWkeLYxtHHgz7K4");
    // This is the length of the Base64 text without its terminating zero, not of the bytes it
    // encodes; the parser keeps the field undecoded.
    EXPECT_EQ(p.key->client_private_key_len, 24);
    EXPECT_STREQ(p.key->shared_text, "shared-text");
    EXPECT_STREQ(p.key->gateway_public_key, "Z2F0ZXdheS1wdWJsaWMta2V5");
    EXPECT_STREQ(p.key->extra_text, "extra");
    EXPECT_EQ(p.key->random_size_bits, 128);
  }
}

TEST(SplitKeyParse, UpperCaseUuidIsHandedOutInLowerCase) {
  Parsed p;
  parse(make_split_key_text("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"), &p);
  ASSERT_EQ(p.rc, 0);
  char* uuid = nullptr;
  int32_t len = 0;
  ASSERT_EQ(gq_key_uuid_str(p.key, &uuid, &len), 0);
  EXPECT_STREQ(uuid, kUuid.c_str());
  EXPECT_EQ(len, 36);
  // The getter hands out a copy that belongs to the caller, apart from the key that Parsed frees.
  std::free(uuid);
}

TEST(SplitKeyParse, MarkerComparedWithoutCase) {
  std::string text = make_split_key_text();
  // The first "V6" in the text is the marker on the third line, since a UUID has no letter V and
  // must not be confused with it.
  text.replace(text.find("V6"), 2, "v6");
  Parsed p;
  parse(text, &p);
  ASSERT_EQ(p.rc, 0);
  EXPECT_EQ(p.key->version, GQ_KEY_VERSION_2);
}

TEST(SplitKeyParse, LengthLimits) {
  // The cases sit on both sides of each limit: an id of 512 characters and a label of 32 pass, one
  // character more fails.
  struct Case {
    std::string id;
    std::string label;
    int rc;
  } cases[] = {
      {std::string(512, 'i'), "label", 0},
      {std::string(513, 'i'), "label", GQ_ERR_MALFORMED_KEY},
      {"id", std::string(32, 'l'), 0},
      {"id", std::string(33, 'l'), GQ_ERR_MALFORMED_KEY},
  };
  for (const Case& c : cases) {
    // The last four lines are single letters and the text still parses, so the parser does not
    // judge the content of the keys, the shared text or the extra text.
    std::string text = kUuid + "\n" + c.id + "\nV6\n" + c.label + "\nprime256v1\n1\na\nb\nc\nd\n";
    Parsed p;
    parse(text, &p);
    EXPECT_EQ(p.rc, c.rc) << c.id.size() << "/" << c.label.size();
  }
}

TEST(SplitKeyParse, MalformedTextsFailWith34) {
  const std::string good = make_split_key_text();
  // Removes just the final line break, leaving ten lines of which the last is not ended.
  std::string no_final_break = good.substr(0, good.size() - 1);
  // The texts built with substr(37) keep everything after the good first line, so the UUID is the
  // one thing wrong with them.
  const std::string cases[] = {
      no_final_break,                                             // tenth line not ended
      "\n" + good,                                                // leading breaks are not skipped
      good.substr(0, good.find("prime256v1")),                    // text ends early
      "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f\nid\nV6\n",           // 35-character UUID
      "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8fz\n" + good.substr(37),  // not hexadecimal
      "0a1b2c3d+4e5f-6071-8293-a4b5c6d7e8f9\n" + good.substr(37),  // wrong separator
      "0x1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9\n" + good.substr(37),  // a scan would take "0x"
      "",
  };
  for (const std::string& text : cases) {
    Parsed p;
    parse(text, &p);
    EXPECT_EQ(p.rc, GQ_ERR_MALFORMED_KEY) << testing::PrintToString(text);
    EXPECT_EQ(p.key, nullptr);
  }
  gq_split_key_t* key = nullptr;
  // A null text and a null place for the result fail with the same code as a malformed text,
  // without a crash.
  EXPECT_EQ(gq_key_from_string(&key, nullptr), GQ_ERR_MALFORMED_KEY);
  EXPECT_EQ(gq_key_from_string(nullptr, good.c_str()), GQ_ERR_MALFORMED_KEY);
}

TEST(SplitKeyParse, EveryVersion1TextFails) {
  // Well-formed version-1 texts: the big-integer interface computes nothing, so none parses.
  const std::string cases[] = {
      kUuid + "\nid\nlabel\nzz9\n1a:2b\nff:10001\nabc\n101\nlast",
      kUuid + "\nid\nlabel\n1\n1:1\n1:1\n1\n1\n1\n",
      kUuid + "\nid\nV5\n1\n1:1\n1:1\n1\n1\n1",
  };
  for (const std::string& text : cases) {
    Parsed p;
    parse(text, &p);
    EXPECT_EQ(p.rc, GQ_ERR_MALFORMED_KEY);
  }
}

TEST(SplitKeyValidate, OutputsOnlyOnSuccess) {
  const std::string text = make_split_key_text(kUuid, "the-id");
  int32_t version = 0;
  char* uuid = nullptr;
  char* id = nullptr;
  ASSERT_EQ(validate_split_key_and_get_details_from_string(text.c_str(), &version, &uuid, &id), 0);
  EXPECT_EQ(version, 2);
  EXPECT_STREQ(uuid, kUuid.c_str());
  EXPECT_STREQ(id, "the-id");
  std::free(uuid);
  std::free(id);

  // Each output may be null, so a caller can use the function as a plain check of the text.
  EXPECT_EQ(validate_split_key_and_get_details_from_string(text.c_str(), nullptr, nullptr, nullptr), 0);

  // The two marker values show whether a failed call writes to its outputs. The pointer 0x1 is
  // compared but not dereferenced or freed.
  version = 7;
  uuid = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(validate_split_key_and_get_details_from_string("garbage", &version, &uuid, nullptr), 34);
  EXPECT_EQ(version, 7);
  EXPECT_EQ(uuid, reinterpret_cast<char*>(0x1));
}

TEST(SplitKeyMethods, TableAndNullObjects) {
  // The calls below go through gq_methods, so the framework is started first.
  ASSERT_EQ(initialize_gq_framework(), 0);
  ASSERT_EQ(initialize_gq_framework(), 0);  // a second start changes nothing

  EXPECT_EQ(gq_methods.pfn_rversion(nullptr, nullptr), 304);
  EXPECT_EQ(gq_methods.pfn_rget_alpha_rand_list(nullptr, nullptr, nullptr, nullptr, nullptr), 306);
  EXPECT_EQ(gq_methods.pfn_rset_beta(nullptr, nullptr, 0, nullptr, 0, 0, nullptr, nullptr), 308);
  EXPECT_EQ(gq_methods.pfn_rver_n(nullptr, nullptr, 0), 309);
  EXPECT_EQ(gq_methods.pfn_rget_E_SKh(nullptr, nullptr, nullptr, nullptr, nullptr), 310);
  EXPECT_EQ(gq_methods.pfn_rver_e(nullptr, nullptr, 0, nullptr, 0), 311);
  EXPECT_EQ(gq_methods.pfn_rget_SK(nullptr, nullptr, nullptr), 312);
  // Both a null argument and a pointer to a null key count as nothing to free and give -1, while
  // freeing a real key gives 0.
  gq_split_key_t* none = nullptr;
  EXPECT_EQ(gq_methods.pfn_rfree(&none), -1);
  EXPECT_EQ(gq_methods.pfn_rfree(nullptr), -1);
  char* text = nullptr;
  EXPECT_EQ(gq_methods.pfn_ruuid_str(nullptr, &text, nullptr), -1);
  EXPECT_EQ(gq_methods.pfn_rid(nullptr, &text, nullptr), -1);
  bigint_t n = nullptr;
  EXPECT_EQ(gq_methods.pfn_rP(nullptr, &n), -1);
  EXPECT_EQ(gq_methods.pfn_raKK(nullptr, nullptr, &n), -1);

  Parsed p;
  parse(make_split_key_text(kUuid, "id-9"), &p);
  ASSERT_EQ(p.rc, 0);
  int32_t version = 0;
  EXPECT_EQ(gq_methods.pfn_rversion(p.key, &version), 0);
  EXPECT_EQ(version, 2);
  int32_t len = 0;
  ASSERT_EQ(gq_methods.pfn_rid(p.key, &text, &len), 0);
  EXPECT_STREQ(text, "id-9");
  EXPECT_EQ(len, 4);
  std::free(text);
  // The method sets the caller's pointer to null, so the destructor of Parsed does not free the
  // same key again.
  EXPECT_EQ(gq_methods.pfn_rfree(&p.key), 0);
  EXPECT_EQ(p.key, nullptr);
  EXPECT_STREQ(GetSDKPrivateVersionInfo(), "21.12.01");
}

// Against the keys the openssl command line made from the same settings file.
TEST(SaltedPrivateKey, ModesAndData) {
  const std::string data = core_setting_string("iv_string");
  // Modes 0 and 2 expect the same vector, which shows that mode 2 falls back to the private salt.
  // The last case adds data and must therefore give a different key from mode 0 alone.
  struct Case {
    int mode;
    bool with_data;
    std::string expected_hex;
  } cases[] = {
      {1, false, kat::vector("salted_key_mode1")},  // mode 1 takes the agent salt
      {0, false, kat::vector("salted_key_mode0")},  // every other mode the private salt
      {2, false, kat::vector("salted_key_mode0")},
      {0, true, kat::vector("secret_data_key")},    // the data follows the salt
  };
  for (const Case& c : cases) {
    unsigned char* key = nullptr;
    int32_t key_len = 0;
    ASSERT_EQ(get_salted_private_key(c.mode, c.with_data ? reinterpret_cast<const unsigned char*>(data.data()) : nullptr,
                                     c.with_data ? static_cast<int32_t>(data.size()) : 0, &key, &key_len, nullptr),
              0);
    // Stops the test before to_hex would read a buffer of unexpected length.
    ASSERT_EQ(key_len, 32);
    EXPECT_EQ(to_hex(key, key_len), c.expected_hex) << "mode " << c.mode << (c.with_data ? " with data" : "");
    std::free(key);
  }

  uint16_t detail = 0;
  int32_t len = 0;
  // Without a place for the key the call fails with 27, and the detail code tells the cause; the
  // calls above pass null for the detail, which is optional.
  EXPECT_EQ(get_salted_private_key(0, nullptr, 0, nullptr, &len, &detail), 27);
  EXPECT_EQ(detail, 35);
}

}  // namespace
