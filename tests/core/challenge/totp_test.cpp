// Time-based codes: the RFC 6238 vectors through compute_totp with the configured offset rules,
// the configuration's rules in both key forms, the offline unlock with the password, a device
// authenticator and the pattern (attempts, the wipe after the last failed attempt), the
// logged-in refusals, the re-encryption after a change of the login secret, and a context the
// host destroys while a call is still using it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/challenge/totp.h"
#include "core/context/totp_context.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "base/crypto/protected_text.h"
#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_settings.h"
#include "support/fake_host.h"
#include "support/test_context.h"

namespace {

using Call = FakeHost::ChallengeCall;

// ---- RFC 6238, Appendix B -------------------------------------------------------------------------

const char kSeed1[] = "MTIzNDU2Nzg5MDEyMzQ1Njc4OTA=";                                  // "1234567890" x 2
// The RFC's test seeds are as long as the digest's output, 32 bytes for SHA-256 and 64 for
// SHA-512, so one seed cannot serve the three columns of kRfcVectors.
const char kSeed256[] = "MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTI=";                // 32 bytes
const char kSeed512[] =
    "MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTIzNA==";  // 64 bytes

// One row holds a time with its eight-digit code for each digest. The test picks the column
// through a pointer to member, so renaming a code field means changing the modes table too.
struct RfcVector {
  int64_t time;
  const char* sha1;
  const char* sha256;
  const char* sha512;
};

// The codes are text because a leading zero counts, as in 07081804. The times 1111111109 and
// 1111111111 lie on either side of a step change at 1111111110 (30 x 37037037), and the last time
// does not fit in 32 bits.
const RfcVector kRfcVectors[] = {
    {59, "94287082", "46119246", "90693936"},
    {1111111109, "07081804", "68084774", "25091201"},
    {1111111111, "14050471", "67062674", "99943326"},
    {1234567890, "89005924", "91819424", "93441116"},
    {2000000000, "69279037", "90698825", "38618901"},
    {20000000000LL, "65353130", "77737706", "47863826"},
};

// The RFC's dynamic truncation reads the offset from the last digest byte with mask 15.
std::string config_json(const char* digest, const char* seed, int index, int digits = 8, int64_t start = 1,
                        int step = 30) {
  // Digest and seed are pasted in without JSON escaping, so callers must pass text free of quotes
  // and backslashes. The long key names are used here; the short ones are covered by kConfigCases.
  return std::string(R"({"seed": ")") + seed + R"(", "timeStepSize": )" + std::to_string(step) +
         R"(, "totpOutputLength": )" + std::to_string(digits) + R"(, "startOffsetTime": )" + std::to_string(start) +
         R"(, "hmacDigestName": ")" + digest + R"(", "hmacIndexVal": )" + std::to_string(index) +
         R"(, "hashLengthForOffset": 15})";
}

TEST(TotpCode, Rfc6238VectorsWithTheConfiguredOffset) {
  struct Mode {
    const char* digest;
    const char* seed;
    int index;
    // Pointer to the RfcVector column that holds this digest's codes.
    const char* RfcVector::*code;
  };
  // Each index is the last byte of its digest: 20 - 1 = 19, 32 - 1 = 31 and 64 - 1 = 63. The
  // lower-case "sha-256" also checks that the digest name is accepted in either case.
  const Mode modes[] = {{"SHA-1", kSeed1, 19, &RfcVector::sha1},
                        {"sha-256", kSeed256, 31, &RfcVector::sha256},
                        {"SHA-512", kSeed512, 63, &RfcVector::sha512}};
  // The start time must be above 0: the RFC's T0 = 0 is a start of 1 with every time one later.
  for (const Mode& m : modes) {
    totp_config_t config;
    ASSERT_EQ(parse_totp_config(config_json(m.digest, m.seed, m.index).c_str(), &config), 0) << m.digest;
    for (const RfcVector& v : kRfcVectors) {
      SCOPED_TRACE(std::string(m.digest) + " at " + std::to_string(v.time));
      std::string code;
      int left = 0;
      // With a start of 1, the time v.time + 1 leaves v.time seconds elapsed. For 59 the call gets
      // 60, which is step 59 / 30 = 1, with 30 - 59 % 30 = 1 second left.
      ASSERT_EQ(compute_totp(config, v.time + 1, &code, &left), 0);
      EXPECT_EQ(code, v.*(m.code));
      EXPECT_EQ(left, 30 - static_cast<int>(v.time % 30));
    }
  }
}

TEST(TotpCode, OffsetFromAnotherByteAndShorterCodes) {
  // Index 0 with mask 15 reads the offset from the first byte: another code than the RFC's.
  totp_config_t rfc, first;
  ASSERT_EQ(parse_totp_config(config_json("SHA-1", kSeed1, 19).c_str(), &rfc), 0);
  ASSERT_EQ(parse_totp_config(config_json("SHA-1", kSeed1, 0).c_str(), &first), 0);
  std::string a, b;
  // Both codes are taken at the same second, so the offset byte is the one difference between
  // them. The null last argument shows that a caller may leave out the seconds.
  ASSERT_EQ(compute_totp(rfc, 60, &a, nullptr), 0);
  ASSERT_EQ(compute_totp(first, 60, &b, nullptr), 0);
  EXPECT_NE(a, b);
  // Six digits are the last six of the eight (the value modulo 10^6), with leading zeros.
  totp_config_t six;
  ASSERT_EQ(parse_totp_config(config_json("SHA-1", kSeed1, 19, 6).c_str(), &six), 0);
  std::string code;
  // This time is useful because its code 07081804 still begins with a zero once cut to six digits.
  // A number printed without padding would give 81804 and fail the comparison.
  ASSERT_EQ(compute_totp(six, 1111111109 + 1, &code, nullptr), 0);
  EXPECT_EQ(code, "081804");
}

TEST(TotpCode, SecondsLeftAtTheEdgesOfAStep) {
  totp_config_t config;
  // Steps are counted from the start time, not from the epoch: 1000 is no multiple of 30, and
  // steps aligned to the epoch would leave 30 - 1000 % 30 = 20 seconds at that moment instead of
  // 30.
  ASSERT_EQ(parse_totp_config(config_json("SHA-1", kSeed1, 19, 6, 1000, 30).c_str(), &config), 0);
  int left = 0;
  std::string code;
  ASSERT_EQ(compute_totp(config, 1000, &code, &left), 0);
  EXPECT_EQ(left, 30);  // first second of a step
  ASSERT_EQ(compute_totp(config, 1029, &code, &left), 0);
  EXPECT_EQ(left, 1);  // its last second
  ASSERT_EQ(compute_totp(config, 1030, &code, &left), 0);
  EXPECT_EQ(left, 30);
}

// ---- the configuration's rules ----------------------------------------------------------------------

struct ConfigCase {
  const char* name;
  const char* json;
  // Bare result of parse_totp_config, without the API number that word() adds for the public
  // calls: 0 when accepted, 397 when refused.
  int expected;
};

// A refused JSON row departs from an accepted configuration in a single value, so a failure points
// at one rule. The mask rows follow from truncation reading four bytes at the offset: mask 15 ends
// at 15 + 4 = 19 of SHA-1's 20 bytes, 31 + 4 = 35 runs past them, and 28 + 4 = 32 just fits
// SHA-256. Keep this when adding rows.
const ConfigCase kConfigCases[] = {
    {"long keys", R"({"seed":"MTIz","timeStepSize":30,"totpOutputLength":6,"startOffsetTime":1,"hmacDigestName":"SHA-1","hmacIndexVal":19,"hashLengthForOffset":15})", 0},
    {"short keys", R"({"s":"MTIz","tss":30,"tol":6,"sot":1.9,"h":"sha-1","hmi":19,"hlo":15,"mts":5})", 0},
    {"time step 16 accepted", R"({"s":"MTIz","tss":16,"tol":8,"sot":1,"h":"SHA-1","hmi":19,"hlo":15})", 0},
    {"time step 15 refused", R"({"s":"MTIz","tss":15,"tol":6,"sot":1,"h":"SHA-1","hmi":19,"hlo":15})", 397},
    {"five digits refused", R"({"s":"MTIz","tss":30,"tol":5,"sot":1,"h":"SHA-1","hmi":19,"hlo":15})", 397},
    {"nine digits refused", R"({"s":"MTIz","tss":30,"tol":9,"sot":1,"h":"SHA-1","hmi":19,"hlo":15})", 397},
    {"start below one second", R"({"s":"MTIz","tss":30,"tol":6,"sot":0.5,"h":"SHA-1","hmi":19,"hlo":15})", 397},
    {"digest outside the three", R"({"s":"MTIz","tss":30,"tol":6,"sot":1,"h":"MD5","hmi":19,"hlo":15})", 397},
    {"no seed", R"({"tss":30,"tol":6,"sot":1,"h":"SHA-1","hmi":19,"hlo":15})", 397},
    {"seed not Base64", R"({"s":"***","tss":30,"tol":6,"sot":1,"h":"SHA-1","hmi":19,"hlo":15})", 397},
    {"negative index", R"({"s":"MTIz","tss":30,"tol":6,"sot":1,"h":"SHA-1","hmi":-1,"hlo":15})", 397},
    {"index beyond the digest", R"({"s":"MTIz","tss":30,"tol":6,"sot":1,"h":"SHA-1","hmi":20,"hlo":15})", 397},
    {"mask reaching past the digest", R"({"s":"MTIz","tss":30,"tol":6,"sot":1,"h":"SHA-1","hmi":19,"hlo":31})", 397},
    {"mask 28 within SHA-256", R"({"s":"MTIz","tss":30,"tol":6,"sot":1,"h":"SHA-256","hmi":31,"hlo":28})", 0},
    {"mask zero refused", R"({"s":"MTIz","tss":30,"tol":6,"sot":1,"h":"SHA-1","hmi":19,"hlo":0})", 397},
    {"modification time zero", R"({"s":"MTIz","tss":30,"tol":6,"sot":1,"h":"SHA-1","hmi":19,"hlo":15,"mts":0})", 397},
    {"time step as text", R"({"s":"MTIz","tss":"30","tol":6,"sot":1,"h":"SHA-1","hmi":19,"hlo":15})", 397},
    {"not JSON", "seed=MTIz", 397},
};

TEST(TotpConfig, RulesInBothKeyForms) {
  for (const ConfigCase& c : kConfigCases) {
    // A new object for each row, so that values parsed from an accepted row cannot hide a field
    // the next row fails to set.
    totp_config_t config;
    EXPECT_EQ(parse_totp_config(c.json, &config), c.expected) << c.name;
  }
}

TEST(TotpConfig, LongKeyWinsAndDefaultsApply) {
  totp_config_t config;
  // The short forms given here, seed "***", step 15 and length 5, are each refused in
  // kConfigCases. A result of 0 therefore already shows that they were passed over in favour of
  // the long keys.
  ASSERT_EQ(parse_totp_config(
                R"({"seed":"MTIzNA==","s":"***","timeStepSize":60,"tss":15,"totpOutputLength":7,"tol":5,
                    "startOffsetTime":10.7,"hmacDigestName":"SHA-512","hmacIndexVal":63,"hashLengthForOffset":15,
                    "pwdAttemptCounter":0})",
                &config),
            0);
  EXPECT_EQ(config.seed, "MTIzNA==");
  EXPECT_EQ(config.time_step, 60);
  EXPECT_EQ(config.digits, 7);
  // The fraction is cut off, not rounded: 10.7 becomes 10. This is also why 0.5 is refused as a
  // start time in the table above, being below one second.
  EXPECT_EQ(config.start_time, 10);
  EXPECT_EQ(config.attempts, 3);  // 0 or less means the default
  // -1 marks a configuration that carried no modification time; a given time of 0 is refused, so
  // the two cannot be confused.
  EXPECT_EQ(config.modified_time, -1);
  // The stored form: short keys in their order, the times as doubles, no attempts.
  EXPECT_EQ(totp_stored_form(config),
            R"({ "s": "MTIzNA==", "h": "SHA-512", "tss": 60, "tol": 7, "hmi": 63, "sot": 10.0, "hlo": 15 })");
  totp_config_t again;
  // The stored form must be readable by the same parser, with its short keys and with the start
  // time written as 10.0, because the offline tests seal text of this form and expect codes from
  // it.
  ASSERT_EQ(parse_totp_config(totp_stored_form(config).c_str(), &again), 0);
  EXPECT_EQ(again.start_time, 10);
  EXPECT_EQ(again.offset_index, 63);
}

