// The packed error word, the mapping to short codes and the message lookup.
#include "base/errors/core_error.h"
#include "base/errors/error_state.h"
#include "base/pellar/core_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Packs a word independently of core_generate_error, so the mapping is tested on its own.
int word(unsigned layer, unsigned api, unsigned op, unsigned error) {
  // Layout: the error takes bits 0 to 12, the operation bits 13 to 20, the API bits 21 to 27 and
  // the layer the bits from 28 up. Nothing is masked here, so a value too wide for its field would
  // spill into the next one: an error of 8192 would read as operation 1. Rows must keep errors
  // below 8192, operations below 256 and APIs below 128. An error of 0 is not turned into the
  // success word either, unlike in core_generate_error.
  return static_cast<int>((layer << 28) | (api << 21) | (op << 13) | error);
}

// Runs the Ex lookup once, hands the short code back through code and the text as a string, so
// callers have no buffer to free. The checks inside are non-fatal, so a failed one still lets the
// copy and the free run.
std::string info_ex(int long_error, int* code) {
  // Both fields start at -1, a value none of the expected short codes has, so an untouched field
  // can be told from a written one.
  core_error_record_t rec{-1, -1};
  char* msg = nullptr;
  char* ret = coreGetErrorInfoEx(long_error, &rec, &msg);
  // The text comes back twice, as the return value and through the out parameter. Both must be the
  // same pointer, since only msg is freed below.
  EXPECT_EQ(ret, msg);
  EXPECT_EQ(rec.longErrorCode, -1) << "the core writes only the short code";
  *code = rec.errorCode;
  // A std::string must not be built from a null pointer, so a missing message becomes a marker
  // that simply fails the caller's comparison.
  std::string s = msg ? msg : "<null>";
  // The message belongs to the caller and is released with free, not delete. The copy above has to
  // be taken first.
  std::free(msg);
  return s;
}

// ---- packing --------------------------------------------------------------------------------------

TEST(ErrorWord, PacksAndDecodes) {
  int w = core_generate_error(1, 36, 0, 27);
  // The sum equals the bitwise OR because the fields do not overlap: 268435456 + 75497472 + 27 =
  // 343932955.
  EXPECT_EQ(w, (1 << 28) + (36 << 21) + 27);
  EXPECT_EQ(coreGetErrorInfo(w), 4);

  // Operation and error are all ones here, 8 and 13 bits wide, so a shift or mask that is off by
  // one would leak into a neighbouring field and show up in the decoded values.
  w = core_generate_error(3, 108, 255, 8191);
  uint16_t layer = 0, api = 0, op = 0, error = 0;
  core_decode_error(w, &layer, &api, &op, &error);
  EXPECT_EQ(layer, 3);
  EXPECT_EQ(api, 108);
  EXPECT_EQ(op, 255);
  EXPECT_EQ(error, 8191);
  core_decode_error(w, nullptr, nullptr, nullptr, nullptr);  // every output is optional
  // The layer has three bits, 28 to 30, so a packed word is never negative when read as an int.
  EXPECT_GE(w, 0) << "bit 31 stays clear";
}

// Each oversized value must lose its high bits instead of carrying into the field above it, so the
// in-range error 5 and the other fields come through undisturbed.
TEST(ErrorWord, FieldsAreCutToTheirWidths) {
  int w = core_generate_error(9, 130, 300, 5);  // 9 & 7 = 1, 130 & 127 = 2, 300 & 255 = 44
  uint16_t layer = 0, api = 0, op = 0, error = 0;
  core_decode_error(w, &layer, &api, &op, &error);
  EXPECT_EQ(layer, 1);
  EXPECT_EQ(api, 2);
  EXPECT_EQ(op, 44);
  EXPECT_EQ(error, 5);
}

// Callers can test the whole word against 0. Without this rule the first call would give a
// non-zero word, with layer, API and operation set but no error in it.
TEST(ErrorWord, ErrorZeroIsSuccessWhateverTheOtherFields) {
  EXPECT_EQ(core_generate_error(1, 36, 5, 0), 0);
  EXPECT_EQ(core_generate_error(3, 1, 89, 0), 0);
}

