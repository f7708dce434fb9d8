// From a packed error word to the public short code. The rules are tried in a fixed order and the
// first that matches wins; the per-API rules come last, each with its own default.
#include "base/errors/core_error.h"

#include <initializer_list>

namespace {

// Turns a packed error word into its public short code. coreGetErrorInfo splits the word into
// Fields and tries the broad checks first: the network range, a few fixed numbers, then the
// gateway statuses. What is left goes to map_by_api, which finds the API's row in kApiRules and
// has apply_rules scan kErrorRules for the first matching row of that API's set. No state is kept
// and the tables are constant, so the result depends on the word alone, and a change in the order
// of checks or rows can change it.
struct Fields {
  uint32_t layer;
  uint32_t api;
  uint32_t op;
  uint32_t error;
};

bool in(uint32_t v, std::initializer_list<uint32_t> set) {
  for (uint32_t x : set)
    if (v == x) return true;
  return false;
}

// Both ends belong to the range, so a single number is matched by passing it as lo and hi.
bool between(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }

// Failures of the network runtime (500 to 651) that did not come from the gateway.
int map_network(const Fields& f) {
  const uint32_t e = f.error;
  // 512 also lies in the 501 to 549 range tested near the end, so it has to be picked out first or
  // it would give 55.
  if (e == 512) return 63;
  if (e == 556) return 56;
  if (e == 566) return 180;
  // The code for these three depends on the step that was running: 569 gives 6 in operation 24, 12
  // in operation 4 and 56 in any other.
  if (in(e, {569, 570, 619})) {
    if (f.op == 24) return 6;   // connecting through the proxy
    if (f.op == 4) return 12;   // connecting to the gateway
    return 56;
  }
  if (e == 571) return 57;
  if (e == 572) return 209;
  if (e == 611) return 62;
  if (e == 613) return 64;
  if (between(e, 620, 627)) return 53;
  if (between(e, 628, 633)) return 54;
  // 500, 550 to 555, 634 to 636 and 651 are in neither range and in no test above, so they end as
  // 58.
  if (between(e, 501, 549) || between(e, 637, 650)) return 55;
  return 58;
}

// Statuses the gateway returned (layer 3).
int map_server(const Fields& f) {
  const uint32_t e = f.error;
  // The tests placed before the API checks win whatever API failed: 451 gives 148 even for an API
  // in the TOTP range below, while 452, tested after that range, gives 115 there.
  if (e == 451) return 148;
  if (e == 1071) return 162;
  // During initialisation this status shares code 11 with core error 304 in kInitializeRules.
  if (e == 8004) return f.api == CORE_API_INITIALIZE ? 11 : 143;
  if (e == 8031) return 161;
  if (f.api == CORE_API_FORGOT_LOGIN_ID) return e == 4036 ? 177 : 0;
  // This branch returns for every error, so a 452 or 813 from this API gives 210 and does not
  // reach the tests further down.
  if (f.api == CORE_API_ADD_ALTERNATE_LOGIN_ID) {
    if (e == 4021) return 129;
    if (e == 4029) return 142;
    if (e == 4035) return 178;
    return 210;
  }
  // The test compares API numbers, so it covers whatever is numbered from the first name to the
  // last in api_numbers.h. An API given a number inside that span would get 115 here as well.
  if (between(f.api, CORE_API_VALIDATE_TOTP_SEED, CORE_API_SET_TOTP_PATTERN_AUTH_STATUS)) return 115;
  if (e == 452) return 149;
  if (e == 813) return 415;
  return 163;
}

// The per-API rules as data: each API names the rule set its failures go through and the short
// code when none of the set's rules matches. Several APIs share a set where their failures map
// alike; a rule may hand over to another set (the shared entry checks, the cipher checks, the
// SIM-binding and identity-verification families).
enum rule_set : uint8_t {
  // No row of kErrorRules belongs to this set, so an API that names it gets its fallback:
  // CORE_API_STREAM_END gives 21 for any error that reaches the per-API step.
  kNoRules,
  kInitializeRules,
  // Error 71 is tested before the hand-over to kBasicRules. An error that neither set names gives
  // the caller's own fallback, 26 for terminate and 24 for pause.
  kTerminatePauseRules,
  kResumeRules,
  // Errors 69 and 65 count only in operation 0, the entry checks. Error 65 gives 4 there, but in
  // operation 3 no row matches and the result is the fallback 32.
  kServiceByNameRules,
  kServiceByTargetRules,
  kAllServicesRules,
  kAccessStartRules,
  kAccessAllRules,
  kAccessStopRules,
  kBasicRules,  // invalid arguments, expired session, not initialised
  // Error 27 means bad arguments only in operations 0 and 31. From another operation it gives the
  // API's fallback, such as 35 for CORE_API_ENCRYPT_DATA_PACKET.
  kCryptoRules,
  // One row of its own, error 218 in operation 52, then everything else goes to kCryptoRules.
  // Error 87 therefore gives 16, and an unnamed error gives 37, the fallback of the HTTP call.
  kEncryptHttpRules,
  kDecryptHttpRules,
  kAddLoginIdRules,
  // Ends with a row that matches any error and gives 420, so the caller's fallback is not reached.
  // Rows added after that one would have no effect.
  kSimBindingRules,
  kStreamRules,
  kSessionIdRules,
  kAgentIdRules,
  kDeviceIdRules,
  // The row for operation 100 stands after the argument and context errors but before 304 and 77.
  // In that operation error 27 still gives 4, while 304 gives 59 instead of 65.
  kCheckChallengeRules,
  kUpdateChallengeRules,
  kGetConfigRules,
  kLogOffChallengesRules,
  kResetChallengeRules,
  // Error 27 gives 402 here, not the 4 it gives in many other sets.
  kForgotPasswordRules,
  kPostLoginRules,
  kDeviceListRules,
  kUpdateDeviceRules,
  kUpdateNotificationRules,
  // Error 61 gives 67 here and 1 in kDeviceListRules, so the two sets can't be merged although
  // their other rows agree.
  kNotificationHistoryRules,
  kHttpConnectionRules,
  // The hand-overs for operations 13 and 141 come first and take every error of those operations.
  // Error 373 gives 71 elsewhere, but in operation 13 it goes to kSimBindingRules and gives 420.
  kChallengeAnswerRules,
  kTotpRules,
  // Error 479 gives 167 here and 171 in kUpdatePatternRules.
  kUpdatePasswordRules,
  kDeviceAuthRules,
  kJwtRules,
  // Operation 62 and error 62 are different tests: error 62 gives 154 in any operation, while an
  // unnamed error in operation 62 gives 181. The last row matches any error and gives 2, so new
  // rows must go above it.
  kIdvRules,
  kUpdatePatternRules,
  kOtpValidateRules,
  // Holds many of the kIdvRules rows in another order. The rows for operations 58, 62 and 77 come
  // before error 27, so error 27 in operation 58 gives 181 here but 157 under kIdvRules.
  kAuthenticateAndSignRules,
};

// Can't collide with a real value, as operations stop at 255 and error numbers at 8191.
constexpr uint32_t kAny = 0xFFFFFFFFu;  // any operation, or any error
// Short codes are not negative, so -1 can't be mistaken for one.
constexpr int kFollow = -1;             // the rule hands over to the rules of `then`

// One row of kErrorRules. A row matches when both its operation and its error range fit; `then` is
// read only if the code is kFollow, and the other builders fill it with the row's own set.
struct error_rule_t {
  rule_set set;
  uint32_t op;        // the operation the rule needs, or kAny
  uint32_t error_lo;  // the errors it covers (kAny: every error)
  uint32_t error_hi;
  int code;           // the short code, or kFollow
  rule_set then;
};

constexpr error_rule_t on(rule_set set, uint32_t error, int code) { return {set, kAny, error, error, code, set}; }
constexpr error_rule_t on_range(rule_set set, uint32_t lo, uint32_t hi, int code) {
  return {set, kAny, lo, hi, code, set};
}
// Needs both to match: the same error in another operation falls through to later rows of the set.
constexpr error_rule_t on_op(rule_set set, uint32_t op, uint32_t error, int code) {
  return {set, op, error, error, code, set};
}
// Both error bounds are kAny, which rule_matches reads as a wildcard through error_lo.
constexpr error_rule_t any_error(rule_set set, uint32_t op, int code) { return {set, op, kAny, kAny, code, set}; }
// Covers every error of the operation, so later rows of the same set are not tried for that
// operation. With kAny as the operation it must be the set's last row.
constexpr error_rule_t follow(rule_set set, uint32_t op, rule_set then) { return {set, op, kAny, kAny, kFollow, then}; }

// Within a set the first matching rule wins, so the order of the rows matters.
constexpr error_rule_t kErrorRules[] = {
    on(kInitializeRules, 11, 61), on(kInitializeRules, 28, 74), on(kInitializeRules, 29, 7),
    on(kInitializeRules, 30, 8), on(kInitializeRules, 32, 9), on(kInitializeRules, 33, 10),
    on(kInitializeRules, 37, 10), on(kInitializeRules, 36, 4), on(kInitializeRules, 85, 16),
    on(kInitializeRules, 304, 11), on(kInitializeRules, 372, 103),

    on(kTerminatePauseRules, 71, 34), follow(kTerminatePauseRules, kAny, kBasicRules),

    on(kResumeRules, 27, 4), on(kResumeRules, 28, 74), on(kResumeRules, 29, 7), on(kResumeRules, 46, 3),
    on(kResumeRules, 183, 3), on(kResumeRules, 184, 3), on(kResumeRules, 55, 13), on(kResumeRules, 69, 17),
    on(kResumeRules, 70, 33), on(kResumeRules, 372, 103),

    on_op(kServiceByNameRules, 0, 69, 17), on(kServiceByNameRules, 49, 1), on_op(kServiceByNameRules, 0, 65, 4),
    on(kServiceByNameRules, 31, 5),

    on_op(kServiceByTargetRules, 0, 69, 17), on(kServiceByTargetRules, 49, 1),
    on_op(kServiceByTargetRules, 0, 65, 4), on_op(kServiceByTargetRules, 0, 66, 4),
    on_op(kServiceByTargetRules, 0, 67, 4), on(kServiceByTargetRules, 31, 5),

    on(kAllServicesRules, 31, 5), on(kAllServicesRules, 49, 1), on(kAllServicesRules, 65, 4),

    on_op(kAccessStartRules, 0, 69, 17), on(kAccessStartRules, 49, 1), on(kAccessStartRules, 31, 5),

    on(kAccessAllRules, 49, 1), on(kAccessAllRules, 31, 5),

    on_op(kAccessStopRules, 0, 69, 17), on_op(kAccessStopRules, 0, 72, 17), on(kAccessStopRules, 49, 1),
    on(kAccessStopRules, 31, 5),

    on(kBasicRules, 27, 4), on(kBasicRules, 31, 5), on(kBasicRules, 49, 1),

    on(kCryptoRules, 49, 1), on_op(kCryptoRules, 0, 27, 4), on_op(kCryptoRules, 31, 27, 4), on(kCryptoRules, 87, 16),

    on_op(kEncryptHttpRules, 52, 218, 14), follow(kEncryptHttpRules, kAny, kCryptoRules),
    on_op(kDecryptHttpRules, 52, 219, 15), follow(kDecryptHttpRules, kAny, kCryptoRules),

    on(kAddLoginIdRules, 426, 216),

    on(kSimBindingRules, 434, 426), on(kSimBindingRules, 435, 416), on(kSimBindingRules, 824, 423),
    on(kSimBindingRules, 828, 424), on(kSimBindingRules, 836, 424), on(kSimBindingRules, 829, 421),
    on(kSimBindingRules, 830, 422), on(kSimBindingRules, 837, 425), on(kSimBindingRules, 839, 428),
    any_error(kSimBindingRules, kAny, 420),

    on(kStreamRules, 27, 4),

    on(kSessionIdRules, 31, 5), on(kSessionIdRules, 49, 1), on(kSessionIdRules, 127, 4),
    on(kAgentIdRules, 31, 5), on(kAgentIdRules, 49, 1), on(kAgentIdRules, 128, 4),
    on(kDeviceIdRules, 31, 5), on(kDeviceIdRules, 49, 1), on(kDeviceIdRules, 129, 4),

    on(kCheckChallengeRules, 27, 4), on(kCheckChallengeRules, 63, 4), on(kCheckChallengeRules, 138, 4),
    on(kCheckChallengeRules, 245, 4), on(kCheckChallengeRules, 250, 4), on(kCheckChallengeRules, 251, 4),
    on(kCheckChallengeRules, 253, 4), on(kCheckChallengeRules, 48, 1), on(kCheckChallengeRules, 61, 1),
    any_error(kCheckChallengeRules, 100, 59), on(kCheckChallengeRules, 385, 59), on(kCheckChallengeRules, 800, 59),
    on(kCheckChallengeRules, 304, 65), on(kCheckChallengeRules, 77, 69),

    on(kUpdateChallengeRules, 27, 4), on(kUpdateChallengeRules, 63, 4), on(kUpdateChallengeRules, 138, 4),
    on(kUpdateChallengeRules, 245, 4), on(kUpdateChallengeRules, 250, 4), on(kUpdateChallengeRules, 251, 4),
    on(kUpdateChallengeRules, 253, 4), on(kUpdateChallengeRules, 48, 1), on(kUpdateChallengeRules, 61, 1),
    on(kUpdateChallengeRules, 382, 118), on(kUpdateChallengeRules, 414, 118), on(kUpdateChallengeRules, 383, 123),

    on(kGetConfigRules, 27, 4), on(kGetConfigRules, 246, 4), on(kGetConfigRules, 247, 4),
    on(kGetConfigRules, 250, 4), on(kGetConfigRules, 251, 4), on(kGetConfigRules, 48, 1), on(kGetConfigRules, 61, 1),

    on(kLogOffChallengesRules, 27, 4), on(kLogOffChallengesRules, 250, 4), on(kLogOffChallengesRules, 251, 4),
    on(kLogOffChallengesRules, 48, 1), on(kLogOffChallengesRules, 61, 1),

    on(kResetChallengeRules, 27, 4), on(kResetChallengeRules, 250, 4), on(kResetChallengeRules, 251, 4),
    on(kResetChallengeRules, 48, 1), on(kResetChallengeRules, 61, 1), on(kResetChallengeRules, 64, 117),

    on(kForgotPasswordRules, 27, 402), on(kForgotPasswordRules, 48, 1), on(kForgotPasswordRules, 61, 1),
    on(kForgotPasswordRules, 483, 170),

    on(kPostLoginRules, 48, 1), on(kPostLoginRules, 61, 1),

    on(kDeviceListRules, 27, 4), on(kDeviceListRules, 48, 1), on(kDeviceListRules, 61, 1),

    on(kUpdateDeviceRules, 27, 4), on(kUpdateDeviceRules, 48, 1), on(kUpdateDeviceRules, 61, 1),
    on(kUpdateDeviceRules, 812, 414),

    on(kUpdateNotificationRules, 27, 4), on(kUpdateNotificationRules, 48, 1), on(kUpdateNotificationRules, 61, 1),
    on(kUpdateNotificationRules, 299, 60), on_range(kUpdateNotificationRules, 3042, 3048, 60),
    on(kUpdateNotificationRules, 374, 139), on(kUpdateNotificationRules, 375, 139),
    on(kUpdateNotificationRules, 376, 139), on(kUpdateNotificationRules, 392, 139),
    on(kUpdateNotificationRules, 421, 102), on(kUpdateNotificationRules, 424, 138),
    on(kUpdateNotificationRules, 489, 205), on(kUpdateNotificationRules, 490, 206),
    on(kUpdateNotificationRules, 491, 207),

    on(kNotificationHistoryRules, 27, 4), on(kNotificationHistoryRules, 48, 1), on(kNotificationHistoryRules, 61, 67),

    on(kHttpConnectionRules, 50, 17), on(kHttpConnectionRules, 51, 17), on(kHttpConnectionRules, 69, 17),
    on(kHttpConnectionRules, 48, 1), on(kHttpConnectionRules, 61, 1), on(kHttpConnectionRules, 27, 4),
    on(kHttpConnectionRules, 290, 194), on(kHttpConnectionRules, 291, 193), on(kHttpConnectionRules, 364, 195),

    follow(kChallengeAnswerRules, 13, kSimBindingRules), follow(kChallengeAnswerRules, 141, kSimBindingRules),
    on(kChallengeAnswerRules, 373, 71), on(kChallengeAnswerRules, 374, 99), on(kChallengeAnswerRules, 375, 100),
    on(kChallengeAnswerRules, 376, 101), on(kChallengeAnswerRules, 377, 116), on(kChallengeAnswerRules, 378, 119),
    on(kChallengeAnswerRules, 432, 119), on(kChallengeAnswerRules, 476, 119), on(kChallengeAnswerRules, 478, 119),
    on(kChallengeAnswerRules, 484, 119), on(kChallengeAnswerRules, 485, 119), on(kChallengeAnswerRules, 486, 119),
    on(kChallengeAnswerRules, 492, 119), on(kChallengeAnswerRules, 379, 120), on(kChallengeAnswerRules, 387, 120),
    on(kChallengeAnswerRules, 380, 121), on(kChallengeAnswerRules, 381, 122), on(kChallengeAnswerRules, 384, 102),
    on(kChallengeAnswerRules, 392, 102), on(kChallengeAnswerRules, 388, 124), on(kChallengeAnswerRules, 389, 125),
    on(kChallengeAnswerRules, 390, 125), on(kChallengeAnswerRules, 391, 126), on(kChallengeAnswerRules, 416, 128),
    on(kChallengeAnswerRules, 427, 141), on(kChallengeAnswerRules, 428, 140), on(kChallengeAnswerRules, 429, 140),
    on(kChallengeAnswerRules, 810, 412),

    on(kTotpRules, 394, 1), on(kTotpRules, 395, 4), on(kTotpRules, 396, 104), on(kTotpRules, 397, 105),
    on(kTotpRules, 398, 105), on(kTotpRules, 399, 106), on(kTotpRules, 400, 107), on_range(kTotpRules, 401, 403, 108),
    on(kTotpRules, 404, 109), on(kTotpRules, 405, 109), on(kTotpRules, 406, 110), on(kTotpRules, 408, 111),
    on(kTotpRules, 409, 112), on(kTotpRules, 410, 99), on(kTotpRules, 411, 100), on(kTotpRules, 413, 114),
    on(kTotpRules, 415, 127), on(kTotpRules, 425, 215), on(kTotpRules, 430, 115), on(kTotpRules, 431, 219),
    on(kTotpRules, 497, 170),

    on(kUpdatePasswordRules, 27, 4), on(kUpdatePasswordRules, 48, 1), on(kUpdatePasswordRules, 125, 147),
    on(kUpdatePasswordRules, 419, 120), on(kUpdatePasswordRules, 427, 141), on(kUpdatePasswordRules, 428, 140),
    on(kUpdatePasswordRules, 429, 140), on(kUpdatePasswordRules, 479, 167),

    on(kDeviceAuthRules, 27, 157), on(kDeviceAuthRules, 29, 154), on(kDeviceAuthRules, 48, 154),
    on(kDeviceAuthRules, 62, 154), on(kDeviceAuthRules, 450, 154), on(kDeviceAuthRules, 468, 154),
    on(kDeviceAuthRules, 469, 154), on(kDeviceAuthRules, 61, 152), on(kDeviceAuthRules, 389, 159),
    on(kDeviceAuthRules, 402, 158), on(kDeviceAuthRules, 470, 158), on(kDeviceAuthRules, 427, 141),
    on(kDeviceAuthRules, 428, 140), on(kDeviceAuthRules, 429, 140), on(kDeviceAuthRules, 453, 151),
    on(kDeviceAuthRules, 454, 151), on(kDeviceAuthRules, 455, 151), on(kDeviceAuthRules, 461, 151),
    on(kDeviceAuthRules, 462, 155), on(kDeviceAuthRules, 466, 155), on(kDeviceAuthRules, 467, 155),
    on(kDeviceAuthRules, 463, 156), on(kDeviceAuthRules, 464, 150), on(kDeviceAuthRules, 465, 153),
    on(kDeviceAuthRules, 489, 214), on(kDeviceAuthRules, 497, 170), on(kDeviceAuthRules, 809, 170),

    on(kJwtRules, 48, 1), on(kJwtRules, 61, 166), on(kJwtRules, 472, 164), on(kJwtRules, 473, 165),

    on(kIdvRules, 27, 157), on(kIdvRules, 387, 157), on(kIdvRules, 474, 157), on(kIdvRules, 31, 5),
    on(kIdvRules, 48, 1), on(kIdvRules, 61, 166), on(kIdvRules, 62, 154), on(kIdvRules, 140, 154),
    on(kIdvRules, 374, 192), on(kIdvRules, 375, 192), on(kIdvRules, 376, 192), on(kIdvRules, 392, 192),
    on(kIdvRules, 421, 183), on(kIdvRules, 424, 191), on(kIdvRules, 475, 182), on(kIdvRules, 489, 214),
    on(kIdvRules, 495, 211), on(kIdvRules, 496, 212), on(kIdvRules, 497, 170), any_error(kIdvRules, 58, 181),
    any_error(kIdvRules, 62, 181), any_error(kIdvRules, 77, 181), on(kIdvRules, 26, 181), on(kIdvRules, 131, 181),
    on(kIdvRules, 133, 181), any_error(kIdvRules, kAny, 2),

    on(kUpdatePatternRules, 27, 4), on(kUpdatePatternRules, 48, 1), on(kUpdatePatternRules, 125, 147),
    on(kUpdatePatternRules, 195, 166), on(kUpdatePatternRules, 479, 171),

    on(kOtpValidateRules, 820, 417),

    on(kAuthenticateAndSignRules, 48, 1), any_error(kAuthenticateAndSignRules, 58, 181),
    any_error(kAuthenticateAndSignRules, 62, 181), any_error(kAuthenticateAndSignRules, 77, 181),
    on(kAuthenticateAndSignRules, 26, 181), on(kAuthenticateAndSignRules, 131, 181),
    on(kAuthenticateAndSignRules, 133, 181), on(kAuthenticateAndSignRules, 27, 4),
    on(kAuthenticateAndSignRules, 31, 5), on(kAuthenticateAndSignRules, 61, 166),
    on(kAuthenticateAndSignRules, 374, 192), on(kAuthenticateAndSignRules, 375, 192),
    on(kAuthenticateAndSignRules, 376, 192), on(kAuthenticateAndSignRules, 392, 192),
    on(kAuthenticateAndSignRules, 421, 183), on(kAuthenticateAndSignRules, 424, 191),
    on(kAuthenticateAndSignRules, 436, 213), on(kAuthenticateAndSignRules, 489, 214),
};

// Ties an API to its rule set. APIs whose failures map alike share a set and can still differ in
// the fallback.
struct api_rules_t {
  uint32_t api;
  rule_set set;
  // Also passed along a hand-over, so it stays the failing API's own code when the second set has
  // no match.
  int fallback;  // the short code when no rule of the set matches
};

// An API missing from this table gets kUnnamedFailure from map_by_api, whatever the error. A new
// API needs a row here, and new rows in kErrorRules if no existing set suits it.
constexpr api_rules_t kApiRules[] = {
    {CORE_API_INITIALIZE, kInitializeRules, 23},
    {CORE_API_TERMINATE, kTerminatePauseRules, 26},
    {CORE_API_PAUSE_RUNTIME, kTerminatePauseRules, 24},
    {CORE_API_RESUME_RUNTIME, kResumeRules, 25},
    {CORE_API_GET_SERVICE_BY_NAME, kServiceByNameRules, 32},
    {CORE_API_GET_SERVICE_BY_TARGET, kServiceByTargetRules, 32},
    {CORE_API_GET_ALL_SERVICES, kAllServicesRules, 32},
    {CORE_API_SERVICE_ACCESS_START, kAccessStartRules, 33},
    {CORE_API_SERVICE_ACCESS_START_ALL, kAccessAllRules, 33},
    {CORE_API_SERVICE_ACCESS_STOP, kAccessStopRules, 34},
    {CORE_API_SERVICE_ACCESS_STOP_ALL, kAccessAllRules, 34},
    {CORE_API_GET_DEFAULT_CIPHER_SPEC, kBasicRules, 28},
    {CORE_API_GET_DEFAULT_CIPHER_SALT, kBasicRules, 27},
    {CORE_API_ENCRYPT_DATA_PACKET, kCryptoRules, 35},
    {CORE_API_DECRYPT_DATA_PACKET, kCryptoRules, 36},
    {CORE_API_ENCRYPT_HTTP, kEncryptHttpRules, 37},
    {CORE_API_DECRYPT_HTTP, kDecryptHttpRules, 38},
    {CORE_API_ADD_ALTERNATE_LOGIN_ID, kAddLoginIdRules, 130},
    {CORE_API_SET_SIM_DETAILS_FOR_SIM_BINDING, kSimBindingRules, 420},
    {CORE_API_STREAM_GET_PRIVACY_SCOPE, kStreamRules, 18},
    {CORE_API_STREAM_GET_STREAM_TYPE, kStreamRules, 19},
    {CORE_API_STREAM_WRITE, kStreamRules, 20},
    {CORE_API_STREAM_END, kNoRules, 21},
    {CORE_API_GET_SESSION_ID, kSessionIdRules, 30},
    {CORE_API_GET_AGENT_ID, kAgentIdRules, 29},
    {CORE_API_GET_DEVICE_ID, kDeviceIdRules, 31},
    {CORE_API_OTP_GENERATE, kNoRules, 418},
    {CORE_API_CHECK_CHALLENGE, kCheckChallengeRules, 40},
    {CORE_API_UPDATE_CHALLENGE, kUpdateChallengeRules, 41},
    {CORE_API_GET_CONFIG, kGetConfigRules, 42},
    {CORE_API_LOG_OFF, kLogOffChallengesRules, 44},
    {CORE_API_GET_ALL_CHALLENGES, kLogOffChallengesRules, 43},
    {CORE_API_RESET_CHALLENGE, kResetChallengeRules, 45},
    {CORE_API_FORGOT_PASSWORD, kForgotPasswordRules, 46},
    {CORE_API_GET_POST_LOGIN_CHALLENGES, kPostLoginRules, 4},
    {CORE_API_GET_REGISTERED_DEVICE_DETAILS, kDeviceListRules, 48},
    {CORE_API_UPDATE_DEVICE_DETAILS, kUpdateDeviceRules, 49},
    {CORE_API_GET_NOTIFICATIONS, kDeviceListRules, 50},
    {CORE_API_UPDATE_NOTIFICATION, kUpdateNotificationRules, 51},
    {CORE_API_GET_NOTIFICATION_HISTORY, kNotificationHistoryRules, 68},
    {CORE_API_OPEN_HTTP_CONNECTION, kHttpConnectionRules, 52},
    {CORE_API_OPEN_HTTP_TUNNEL, kHttpConnectionRules, 52},
    {CORE_API_OPEN_HTTP_RESPONSE, kHttpConnectionRules, 52},
    {CORE_API_HANDLE_CHALLENGE, kChallengeAnswerRules, 2},
    {CORE_API_SET_CHALLENGE_ANSWER, kChallengeAnswerRules, 2},
    {CORE_API_ACTIVATE_USING, kChallengeAnswerRules, 2},
    {CORE_API_VALIDATE_TOTP_SEED, kTotpRules, 113},
    {CORE_API_GENERATE_TOTP, kTotpRules, 113},
    {CORE_API_SET_TOTP_PASSWORD, kTotpRules, 113},
    {CORE_API_FETCH_REGISTERED_TOTP_USERS, kTotpRules, 113},
    {CORE_API_SET_TOTP_BIO_LOCAL_AUTH_STATUS, kTotpRules, 113},
    {CORE_API_SET_TOTP_PATTERN_AUTH_STATUS, kTotpRules, 113},
    {CORE_API_UPDATE_PASSWORD, kUpdatePasswordRules, 2},
    {CORE_API_GET_DEVICE_AUTH_DETAILS, kDeviceAuthRules, 2},
    {CORE_API_MANAGE_DEVICE_AUTH_MODES, kDeviceAuthRules, 2},
    {CORE_API_REQUEST_NEW_JWT_TOKEN, kJwtRules, 2},
    {CORE_API_INITIATE_SERVER_BIOMETRIC_AUTH, kIdvRules, 2},
    {CORE_API_UPDATE_IDV_BIOMETRIC, kIdvRules, 2},
    {CORE_API_CHECK_USER_BIOMETRIC_TEMPLATE_STATUS, kIdvRules, 2},
    {CORE_API_UPDATE_PATTERN, kUpdatePatternRules, 2},
    {CORE_API_OTP_VALIDATE, kOtpValidateRules, 419},
    {CORE_API_SUBMIT_SERVER_BIOMETRIC_AUTH_DATA, kIdvRules, 2},
    {CORE_API_SUBMIT_IDV_DATA_FOR_OPT_IN, kIdvRules, 2},
    {CORE_API_FETCH_TRANSACTION_ID, kIdvRules, 2},
    {CORE_API_AUTHENTICATE_USER_AND_SIGN_DATA, kAuthenticateAndSignRules, 2},
    {CORE_API_AUTHENTICATE_USING, kNoRules, 418},
    {CORE_API_SET_USER_CONSENT_FOR_SIM_BINDING, kSimBindingRules, 420},
    {CORE_API_SET_SIM_BINDING_INITIATED_STATUS, kSimBindingRules, 420},
    {CORE_API_SET_SELECTED_USER_FOR_SIM_BINDING, kSimBindingRules, 420},
};

constexpr int kUnnamedFailure = 2;  // an API without rules of its own

bool rule_matches(const error_rule_t& rule, const Fields& f) {
  if (rule.op != kAny && rule.op != f.op) return false;
  // The wildcard needs its own test: as a range, kAny to kAny would not contain any 13-bit error.
  return rule.error_lo == kAny || between(f.error, rule.error_lo, rule.error_hi);
}

// The code of the first rule of `set` that matches (following hand-overs), or `fallback`.
int apply_rules(rule_set set, const Fields& f, int fallback) {
  // The whole table is scanned and rows of other sets are skipped, so the rows of a set need not
  // be adjacent; only their order among themselves counts.
  for (const error_rule_t& rule : kErrorRules) {
    if (rule.set != set || !rule_matches(rule, f)) continue;
    // A hand-over is final: the scan restarts from the top for the new set, and its result is
    // returned without coming back to the remaining rows here. Nothing stops a loop, so sets must
    // not hand over to each other in a circle. At present no target set hands over again.
    return rule.code == kFollow ? apply_rules(rule.then, f, fallback) : rule.code;
  }
  return fallback;
}

int map_by_api(const Fields& f) {
  for (const api_rules_t& entry : kApiRules) {
    // The first row for the API decides, so a second row for the same API would be ignored.
    if (entry.api == f.api) return apply_rules(entry.set, f, entry.fallback);
  }
  return kUnnamedFailure;
}

}  // namespace