// ---- offline unlock ------------------------------------------------------------------------------------

std::string protect(const std::string& text) {
  char* out = nullptr;
  // EXPECT is needed here, since the ASSERT macros return without a value and do not compile in a
  // function that returns a string. A failed call is recorded and the helper carries on with an
  // empty string if no text came back.
  EXPECT_EQ(intern_encrypt_secret_data(text.c_str(), &out), 0);
  std::string s = out ? out : "";
  std::free(out);
  return s;
}

// Builds what the host would hold as a totpConfig record: the configuration text encrypted under
// the login secret, with the core's own cipher specification and IV. The secret must match the one
// later typed or taken from the session, or the unlock fails.
std::string seal(const std::string& secret, const std::string& text) {
  const std::string iv = core_iv_string();
  unsigned char* out = nullptr;
  int32_t out_len = 0;
  uint16_t op = 0;
  EXPECT_EQ(core_encrypt_digest(CORE_TOTP_CIPHER_SPEC, reinterpret_cast<const unsigned char*>(secret.data()),
                                static_cast<int32_t>(secret.size()), reinterpret_cast<const unsigned char*>(iv.data()),
                                static_cast<int32_t>(iv.size()), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int32_t>(text.size()), &op, &out, &out_len, 1, 1),
            0);
  // Copied by length and not as a C string, so the result does not depend on a terminating zero or
  // on the bytes being free of zeros. The buffer belongs to this helper and is freed once copied.
  std::string s(reinterpret_cast<char*>(out), static_cast<size_t>(out_len));
  std::free(out);
  return s;
}