TEST(ErrorWord, NumbersOutsideTheErrorFieldDoNotAlias) {
  // Gateway statuses are 7000 plus a 16-bit code. Cutting them to 13 bits would name another
  // error (7000 + 1500 -> 308) or, for 8192, give the success word.
  struct Case {
    // The number handed to core_generate_error, which may be too large for the 13-bit field or
    // negative.
    int error;
    // The number expected in the error field after packing: the input itself if it fits, otherwise
    // the catch-all 8191.
    int kept;
  } cases[] = {
      {7000 + 1190, 8190}, {8192, CORE_ERR_UNKNOWN_GATEWAY_ERROR}, {7000 + 1500, CORE_ERR_UNKNOWN_GATEWAY_ERROR},
      {65536, CORE_ERR_UNKNOWN_GATEWAY_ERROR}, {7000 + 65535, CORE_ERR_UNKNOWN_GATEWAY_ERROR},
      {-600, CORE_ERR_UNKNOWN_GATEWAY_ERROR},
  };
  // The rows sit around the limit: 8190 is kept as it is and 8192 is the first number that does
  // not fit. 65536 is 8 times 8192, so its low 13 bits are zero too, and plain cutting would
  // report success. Cutting -600 would leave 7592, which looks like an ordinary gateway status.
  for (const auto& c : cases) {
    int w = core_generate_error(3, 34, 0, c.error);
    // Comes before the decoding because a zero word is the worst outcome: a failure would be taken
    // for success.
    EXPECT_NE(w, 0) << c.error;
    uint16_t error = 0;
    core_decode_error(w, nullptr, nullptr, nullptr, &error);
    EXPECT_EQ(error, c.kept) << c.error;
    EXPECT_EQ(coreGetErrorInfo(w), 163) << "a gateway status is an internal server error";
  }
  EXPECT_EQ(CORE_ERR_UNKNOWN_GATEWAY_ERROR, 8191);
  // In the core's own layer the number names no rule: the API's default.
  EXPECT_EQ(coreGetErrorInfo(core_generate_error(1, 34, 0, 70000)), 40);
}

// Points at a vector local to the running test, because the log callback is a plain function and
// cannot capture it. It must be null again before that vector goes out of scope.
std::vector<std::string>* gLines = nullptr;
// Puts the level in front of the text, so that one string carries both and the test can check the
// level by its first two characters. That works for single-digit levels. While gLines is null the
// line is dropped, so a late log call does no harm.
void capture(void*, int level, const char* line) {
  if (gLines) gLines->push_back(std::to_string(level) + "|" + line);
}

TEST(ErrorWord, LogsItsFieldsAtDebugLevel) {
  std::vector<std::string> lines;
  gLines = &lines;
  // Level 4 is one short of the debug level, so the first packed word must leave no line. Raising
  // the level to 5 afterwards, with the same sink, must let the same call through.
  core_log_configure(capture, nullptr, 4);
  core_generate_error(1, 36, 0, 27);
  EXPECT_TRUE(lines.empty()) << "nothing below the debug level";
  core_log_set_level(5);
  core_generate_error(1, 36, 0, 27);
  // A success is logged too. Its long error is 0 although layer, API and operation were passed as
  // 1, 2 and 3.
  core_generate_error(1, 2, 3, 0);
  // The sink is removed before the pointer it uses is reset, and both happen before the ASSERT
  // below. A failed ASSERT leaves the test at once, and by then nothing may refer to the local
  // vector.
  core_log_clear();
  gLines = nullptr;
  // Fatal on purpose, since the checks below index lines[0] and lines[1].
  ASSERT_EQ(lines.size(), 2u);
  std::string want = "ERROR INFO : layer 1, api 36, operation 0, error 27, long error " +
                     std::to_string((1 << 28) + (36 << 21) + 27);
  EXPECT_EQ(lines[0].substr(0, 2), "5|");
  // Searches instead of comparing the whole line, because the logger puts text of its own in front
  // of the level name.
  EXPECT_NE(lines[0].find(" : DEBUG   : " + want), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("error 0, long error 0"), std::string::npos) << lines[1];
}

// ---- mapping --------------------------------------------------------------------------------------

struct MapCase {
  // The first four values are packed by word() in this order, and code is the short code expected
  // for them. All four can matter. {1, 16, 52, 218} packs to 302416090 and gives 14, while
  // operation 51 with the same error gives 37. Error 482 of API 49 gives 169 in layer 1 but 163 in
  // layer 3.
  unsigned layer, api, op, error;
  int code;
};

