// Every short code the core's error lookup produces is a valid identifier with a text, and the
// records built from codes carry the core's mapping.
#include "sdk/qora_error_info.h"

#include "base/errors/core_error.h"
#include "base/errors/error_state.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The bound is inclusive, so raising QORA_ERR_ID_MAX pulls the new identifiers into this loop
// without an edit here. A short code goes in as it is, with no packing, and has to come back as
// itself.
TEST(QoraErrorInfo, EveryShortCodeIsAnIdentifierWithItsText) {
  for (int id = 0; id <= QORA_ERR_ID_MAX; ++id) {
    QORAError_s e = QORAErrorFromCode(id);
    SCOPED_TRACE(id);
    // 106 reports a success with a text of its own.
    EXPECT_EQ(e.errorCode, id == 106 ? 0 : id);
    // The long code keeps the value that was passed in, even for 106, where the short code turns
    // into 0.
    EXPECT_EQ(e.longErrorCode, id);
    EXPECT_FALSE(e.errorString.empty());
    EXPECT_EQ(e.errorString, QORAErrorText(id));
    // This is the text the lookup gives for a code past the last identifier, so inside the range
    // it would mean an identifier without a text of its own.
    EXPECT_NE(e.errorString, "Internal VUNT error occurred. Contact admin.");
    // Identifiers 338 to 400 share one sentence that differs only in the number, so 338 gives "...
    // failed Err - 338.".
    if (id >= 338 && id <= 400) {
      EXPECT_EQ(e.errorString, "Your identity verification process failed Err - " + std::to_string(id) + ".");
    }
  }
  EXPECT_EQ(QORAErrorText(0), "Success");
  EXPECT_EQ(QORAErrorText(QORA_ERR_ID_MAX + 1), "Internal VUNT error occurred. Contact admin.");
}

TEST(QoraErrorInfo, IdentifiersOfThisLayerHaveTextsOfTheirOwn) {
  // Identifier 2 supplies the general text that the named identifiers must not fall back to. The
  // list is kept by hand: a new identifier is checked only once it is added.
  const std::string generic = QORAErrorText(2);
  const QORAErrorID named[] = {
      QORA_ERR_INVALID_ARGS, QORA_ERR_INVALID_CALLBACKS, QORA_ERR_INVALID_HOST, QORA_ERR_INVALID_PORT,
      QORA_ERR_INVALID_CONNECTION_SETTINGS, QORA_ERR_INVALID_RESUME_DATA, QORA_ERR_INVALID_SERVICE,
      QORA_ERR_FAILED_TO_GET_STREAM_PRIVACYSCOPE, QORA_ERR_FAILED_TO_GET_STREAM_TYPE,
      QORA_ERR_FAILED_TO_WRITE_INTO_STREAM, QORA_ERR_FAILED_TO_END_STREAM, QORA_ERR_FAILED_TO_DESTROY_STREAM,
      QORA_ERR_GET_AGENT_ID, QORA_ERR_GET_SESSION_ID, QORA_ERR_GET_DEVICE_ID, QORA_ERR_GET_SERVICE,
      QORA_ERR_START_SERVICE, QORA_ERR_STOP_SERVICE, QORA_ERR_GET_CONFIG, QORA_ERR_GET_ALL_CHALLENGES,
      QORA_ERR_LOGOFF, QORA_ERR_PARSE_DEVICE_DETAILS, QORA_ERR_INVALID_CHALLENGE_CONFIG, QORA_ERR_INVALID_HTTP_URL,
      QORA_ERR_OUT_OF_MEMORY, QORA_ERR_INVALID_CORE_CONTEXT, QORA_ERR_CIPHERTEXT_LENGTH_INVALID,
      QORA_ERR_CIPHERTEXT_EMPTY, QORA_ERR_PLAINTEXT_EMPTY, QORA_ERR_PLAINTEXT_LENGTH_INVALID, QORA_ERR_USERID_EMPTY,
      QORA_ERR_CHALLENGE_EMPTY, QORA_ERR_FAILED_TO_SERIALIZE_JSON, QORA_ERR_USECASE_EMPTY,
      QORA_ERR_INVALID_NOTIFICATION_HISTORY,
  };
  for (QORAErrorID id : named) EXPECT_NE(QORAErrorText(id), generic) << id;
  EXPECT_EQ(QORAErrorText(QORA_ERR_INVALID_ARGS), "Invalid arguments provided.");
  EXPECT_EQ(QORAErrorText(QORA_ERR_INVALID_CALLBACKS), "Invalid callbacks provided.");
}

TEST(QoraErrorInfo, PackedCoreWordsMapThroughTheCore) {
  struct Case {
    int layer, api, op, error;
    int id;
  } cases[] = {
      {1, 1, 0, 29, QORA_ERR_INVALID_CALLBACKS},
      {1, 1, 0, 30, QORA_ERR_INVALID_HOST},
      {1, 1, 0, 32, QORA_ERR_INVALID_PORT},
      {2, 1, 4, 512, 63},   // a network failure of the runtime
      {3, 1, 0, 451, 148},  // a gateway status
  };
  for (const Case& c : cases) {
    // Packing goes through the core's own function, so the test does not depend on the word's bit
    // layout. The short code is the mapped identifier, while the long code stays the whole packed
    // word: (2, 1, 4, 512) gives 63.
    int word = core_generate_error(c.layer, c.api, c.op, c.error);
    QORAError_s e = QORAErrorFromCode(word);
    EXPECT_EQ(e.longErrorCode, word);
    EXPECT_EQ(e.errorCode, c.id) << c.error;
    EXPECT_EQ(e.errorString, QORAErrorText(c.id));
  }
  QORAError_s ok = QORAErrorFromCode(0);
  EXPECT_EQ(ok.errorCode, 0);
  EXPECT_EQ(ok.errorString, "Success");
}

TEST(QoraErrorInfo, ThePasswordPolicyMessageStandsInFor141) {
  // The message is state held by the core, not by the record. Without the clear below it would
  // still replace the text for 141 in the last check and in later tests of the same process.
  core_set_custom_error_msg("Use at least 12 characters.");
  EXPECT_EQ(QORAErrorFromCode(141).errorString, "Use at least 12 characters.");
  core_clear_custom_error_msg();
  EXPECT_EQ(QORAErrorFromCode(141).errorString, "Provided password does not satisfy the password policy set.");
}

}  // namespace