const char kUser[] = "alice";
// The id that record() files under. The name the host passes, kUser, leads to it through the LID
// record, so a test that omits that record has no registration for the user.
const char kPuid[] = "puid-1";
// A long time step: a code computed here and one computed by the core fall into one step.
const char kStored[] = R"({ "s": "MTIzNDU2Nzg5MDEyMzQ1Njc4OTA=", "h": "SHA-1", "tss": 86400, "tol": 6, "hmi": 19, "sot": 1.0, "hlo": 15 })";

// Computes the code independently of the unlock, straight from kStored and the current clock, so
// that tests can compare it with what the host was handed.
std::string expected_code() {
  totp_config_t config;
  EXPECT_EQ(parse_totp_config(kStored, &config), 0);
  std::string code;
  EXPECT_EQ(compute_totp(config, static_cast<int64_t>(std::time(nullptr)), &code, nullptr), 0);
  return code;
}

// Leave the authenticator out for records kept once per user, such as attempts_left; pass it for
// totpConfig, which is filed separately for the password and the device.
std::string record(const char* tag, const char* authenticator = nullptr) {
  return FakeHost::name_of(kTestAppUuid, kPuid, tag, authenticator);
}

// A fake host and a code context wired together. The context holds a pointer to the host member,
// so an Offline must not be copied or moved; the destructor releases the context while the host is
// still alive.
struct Offline {
  FakeHost host;
  totp_ctx_t* totp = nullptr;