// One row per rule (and per named error of every API rule), in the order the rules apply.
const MapCase kMapCases[] = {
    // Network runtime, not from the gateway.
    {1, 34, 0, 512, 63}, {1, 34, 0, 556, 56}, {1, 34, 0, 566, 180},
    {1, 1, 24, 569, 6}, {1, 1, 4, 570, 12}, {1, 1, 7, 619, 56}, {2, 1, 24, 619, 6}, {2, 1, 4, 569, 12},
    {1, 34, 0, 571, 57}, {1, 34, 0, 572, 209}, {1, 34, 0, 611, 62}, {1, 34, 0, 613, 64},
    {1, 34, 0, 620, 53}, {1, 34, 0, 627, 53}, {1, 34, 0, 628, 54}, {1, 34, 0, 633, 54},
    {1, 34, 0, 501, 55}, {1, 34, 0, 549, 55}, {1, 34, 0, 637, 55}, {1, 34, 0, 650, 55},
    {1, 34, 0, 500, 58}, {1, 34, 0, 550, 58}, {2, 34, 0, 600, 58}, {1, 34, 0, 634, 58}, {1, 34, 0, 651, 58},
    // Certificate-time errors, any layer.
    {1, 99, 0, 313, 66}, {3, 1, 0, 7065, 66}, {2, 34, 0, 7065, 66},
    // Gateway statuses.
    {3, 34, 0, 451, 148}, {3, 34, 0, 1071, 162}, {3, 1, 0, 8004, 11}, {3, 35, 0, 8004, 143}, {3, 34, 0, 8031, 161},
    {3, 19, 0, 4036, 177}, {3, 19, 0, 4000, 0}, {3, 18, 0, 4021, 129}, {3, 18, 0, 4029, 142}, {3, 18, 0, 4035, 178},
    {3, 18, 0, 9, 210}, {3, 63, 0, 452, 115}, {3, 68, 0, 813, 115}, {3, 34, 0, 452, 149}, {3, 34, 0, 813, 415},
    {3, 34, 0, 7035, 163}, {3, 34, 0, 600, 163}, {3, 1, 0, 1005, 163}, {3, 49, 0, 482, 163},
    // Identity verification.
    {1, 34, 0, 1001, 146}, {1, 1, 0, 1100, 146}, {1, 1, 0, 1101, 23},
    // Device-authenticator changes and the others before the API rules.
    {1, 49, 0, 482, 169}, {1, 34, 0, 482, 168}, {1, 1, 0, 806, 403}, {1, 1, 0, 807, 404}, {1, 1, 0, 808, 405},
    {1, 1, 0, 840, 429},
    // API 1.
    {1, 1, 0, 11, 61}, {1, 1, 0, 28, 74}, {1, 1, 0, 29, 7}, {1, 1, 0, 30, 8}, {1, 1, 0, 32, 9}, {1, 1, 0, 33, 10},
    {1, 1, 0, 37, 10}, {1, 1, 0, 36, 4}, {1, 1, 0, 85, 16}, {1, 1, 0, 304, 11}, {1, 1, 0, 372, 103}, {1, 1, 0, 27, 23},
    // APIs 2 and 3.
    {1, 2, 0, 27, 4}, {1, 2, 0, 31, 5}, {1, 2, 0, 49, 1}, {1, 2, 0, 71, 34}, {1, 2, 0, 48, 26},
    {1, 3, 0, 27, 4}, {1, 3, 0, 31, 5}, {1, 3, 0, 49, 1}, {1, 3, 0, 71, 34}, {1, 3, 0, 48, 24},
    // API 4.
    {1, 4, 0, 27, 4}, {1, 4, 0, 28, 74}, {1, 4, 0, 29, 7}, {1, 4, 0, 46, 3}, {1, 4, 0, 183, 3}, {1, 4, 0, 184, 3},
    {1, 4, 0, 55, 13}, {1, 4, 0, 69, 17}, {1, 4, 0, 70, 33}, {1, 4, 0, 372, 103}, {1, 4, 0, 31, 25},
    // Services, 5 to 11.
    {1, 5, 0, 69, 17}, {1, 5, 3, 69, 32}, {1, 5, 0, 49, 1}, {1, 5, 0, 65, 4}, {1, 5, 1, 65, 32}, {1, 5, 0, 31, 5},
    {1, 6, 0, 69, 17}, {1, 6, 0, 49, 1}, {1, 6, 0, 65, 4}, {1, 6, 0, 66, 4}, {1, 6, 0, 67, 4}, {1, 6, 2, 67, 32},
    {1, 6, 0, 31, 5}, {1, 7, 0, 31, 5}, {1, 7, 0, 49, 1}, {1, 7, 4, 65, 4}, {1, 7, 0, 69, 32},
    {1, 8, 0, 69, 17}, {1, 8, 1, 69, 33}, {1, 8, 0, 49, 1}, {1, 8, 0, 31, 5}, {1, 9, 0, 49, 1}, {1, 9, 0, 31, 5},
    {1, 9, 0, 69, 33}, {1, 10, 0, 69, 17}, {1, 10, 0, 72, 17}, {1, 10, 1, 72, 34}, {1, 10, 0, 49, 1},
    {1, 10, 0, 31, 5}, {1, 11, 0, 49, 1}, {1, 11, 0, 31, 5}, {1, 11, 0, 69, 34},
    // Cipher specification and salt.
    {1, 12, 0, 27, 4}, {1, 12, 0, 31, 5}, {1, 12, 0, 49, 1}, {1, 12, 0, 48, 28},
    {1, 13, 0, 27, 4}, {1, 13, 0, 31, 5}, {1, 13, 0, 49, 1}, {1, 13, 0, 48, 27},
    // Data packets and HTTP encryption: 27 only at the entry checks or operation 31.
    {1, 14, 0, 49, 1}, {1, 14, 0, 27, 4}, {1, 14, 31, 27, 4}, {1, 14, 30, 27, 35}, {1, 14, 0, 87, 16},
    {1, 14, 0, 31, 35}, {1, 15, 0, 49, 1}, {1, 15, 31, 27, 4}, {1, 15, 0, 87, 16}, {1, 15, 40, 91, 36},
    {1, 16, 52, 218, 14}, {1, 16, 51, 218, 37}, {1, 16, 0, 27, 4}, {1, 16, 0, 87, 16}, {1, 16, 0, 49, 1},
    {1, 17, 52, 219, 15}, {1, 17, 52, 218, 38}, {1, 17, 0, 27, 4}, {1, 17, 0, 87, 16}, {1, 17, 0, 49, 1},
    // Login ids.
    {1, 18, 0, 426, 216}, {1, 18, 0, 27, 130},
    // SIM binding.
    {1, 23, 0, 434, 426}, {1, 106, 0, 435, 416}, {1, 107, 0, 824, 423}, {1, 108, 0, 828, 424},
    {1, 23, 0, 836, 424}, {1, 23, 0, 829, 421}, {1, 23, 0, 830, 422}, {1, 23, 0, 837, 425}, {1, 23, 0, 839, 428},
    {1, 23, 0, 27, 420},
    // Streams.
    {1, 24, 0, 27, 4}, {1, 24, 0, 49, 18}, {1, 25, 0, 27, 4}, {1, 25, 0, 49, 19}, {1, 26, 0, 27, 4},
    {1, 26, 0, 49, 20}, {1, 27, 0, 27, 21},
    // Identifier getters.
    {1, 29, 0, 31, 5}, {1, 29, 0, 49, 1}, {1, 29, 0, 127, 4}, {1, 29, 0, 128, 30},
    {1, 30, 0, 31, 5}, {1, 30, 0, 49, 1}, {1, 30, 0, 128, 4}, {1, 30, 0, 127, 29},
    {1, 31, 0, 31, 5}, {1, 31, 0, 49, 1}, {1, 31, 0, 129, 4}, {1, 31, 0, 127, 31},
    // One-time passwords.
    {1, 32, 0, 27, 418}, {1, 104, 0, 27, 418}, {1, 91, 0, 820, 417}, {1, 91, 0, 27, 419},
    // Challenge check.
    {1, 34, 0, 27, 4}, {1, 34, 0, 63, 4}, {1, 34, 0, 138, 4}, {1, 34, 0, 245, 4}, {1, 34, 0, 250, 4},
    {1, 34, 0, 251, 4}, {1, 34, 0, 253, 4}, {1, 34, 0, 48, 1}, {1, 34, 0, 61, 1}, {1, 34, 100, 26, 59},
    {1, 34, 0, 385, 59}, {1, 34, 0, 800, 59}, {1, 34, 0, 304, 65}, {1, 34, 0, 77, 69}, {1, 34, 0, 26, 40},
    // Challenge update.
    {1, 35, 0, 27, 4}, {1, 35, 0, 253, 4}, {1, 35, 0, 48, 1}, {1, 35, 0, 61, 1}, {1, 35, 0, 382, 118},
    {1, 35, 0, 414, 118}, {1, 35, 0, 383, 123}, {1, 35, 100, 26, 41},
    // Configuration, log-off, all challenges, reset, forgot password.
    {1, 36, 0, 27, 4}, {1, 36, 0, 246, 4}, {1, 36, 0, 247, 4}, {1, 36, 0, 250, 4}, {1, 36, 0, 251, 4},
    {1, 36, 0, 48, 1}, {1, 36, 0, 61, 1}, {1, 36, 0, 26, 42},
    {1, 37, 0, 27, 4}, {1, 37, 0, 250, 4}, {1, 37, 0, 251, 4}, {1, 37, 0, 48, 1}, {1, 37, 0, 61, 1}, {1, 37, 0, 246, 44},
    {1, 38, 0, 27, 4}, {1, 38, 0, 251, 4}, {1, 38, 0, 48, 1}, {1, 38, 0, 26, 43},
    {1, 40, 0, 27, 4}, {1, 40, 0, 250, 4}, {1, 40, 0, 61, 1}, {1, 40, 0, 64, 117}, {1, 40, 0, 26, 45},
    {1, 42, 0, 27, 402}, {1, 42, 0, 48, 1}, {1, 42, 0, 61, 1}, {1, 42, 0, 483, 170}, {1, 42, 0, 26, 46},
    // Post-login, devices, notifications.
    {1, 44, 0, 48, 1}, {1, 44, 0, 61, 1}, {1, 44, 0, 26, 4},
    {1, 45, 0, 27, 4}, {1, 45, 0, 48, 1}, {1, 45, 0, 61, 1}, {1, 45, 0, 26, 48},
    {1, 46, 0, 27, 4}, {1, 46, 0, 48, 1}, {1, 46, 0, 812, 414}, {1, 46, 0, 26, 49},
    {1, 48, 0, 27, 4}, {1, 48, 0, 61, 1}, {1, 48, 0, 26, 50},
    {1, 49, 0, 27, 4}, {1, 49, 0, 48, 1}, {1, 49, 0, 61, 1}, {1, 49, 0, 299, 60}, {1, 49, 0, 3042, 60},
    {1, 49, 0, 3048, 60}, {1, 49, 0, 3049, 51}, {1, 49, 0, 374, 139}, {1, 49, 0, 375, 139}, {1, 49, 0, 376, 139},
    {1, 49, 0, 392, 139}, {1, 49, 0, 421, 102}, {1, 49, 0, 424, 138}, {1, 49, 0, 489, 205}, {1, 49, 0, 490, 206},
    {1, 49, 0, 491, 207}, {1, 49, 0, 26, 51},
    {1, 50, 0, 27, 4}, {1, 50, 0, 48, 1}, {1, 50, 0, 61, 67}, {1, 50, 0, 26, 68},
    // HTTP through the gateway.
    {1, 51, 0, 50, 17}, {1, 52, 0, 51, 17}, {1, 53, 0, 69, 17}, {1, 51, 0, 48, 1}, {1, 51, 0, 61, 1},
    {1, 51, 0, 27, 4}, {1, 51, 0, 290, 194}, {1, 51, 0, 291, 193}, {1, 51, 0, 364, 195}, {1, 53, 0, 26, 52},
    // Challenge setters: operations 13 and 141 follow the SIM-binding rules.
    {1, 59, 13, 434, 426}, {1, 60, 141, 27, 420}, {1, 61, 0, 373, 71}, {1, 60, 0, 374, 99}, {1, 60, 0, 375, 100},
    {1, 60, 0, 376, 101}, {1, 60, 0, 377, 116}, {1, 60, 0, 378, 119}, {1, 60, 0, 432, 119}, {1, 60, 0, 476, 119},
    {1, 60, 0, 478, 119}, {1, 60, 0, 484, 119}, {1, 60, 0, 485, 119}, {1, 60, 0, 486, 119}, {1, 60, 0, 492, 119},
    {1, 60, 0, 379, 120}, {1, 60, 0, 387, 120}, {1, 60, 0, 380, 121}, {1, 60, 0, 381, 122}, {1, 60, 0, 384, 102},
    {1, 60, 0, 392, 102}, {1, 60, 0, 388, 124}, {1, 60, 0, 389, 125}, {1, 60, 0, 390, 125}, {1, 60, 0, 391, 126},
    {1, 60, 0, 416, 128}, {1, 59, 0, 427, 141}, {1, 60, 0, 428, 140}, {1, 60, 0, 429, 140}, {1, 60, 0, 810, 412},
    {1, 60, 0, 27, 2},
    // Time-based codes.
    {1, 63, 0, 394, 1}, {1, 64, 0, 395, 4}, {1, 65, 0, 396, 104}, {1, 66, 0, 397, 105}, {1, 66, 0, 398, 105},
    {1, 67, 0, 399, 106}, {1, 68, 0, 400, 107}, {1, 63, 0, 401, 108}, {1, 63, 0, 402, 108}, {1, 63, 0, 403, 108},
    {1, 64, 0, 404, 109}, {1, 64, 0, 405, 109}, {1, 64, 0, 406, 110}, {1, 64, 0, 408, 111}, {1, 64, 0, 409, 112},
    {1, 64, 0, 410, 99}, {1, 64, 0, 411, 100}, {1, 64, 0, 413, 114}, {1, 64, 0, 415, 127}, {1, 63, 0, 425, 215},
    {1, 63, 0, 430, 115}, {1, 63, 0, 431, 219}, {1, 63, 0, 497, 170}, {1, 63, 0, 27, 113},
    // Password update.
    {1, 75, 0, 27, 4}, {1, 75, 0, 48, 1}, {1, 75, 0, 125, 147}, {1, 75, 0, 419, 120}, {1, 75, 0, 427, 141},
    {1, 75, 0, 428, 140}, {1, 75, 0, 429, 140}, {1, 75, 0, 479, 167}, {1, 75, 0, 61, 2},
    // Device authentication management.
    {1, 77, 0, 27, 157}, {1, 77, 0, 29, 154}, {1, 78, 0, 48, 154}, {1, 78, 0, 62, 154}, {1, 78, 0, 450, 154},
    {1, 78, 0, 468, 154}, {1, 78, 0, 469, 154}, {1, 78, 0, 61, 152}, {1, 78, 0, 389, 159}, {1, 78, 0, 402, 158},
    {1, 78, 0, 470, 158}, {1, 78, 0, 427, 141}, {1, 78, 0, 428, 140}, {1, 78, 0, 429, 140}, {1, 78, 0, 453, 151},
    {1, 78, 0, 454, 151}, {1, 78, 0, 455, 151}, {1, 78, 0, 461, 151}, {1, 78, 0, 462, 155}, {1, 78, 0, 466, 155},
    {1, 78, 0, 467, 155}, {1, 78, 0, 463, 156}, {1, 78, 0, 464, 150}, {1, 78, 0, 465, 153}, {1, 78, 0, 489, 214},
    {1, 78, 0, 497, 170}, {1, 78, 0, 809, 170}, {1, 77, 0, 26, 2},
    // Token refresh.
    {1, 82, 0, 48, 1}, {1, 82, 0, 61, 166}, {1, 82, 0, 472, 164}, {1, 82, 0, 473, 165}, {1, 82, 0, 27, 2},
    // Identity-verification APIs, with their own default.
    {1, 84, 0, 27, 157}, {1, 86, 0, 387, 157}, {1, 87, 0, 474, 157}, {1, 92, 0, 31, 5}, {1, 94, 0, 48, 1},
    {1, 97, 0, 61, 166}, {1, 84, 0, 62, 154}, {1, 84, 0, 140, 154}, {1, 84, 0, 374, 192}, {1, 84, 0, 375, 192},
    {1, 84, 0, 376, 192}, {1, 84, 0, 392, 192}, {1, 84, 0, 421, 183}, {1, 84, 0, 424, 191}, {1, 84, 0, 475, 182},
    {1, 84, 0, 489, 214}, {1, 84, 0, 495, 211}, {1, 84, 0, 496, 212}, {1, 84, 0, 497, 170},
    {1, 84, 58, 9, 181}, {1, 86, 62, 9, 181}, {1, 87, 77, 9, 181}, {1, 92, 0, 26, 181}, {1, 94, 0, 131, 181},
    {1, 97, 0, 133, 181}, {1, 97, 5, 9, 2}, {1, 84, 58, 27, 157},
    // Pattern update.
    {1, 88, 0, 27, 4}, {1, 88, 0, 48, 1}, {1, 88, 0, 125, 147}, {1, 88, 0, 195, 166}, {1, 88, 0, 479, 171},
    {1, 88, 0, 61, 2},
    // Authenticate and sign: 48 first, then the failing step decides.
    {1, 101, 58, 48, 1}, {1, 101, 58, 27, 181}, {1, 101, 62, 421, 181}, {1, 101, 77, 9, 181},
    {1, 101, 0, 26, 181}, {1, 101, 0, 131, 181}, {1, 101, 0, 133, 181}, {1, 101, 0, 27, 4}, {1, 101, 0, 31, 5},
    {1, 101, 0, 61, 166}, {1, 101, 0, 374, 192}, {1, 101, 0, 392, 192}, {1, 101, 0, 421, 183},
    {1, 101, 0, 424, 191}, {1, 101, 0, 436, 213}, {1, 101, 0, 489, 214}, {1, 101, 0, 9, 2},
    // No rule names the API.
    {1, 99, 0, 27, 2}, {1, 0, 0, 27, 2}, {1, 105, 0, 31, 2},
};