// The checks run from general to specific, and each return hides the error from the checks below
// it. Moving one can change codes for APIs whose rule sets name the same number.
int coreGetErrorInfo(int long_error) {
  const uint32_t w = static_cast<uint32_t>(long_error);
  // A packed word with a layer of 1 or more is at least 0x10000000, so it can't be taken for a
  // short code. Success, 0, also leaves here unchanged.
  if (w < 500) return static_cast<int>(w);  // already a short code

  // The shifts and masks must match those of core_generate_error. Bit 31 is dropped.
  Fields f{(w >> 28) & 0x7u, (w >> 21) & 0x7Fu, (w >> 13) & 0xFFu, w & 0x1FFFu};
  const bool server = f.layer == CORE_ERR_LAYER_SERVER;

  // Goes by number and not by CORE_ERR_LAYER_NETWORK, so a core-layer error from 500 to 651 is
  // mapped here too. A per-API row for a number in that range would not be reached.
  if (!server && between(f.error, 500, 651)) return map_network(f);
  // Stands before the server branch, so both numbers give 66 in any layer; below it, a gateway
  // 7065 could end as 163.
  if (f.error == 313 || f.error == 7065) return 66;
  if (server) return map_server(f);
  // Gateway words have already returned, so 1071 gives 146 here but 162 when it comes from the
  // gateway.
  if (between(f.error, 1001, 1100)) return 146;
  // Fixed before the per-API step, so a row for 482 in a rule set would have no effect.
  if (f.error == 482) return f.api == CORE_API_UPDATE_NOTIFICATION ? 169 : 168;
  if (f.error == 806) return 403;
  if (f.error == 807) return 404;
  if (f.error == 808) return 405;
  // Must come before the rule sets: the catch-all of kSimBindingRules would otherwise turn 840
  // into 420.
  if (f.error == 840) return 429;
  return map_by_api(f);
}