  // A user registered with the authenticator (1 to 4, or 9) whose secret seals the configuration.
  Offline(int kind, const std::string& secret, const char* auth_type = "ZAVRID_MANUAL_LDA") {
    host.enable_challenge_entries();
    host.enable_lda_entries();
    host.put(FakeHost::name_of(kTestAppUuid, kUser, "LID"), protect(kPuid));
    const char* name = get_authenticator_name_from_enum(kind);
    // Kind 9 files its configuration under DeviceLDA and every other kind under Password, the
    // pattern included. The AUTHENTICATEDWITH record below must agree with this choice, and unlike
    // its neighbours it is stored unprotected.
    host.put(record("totpConfig", kind == 9 ? "DeviceLDA" : "Password"), seal(secret, kStored));
    host.put(record("AUTHENTICATEDWITH"), kind == 9 ? "DeviceLDA" : "Password");
    host.put(record("CONFIGUREDAUTH"), protect("{\"auths\": [" + std::to_string(kind) + "]}"));
    host.put(record("USER_ACTIVATED_AUTH_TYPE"), protect(auth_type));
    // The current count starts at 3, equal to the default count stored next to it. The tests rely
    // on this: two wrong entries leave 1, and the third wipes the registration.
    host.put(record("attempts_left"), protect("3"));
    host.put(record("default_attempts_left"), protect("3"));
    host.set_lda_capabilities({name, "Password"});
    // Zeroed memory leaves the fields not set below at null or 0. The context owns its copy of the
    // application id, while app_ctx merely points at the host.
    totp = static_cast<totp_ctx_t*>(std::calloc(1, sizeof(totp_ctx_t)));
    totp->app_uuid = core_strdup(kTestAppUuid);
    totp->app_ctx = &host;
    totp->callbacks = host.table();
    totp->state = 1;
  }
  // Must cope with a null totp, because a test whose context was already destroyed by the host
  // clears the pointer before this runs.
  ~Offline() { DestroyTOTPContext(&totp); }

  std::vector<Call> calls(const std::string& entry) const { return host.challenge_calls(entry); }
  // Reads the count from the host's storage, not from the context, so it shows what would survive
  // a restart. It gives -1 when the record is missing or cannot be decrypted, which keeps a wiped
  // record apart from a count of 0.
  int attempts() const {
    char* plain = nullptr;
    const std::string stored = host.value(record("attempts_left"));
    if (stored.empty() || intern_decrypt_secret_data(stored.c_str(), &plain, nullptr) != 0) return -1;
    const int n = std::atoi(plain);
    core_free_secret(&plain);
    return n;
  }
};