TEST(ErrorMapping, EveryRule) {
  // Each row has a layer of at least 1, so its word is far above 500 and really goes through the
  // rules instead of the shortcut for short codes. When adding a row, place it by the order of the
  // rules: an earlier rule can claim an error before the API's own rules see it, as 1001 does for
  // API 34, giving 146 and not the default 40.
  for (const auto& c : kMapCases) {
    // The word alone would not tell which row failed, so its four parts are printed. The check
    // does not stop the loop, and one run lists every row that is wrong. A code of 0 is a valid
    // expectation even for a non-zero word: layer 3, API 19, error 4000 gives it.
    EXPECT_EQ(coreGetErrorInfo(word(c.layer, c.api, c.op, c.error)), c.code)
        << "layer " << c.layer << " api " << c.api << " op " << c.op << " error " << c.error;
  }
}

TEST(ErrorMapping, CodesBelow500AreShortCodesAlready) {
  // Values below 500 come back unchanged, so a code that was already mapped can be passed in again
  // without harm. The list includes 499, the last value this holds for.
  for (int code : {0, 4, 141, 431, 450, 499}) EXPECT_EQ(coreGetErrorInfo(code), code);
  // 500 has layer, API and operation all zero, yet the runtime rule still matches on the error
  // number, with the same result as layer 1, API 34, error 500.
  EXPECT_EQ(coreGetErrorInfo(500), 58) << "from 500 on the word is decoded: error 500 of the runtime";
}

