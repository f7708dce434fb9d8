// The SDK error texts: rows as the user reads them, the shared pattern of 337 to 400, and what
// an identifier without a row or outside the table reads.
#include "appcore/qora_controller.h"
#include "appcore/sdk_error_texts.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Both the text of row 2 and the fallback for every identifier that has no row.
const char kRow2[] = "Internal QORA error occurred. Please try again.";

struct TextCase {
  int id;
  const char* text;
};

TEST(SdkErrorTexts, Rows) {
  // 337, 365 and 400 are the first, one middle and the last identifier of the shared pattern; each
  // text must carry its own number.
  const TextCase cases[] = {
      {0, "Success"},
      {2, kRow2},
      {4, "Invalid arguments provided."},
      {262, "Invalid arguments provided."},
      {89, "__FINGERPRINT__ authentication cancelled by user"},
      {160,
       "An attempt to activate local device authentication (__LDA__) was skipped or failed. You can activate this "
       "from settings at a later point in time."},
      {68, "An error occured while fetching notification history. Please try again or Kindly contact admin if the "
           "issue persists."},
      {317, "IDV eror failed to create database."},
      {336, "IDV PALM capture library not found."},
      {337, "Your identity verification process failed Err - 337."},
      {365, "Your identity verification process failed Err - 365."},
      {400, "Your identity verification process failed Err - 400."},
      {402, "Failed to perform operation, invalid input provided, please try again. If the issue persists, kindly "
            "contact admin."},
      {414, "You have been logged out due to security reasons.Kindly login to activate your device."},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(SdkErrorText(c.id), QString::fromUtf8(c.text)) << c.id;
    // The controller's lookup must give the same text as the table for each row.
    EXPECT_EQ(QoraController::GetErrorString(static_cast<QORAErrorID>(c.id)), QString::fromUtf8(c.text)) << c.id;
  }
}

TEST(SdkErrorTexts, IdentifiersWithoutARowAndOutOfRangeReadAsRowTwo) {
  const int gaps[] = {144, 145, 172, 173, 174, 175, 176, 208, 218, 261, 272, 279,
                      286, 287, 288, 289, 290, 291, 292, 309, 326, 401, 412};
  for (int id : gaps) EXPECT_EQ(SdkErrorText(id), QString::fromUtf8(kRow2)) << id;
  // -1 and 415 lie just outside the two ends of the table, which runs from 0 to 414.
  for (int id : {-1, 415, 431, 100000}) EXPECT_EQ(SdkErrorText(id), QString::fromUtf8(kRow2)) << id;
}

TEST(SdkErrorTexts, EveryOtherIdentifierHasItsOwnNonEmptyText) {
  // A row lost or shifted while editing the table shows up as a gap text or an empty text.
  const std::set<int> gaps{144, 145, 172, 173, 174, 175, 176, 208, 218, 261, 272, 279,
                           286, 287, 288, 289, 290, 291, 292, 309, 326, 401, 412};
  // Of the 415 identifiers, the 23 gaps and row 2 are left out, so 391 are checked.
  for (int id = 0; id <= 414; ++id) {
    // Row 2 has the fallback text as its own, so it would fail the comparison below.
    if (gaps.count(id) || id == 2) continue;
    const QString text = SdkErrorText(id);
    EXPECT_FALSE(text.isEmpty()) << id;
    // Texts may repeat between rows, as for 4 and 262, so each is compared with the fallback alone
    // and not with the others.
    EXPECT_NE(text, QString::fromUtf8(kRow2)) << id;
  }
}

}  // namespace