// The public calls return an error word: bit 28 set, the API number from bit 21 and the error
// below it. In these tests 64 is GenerateTOTP, 65 SetTOTPPassword, 66 FetchRegisteredTOTPUsers, 67
// the biometric status and 68 the pattern status. For example, word(65, 401) is 268435456 +
// 136314880 + 401 = 404750737. A success is a plain 0, not a word.
int word(int api, int error) { return (1 << 28) | (api << 21) | error; }

TEST(TotpOffline, WrongPasswordsCostAttemptsAndTheLastWipesTheRegistration) {
  Offline o(CORE_LDA_PASSWORD, "Pw-alice-4711");
  o.host.put(FakeHost::name_of(kTestAppUuid, "TOTP_USER-LIST"), protect(R"({"USERS": ["alice"]})"));
  // The password is the right one, so the refusal comes from the missing GenerateTOTP call and not
  // from a comparison. No attempt is spent: the first prompt still shows 3.
  EXPECT_EQ(SetTOTPPassword(nullptr, o.totp, "Pw-alice-4711"), word(65, 400));  // nothing asked yet
  ASSERT_EQ(GenerateTOTP(nullptr, o.totp, kUser), 0);
  ASSERT_EQ(o.calls("totp_password").size(), 1u);
  EXPECT_EQ(o.calls("totp_password")[0].attempts_left, 3);
  EXPECT_EQ(o.calls("totp_password")[0].op_mode, 0);

  EXPECT_EQ(SetTOTPPassword(nullptr, o.totp, "wrong-1"), word(65, 401));
  EXPECT_EQ(SetTOTPPassword(nullptr, o.totp, "wrong-2"), word(65, 401));
  // A wrong password is reported twice: as the return value, and in a new prompt that carries the
  // same error word with the reduced count. Three prompts are the first one plus one for each of
  // the two failures.
  std::vector<Call> prompts = o.calls("totp_password");
  ASSERT_EQ(prompts.size(), 3u);
  EXPECT_EQ(prompts[1].attempts_left, 2);
  EXPECT_EQ(prompts[1].error, word(65, 401));
  EXPECT_EQ(prompts[2].attempts_left, 1);
  EXPECT_TRUE(o.calls("totp_generated").empty());

  // The return value still says wrong password (401), while the totp_generated callback reports
  // the wipe (413) without a code. A host that looks at the return value alone would miss that the
  // registration is gone.
  EXPECT_EQ(SetTOTPPassword(nullptr, o.totp, "wrong-3"), word(65, 401));
  EXPECT_EQ(o.calls("totp_password").size(), 3u);  // no fourth prompt
  ASSERT_EQ(o.calls("totp_generated").size(), 1u);
  const Call wiped = o.calls("totp_generated")[0];
  EXPECT_FALSE(wiped.has_text);
  EXPECT_EQ(wiped.error, word(65, 413));
  for (const char* tag : {"attempts_left", "default_attempts_left", "AUTHENTICATEDWITH"}) EXPECT_FALSE(o.host.has(record(tag)));
  EXPECT_FALSE(o.host.has(record("totpConfig", "Password")));
  char** users = nullptr;
  // An empty list is a success with a null pointer, not an error, so callers must test the pointer
  // before walking it.
  EXPECT_EQ(FetchRegisteredTOTPUsers(nullptr, o.totp, &users), 0);
  EXPECT_EQ(users, nullptr);
  // Nothing left to unlock: the user must log in to register again.
  EXPECT_EQ(GenerateTOTP(nullptr, o.totp, kUser), word(64, 406));
}

TEST(TotpOffline, ASuccessAfterAFailureRestoresTheAttempts) {
  Offline o(CORE_LDA_PASSWORD, "Pw-alice-4711");
  ASSERT_EQ(GenerateTOTP(nullptr, o.totp, kUser), 0);
  EXPECT_EQ(SetTOTPPassword(nullptr, o.totp, "wrong"), word(65, 401));
  EXPECT_EQ(o.attempts(), 2);
  ASSERT_EQ(SetTOTPPassword(nullptr, o.totp, "Pw-alice-4711"), 0);
  ASSERT_EQ(o.calls("totp_generated").size(), 1u);
  const Call generated = o.calls("totp_generated")[0];
  EXPECT_EQ(generated.error, 0);
  EXPECT_EQ(generated.text, expected_code());
  // In a totp_generated call this field carries the seconds left in the step, not attempts. With a
  // step of 86400 it lies between 1 and 86400.
  EXPECT_GT(generated.attempts_left, 0);
  EXPECT_LE(generated.attempts_left, 86400);
  EXPECT_EQ(o.attempts(), 3);
  EXPECT_EQ(SetTOTPPassword(nullptr, o.totp, "Pw-alice-4711"), word(65, 400));  // nothing pending any more
  // The unlocked configuration stays with the context: the next code needs no prompt.
  ASSERT_EQ(GenerateTOTP(nullptr, o.totp, kUser), 0);
  // Still the two prompts from before the unlock, the first and the one after the wrong password,
  // although a second code has been delivered.
  EXPECT_EQ(o.calls("totp_password").size(), 2u);
  EXPECT_EQ(o.calls("totp_generated").size(), 2u);
  // Another user drops it.
  EXPECT_EQ(GenerateTOTP(nullptr, o.totp, "bob"), word(64, 406));
}