TEST(ErrorMapping, IdvErrors) {
  struct Case {
    // From 1 to 181 the result is the input plus 219, so 1 gives 220 and 181 gives 400. Above that
    // range everything becomes the general code 146, and zero or a negative number gives 0. The
    // rows test both sides of each limit.
    int in, out;
  } cases[] = {{-5, 0}, {0, 0}, {1, 220}, {100, 319}, {181, 400}, {182, 146}, {100000, 146}};
  for (const auto& c : cases) EXPECT_EQ(intern_get_idv_error(c.in), c.out) << c.in;
}

// ---- messages -------------------------------------------------------------------------------------

class ErrorMessages : public ::testing::Test {
 protected:
  // The custom message and the authentication type live outside the fixture and change what later
  // lookups return. Resetting them after each test, even one that ended early, keeps the tests
  // independent of their order.
  void TearDown() override {
    core_clear_custom_error_msg();
    eInternChlngAuthType.store(0);
  }
};

TEST_F(ErrorMessages, TableTexts) {
  struct Case {
    // Either a packed word or a bare short code. The lookup takes both, since values below 500
    // skip the decoding.
    int long_error;
    int code;
    const char* text;
  } cases[] = {
      {0, 0, "Success"},
      {word(1, 36, 0, 27), 4, "Invalid arguments provided."},
      {word(1, 34, 0, 556), 56,
       "No network connection detected. Please check to make sure you are connected to a network to continue."},
      {430, 430, "Your app requires location access. Please enable location services in your device settings and try again."},
      {350, 350, "Your identity verification process failed Err - 350."},
      {word(1, 34, 0, 1050), 146, "Your identity verification process failed."},
      {450, 450, "Internal VUNT error occurred. Contact admin."},
      {499, 499, "Internal VUNT error occurred. Contact admin."},
      {144, 144, "Internal error occurred. Please try again."},  // a code without a text of its own
      {word(1, 99, 0, 27), 2, "Internal error occurred. Please try again."},
  };
  // Text and code are checked together, because several codes may share one text: 450 and 499 do,
  // and so do 144 and 2. The identity rows show the reverse, a text built from its code: 350 puts
  // its own number at the end, while the general code 146 carries none.
  for (const auto& c : cases) {
    int code = -1;
    EXPECT_EQ(info_ex(c.long_error, &code), c.text) << c.long_error;
    EXPECT_EQ(code, c.code) << c.long_error;
  }
}

TEST_F(ErrorMessages, TotpRegistrationNoticeReportsSuccess) {
  int code = -1;
  // Error 399 maps to 106, which is a notice and not a failure. The Ex lookup keeps the text of
  // that code but writes 0, so a caller that looks only at the code sees success.
  EXPECT_EQ(info_ex(word(1, 63, 0, 399), &code), "User successfully registered for TOTP.");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(coreGetErrorInfo(word(1, 63, 0, 399)), 106) << "only the Ex form reports it as success";
}

TEST_F(ErrorMessages, CustomMessageForPolicyAndIdentityFailures) {
  int code = -1;
  // Taken before any custom text is set, to show the table's own text for code 141 as the starting
  // point.
  EXPECT_EQ(info_ex(word(1, 75, 0, 427), &code), "Provided password does not satisfy the password policy set.");
  core_set_custom_error_msg("At least 12 characters.");
  // The custom text replaces the table text but not the code, which stays 141. It is not used up
  // by a lookup: the next one, for 146, still finds it.
  EXPECT_EQ(info_ex(word(1, 75, 0, 427), &code), "At least 12 characters.");
  EXPECT_EQ(code, 141);
  EXPECT_EQ(info_ex(146, &code), "At least 12 characters.");
  EXPECT_EQ(info_ex(word(1, 36, 0, 27), &code), "Invalid arguments provided.") << "other codes keep their text";
  core_clear_custom_error_msg();
  EXPECT_EQ(info_ex(146, &code), "Your identity verification process failed.");
  // After clearing there is nothing to copy, so the result is null and not an empty string, and
  // there is nothing to free.
  char* none = core_copy_custom_error_msg();
  EXPECT_EQ(none, nullptr);
}