TEST(TotpOffline, DeviceAuthenticatorUnlocksWithItsTokenAndHostErrorsPassThrough) {
  Offline o(CORE_LDA_DEVICE, "device-token-0123456789abcdefghij", "ZAVRID_PASSWORDLESS");
  o.host.set_lda_capabilities({"FingerPrint", "Password"});
  // The token stored here must equal the secret given to the constructor, since the configuration
  // was sealed under it. The user types nothing; a good status from the device lets the core use
  // this token.
  o.host.put(record("DeviceLDA"), protect("device-token-0123456789abcdefghij"), 2);
  ASSERT_EQ(GenerateTOTP(nullptr, o.totp, kUser), 0);
  ASSERT_EQ(o.calls("totp_lda_auth").size(), 1u);
  EXPECT_EQ(o.calls("totp_lda_auth")[0].lda_type, CORE_LDA_DEVICE);
  EXPECT_EQ(SetTOTPPassword(nullptr, o.totp, "pw"), word(65, 400));  // an authenticator was asked for
  // A cancel is the host's to show: no code, and the prompt stays open.
  EXPECT_EQ(SetTOTPBioLocalAuthStatus(nullptr, o.totp, 89), 0);
  ASSERT_EQ(o.calls("totp_generated").size(), 1u);
  EXPECT_EQ(o.calls("totp_generated")[0].error, 89);
  EXPECT_FALSE(o.calls("totp_generated")[0].has_text);
  // Rejected: an attempt less and the prompt again.
  EXPECT_EQ(SetTOTPBioLocalAuthStatus(nullptr, o.totp, 1), word(67, 402));
  ASSERT_EQ(o.calls("totp_lda_auth").size(), 2u);
  EXPECT_EQ(o.calls("totp_lda_auth")[1].error, word(67, 402));
  // The rejection accounts for the whole drop from 3 to 2, so the cancel before it cost no
  // attempt.
  EXPECT_EQ(o.attempts(), 2);
  ASSERT_EQ(SetTOTPBioLocalAuthStatus(nullptr, o.totp, 0), 0);
  ASSERT_EQ(o.calls("totp_generated").size(), 2u);
  EXPECT_EQ(o.calls("totp_generated")[1].text, expected_code());
}

TEST(TotpOffline, PatternUnlocksWithThePatternAndADeviceWithoutItRefuses) {
  Offline o(CORE_LDA_PATTERN, "2589");
  ASSERT_EQ(GenerateTOTP(nullptr, o.totp, kUser), 0);
  ASSERT_EQ(o.calls("totp_lda_auth").size(), 1u);
  EXPECT_EQ(o.calls("totp_lda_auth")[0].lda_type, CORE_LDA_PATTERN);
  EXPECT_EQ(SetTOTPPatternAuthStatus(nullptr, o.totp, 0, "1111"), word(68, 401));
  // A failed status needs no pattern and gives 403, where a wrong pattern under a good status
  // gives 401. Both cost an attempt, hence 3 - 2 = 1 below.
  EXPECT_EQ(SetTOTPPatternAuthStatus(nullptr, o.totp, 1, nullptr), word(68, 403));
  EXPECT_EQ(o.attempts(), 1);
  ASSERT_EQ(SetTOTPPatternAuthStatus(nullptr, o.totp, 0, "2589"), 0);
  EXPECT_EQ(o.calls("totp_generated").back().text, expected_code());

  Offline lacking(CORE_LDA_PATTERN, "2589");
  lacking.host.set_lda_capabilities({"Password"});
  // The missing capability is found before the host is asked for anything, so the user sees no
  // prompt that the device could not serve.
  EXPECT_EQ(GenerateTOTP(nullptr, lacking.totp, kUser), word(64, 392));
  EXPECT_TRUE(lacking.calls("totp_lda_auth").empty());
}

TEST(TotpOffline, ArgumentAndContextChecks) {
  EXPECT_EQ(GenerateTOTP(nullptr, nullptr, kUser), word(64, 394));
  EXPECT_EQ(SetTOTPPassword(nullptr, nullptr, "x"), word(65, 394));
  // Both the context and the output pointer are null here, and the answer 394 shows that the
  // context is checked first; 395 below is for the output pointer alone.
  EXPECT_EQ(FetchRegisteredTOTPUsers(nullptr, nullptr, nullptr), word(66, 394));
  Offline o(CORE_LDA_PASSWORD, "pw");
  EXPECT_EQ(GenerateTOTP(nullptr, o.totp, nullptr), word(64, 395));
  EXPECT_EQ(FetchRegisteredTOTPUsers(nullptr, o.totp, nullptr), word(66, 395));
  // A user logged in last with the identity-verification biometric has no code secret here.
  o.host.put(record("AUTHENTICATEDWITH"), "IDVServerBiometric");
  EXPECT_EQ(GenerateTOTP(nullptr, o.totp, kUser), word(64, 497));
  std::free(o.totp->app_uuid);
  // Cleared after the free so that the destructor does not release it again. The biometric record
  // put above is still in place, so getting 396 and not 497 shows that the application id is
  // checked earlier.
  o.totp->app_uuid = nullptr;
  EXPECT_EQ(GenerateTOTP(nullptr, o.totp, kUser), word(64, 396));
}

TEST(TotpOffline, TheHostMayDestroyTheContextInsideACallback) {
  Offline o(CORE_LDA_PASSWORD, "Pw-alice-4711");
  totp_ctx_t* holder = o.totp;
  // The hook runs in the middle of SetTOTPPassword and captures holder by reference, so the test
  // can see it set to null. The call must still finish with 0, which requires the context's memory
  // to outlive the destroy until the call is done with it.
  o.host.set_challenge_hook([&holder](const Call& c) {
    if (c.entry == "totp_generated") DestroyTOTPContext(&holder);  // as a session time-out would
  });
  ASSERT_EQ(GenerateTOTP(nullptr, o.totp, kUser), 0);
  ASSERT_EQ(SetTOTPPassword(nullptr, o.totp, "Pw-alice-4711"), 0);
  EXPECT_EQ(holder, nullptr);
  o.totp = nullptr;  // released when the call returned
  EXPECT_EQ(o.calls("totp_generated").size(), 1u);
}

// ---- while logged in ----------------------------------------------------------------------------------

TEST(TotpLoggedIn, RefusalsByStateAndUser) {
  FakeHost host;
  host.enable_lda_entries();
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_SECONDARY);
  totp_ctx_t* totp = static_cast<totp_ctx_t*>(std::calloc(1, sizeof(totp_ctx_t)));
  totp->app_uuid = core_strdup(kTestAppUuid);
  totp->app_ctx = &host;
  totp->callbacks = host.table();
  totp->state = 1;
  host.put(FakeHost::name_of(kTestAppUuid, kUser, "LID"), protect(kPuid));
  // The user id and the login id lead to the same stored id, so either name reaches the one sealed
  // configuration.
  host.put(FakeHost::name_of(kTestAppUuid, "alice.smith", "LID"), protect(kPuid));
  host.put(record("totpConfig", "Password"), seal("Pw-alice-4711", kStored));
  {
    core_ctx_lock_t guard(ctx.get());
    ctx->is_totp_enabled = 1;
    ctx->chlng_auth_type = CORE_CHLNG_AUTH_MANUAL_ONLY;
    ctx->authenticated_with_type = CORE_LDA_PASSWORD;
    // The session's protected login secret. It must be the password the record was sealed with,
    // because the last two cases unlock with it and not with a prompt.
    ctx->encrypted_pass_response = core_strdup(protect("Pw-alice-4711").c_str());
    // Two zeroed slots: the single login id and a null entry after it.
    ctx->engine->login_ids = static_cast<char**>(std::calloc(2, sizeof(char*)));
    ctx->engine->login_ids[0] = core_strdup("alice.smith");
  }
  struct Case {
    const char* name;
    int state, enabled, registration;
    const char* user;
    int expected;
  };
  // The refusals come before the successes, so none of them runs with a configuration that an
  // earlier case unlocked. The last row must stay a success, since the check after the loop reads
  // the last callback for the code. The names also differ in strictness: the user id matches in
  // any case, the login id only exactly.
  const Case cases[] = {
      {"not logged in", CORE_CTX_STATE_PRIMARY, 1, 0, kUser, 409},
      {"codes disabled", CORE_CTX_STATE_SECONDARY, 0, 0, kUser, 415},
      {"time mismatch", CORE_CTX_STATE_SECONDARY, 1, 3, kUser, 431},
      {"registration failed", CORE_CTX_STATE_SECONDARY, 1, 2, kUser, 430},
      {"registration running", CORE_CTX_STATE_SECONDARY, 1, 1, kUser, 425},
      {"another user", CORE_CTX_STATE_SECONDARY, 1, 0, "bob", 408},
      {"login id in another case", CORE_CTX_STATE_SECONDARY, 1, 0, "ALICE.SMITH", 408},
      {"user id in another case", CORE_CTX_STATE_SECONDARY, 1, 0, "ALICE", 0},
      {"login id", CORE_CTX_STATE_SECONDARY, 1, 0, "alice.smith", 0},
  };
  for (const Case& c : cases) {
    {
      // The lock covers just the writes and is released at the end of this block, before
      // GenerateTOTP works on the same context.
      core_ctx_lock_t guard(ctx.get());
      ctx->core_state = c.state;
      ctx->is_totp_enabled = c.enabled;
      ctx->engine->totp_registration_state = c.registration;
    }
    EXPECT_EQ(GenerateTOTP(ctx.get(), totp, c.user), c.expected ? word(64, c.expected) : 0) << c.name;
  }
  // Logged in, the session's secret unlocks without a prompt.
  size_t prompts = 0;
  for (const Call& c : host.challenge_calls()) prompts += c.entry == "totp_password";
  EXPECT_EQ(prompts, 0u);
  EXPECT_EQ(host.challenge_calls().back().text, expected_code());
  DestroyTOTPContext(&totp);
}