TEST_F(ErrorMessages, DeviceAuthenticationPlaceholders) {
  struct Case {
    int code;
    // Text expected while the authentication type is 2, with the placeholders as the table holds
    // them.
    const char* normal;
    // Text expected while the type is 5. The fingerprint and face placeholders both become
    // __DEVICELDA__, and a pair joined by a slash becomes a single one, as for code 203. __LDA__
    // is a different placeholder and stays, so both texts of code 160 are equal.
    const char* device;
  } cases[] = {
      {89, "__FINGERPRINT__ authentication cancelled by user", "__DEVICELDA__ authentication cancelled by user"},
      {92, "__FACERECOGNITION__ authentication cancelled by user", "__DEVICELDA__ authentication cancelled by user"},
      {203, "__FINGERPRINT__/__FACERECOGNITION__ authentication not supported.",
       "__DEVICELDA__ authentication not supported."},
      {160,
       "An attempt to activate local device authentication (__LDA__) was skipped or failed. You can activate this "
       "from settings at a later point in time.",
       "An attempt to activate local device authentication (__LDA__) was skipped or failed. You can activate this "
       "from settings at a later point in time."},
  };
  for (const auto& c : cases) {
    int code = -1;
    // The type is read at lookup time, so it has to be stored before each call. Setting it to 2
    // again in every round is needed because the previous round left it at 5.
    eInternChlngAuthType.store(2);
    EXPECT_EQ(info_ex(c.code, &code), c.normal) << c.code;
    eInternChlngAuthType.store(5);
    EXPECT_EQ(info_ex(c.code, &code), c.device) << c.code;
  }
}

// A refused server certificate keeps the short code of a failed handshake (23 at initialisation),
// and its message names the cause after the code's own text.
TEST_F(ErrorMessages, RefusedCertificateNamesItsCause) {
  // The plain text of code 23. The expected messages are built from it, so the cause must follow
  // the full text after one space and not replace it.
  const std::string init = "An error occurred while initializing SDK. If the issue persists, kindly contact admin.";
  struct Case {
    int error;
    const char* cause;
  } cases[] = {
      {CORE_ERR_CERT_EXPIRED, "The server's certificate has expired or is not yet valid."},
      {CORE_ERR_CERT_OTHER_NAME, "The server's certificate was issued for another name."},
      {CORE_ERR_CERT_UNKNOWN_CA, "The server's certificate was issued by an unknown authority."},
      {CORE_ERR_CERT_SELF_SIGNED, "The server's certificate is self-signed."},
      {CORE_ERR_CERT_REFUSED, "The server's certificate was refused."},
  };
  for (const auto& c : cases) {
    int code = -1;
    // All five causes share code 23, so the short code cannot tell them apart. The cause has to be
    // taken from the error field of the long word, and a caller that passes in the bare 23 has
    // already lost it.
    EXPECT_EQ(info_ex(word(1, CORE_API_INITIALIZE, 14, c.error), &code), init + " " + c.cause) << c.error;
    EXPECT_EQ(code, 23) << c.error;
  }
  int code = -1;
  // Same API and operation but an error that is no certificate refusal: the text must end without
  // a cause or a trailing space.
  EXPECT_EQ(info_ex(word(1, CORE_API_INITIALIZE, 14, 9), &code), init) << "any other handshake failure";
  EXPECT_EQ(code, 23);
}

TEST_F(ErrorMessages, OptionalOutputs) {
  // With both outputs null the return value is the only way to reach the message. It still belongs
  // to the caller, which is why it is freed here directly and not through info_ex.
  char* msg = coreGetErrorInfoEx(word(1, 36, 0, 27), nullptr, nullptr);
  ASSERT_NE(msg, nullptr);
  EXPECT_STREQ(msg, "Invalid arguments provided.");
  std::free(msg);
}

}  // namespace