// ---- re-encryption after a change of the login secret ----------------------------------------------------

TEST(TotpReseal, MovesToTheNewSecretOrClearsEverything) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_SECONDARY);
  {
    core_ctx_lock_t guard(ctx.get());
    ctx->is_totp_enabled = 1;
    ctx->chlng_auth_type = CORE_CHLNG_AUTH_PASSWORDLESS;
    ctx->authenticated_with_type = CORE_LDA_DEVICE;
  }
  host.put(record("totpConfig", "Password"), seal("old-password", kStored));
  // Takes the previous authenticator, the secret that opens its record, and the new secret. The
  // new record's place follows the session, which is logged in with the device, so it lands under
  // DeviceLDA.
  ASSERT_EQ(intern_udpate_totp_config_to_local_storage_ex(ctx.get(), CORE_LDA_PASSWORD, "old-password", "token-1"), 0);
  // Found under the device authenticator, opened by the token; the password's record stays.
  const std::string moved = host.value(record("totpConfig", "DeviceLDA"));
  ASSERT_FALSE(moved.empty());
  EXPECT_TRUE(host.has(record("totpConfig", "Password")));
  totp_ctx_t* totp = static_cast<totp_ctx_t*>(std::calloc(1, sizeof(totp_ctx_t)));
  totp->app_uuid = core_strdup(kTestAppUuid);
  totp->app_ctx = &host;
  host.enable_lda_entries();
  totp->callbacks = host.table();
  totp->state = 1;
  host.put(FakeHost::name_of(kTestAppUuid, kUser, "LID"), protect(kPuid));
  {
    core_ctx_lock_t guard(ctx.get());
    // The session now holds the new token. The password's record is still sealed under the old
    // password, so a correct code below can come only from the record that was moved.
    ctx->encrypted_pass_response = core_strdup(protect("token-1").c_str());
  }
  ASSERT_EQ(GenerateTOTP(ctx.get(), totp, kUser), 0);
  EXPECT_EQ(host.challenge_calls().back().text, expected_code());
  DestroyTOTPContext(&totp);

  // A previous secret that does not open it: nothing unreadable is left behind.
  host.put(record("attempts_left"), protect("3"));
  // The secret does not open the device's record, so the configuration cannot be carried over.
  // Both totpConfig records go, including the password's that survived the first move, and the
  // attempt count with them; the user then has to register again.
  EXPECT_NE(intern_udpate_totp_config_to_local_storage_ex(ctx.get(), CORE_LDA_DEVICE, "not-the-token", "new"), 0);
  EXPECT_FALSE(host.has(record("totpConfig", "DeviceLDA")));
  EXPECT_FALSE(host.has(record("totpConfig", "Password")));
  EXPECT_FALSE(host.has(record("attempts_left")));
  // Nothing stored: nothing to do.
  EXPECT_EQ(intern_udpate_totp_config_to_local_storage_ex(ctx.get(), CORE_LDA_DEVICE, "a", "b"), 0);
}

}  // namespace
