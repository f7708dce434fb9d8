// Enumerations of the SDK's public face: error identifiers, challenge operation modes, HTTP
// methods, privacy scopes, log levels and the kinds of application values the SDK asks for.
#pragma once

// Short error identifier: the errorCode of every QORAError_s. The numbering is the core's
// short-code numbering, so every short code the core's error lookup can produce (0 to
// QORA_ERR_ID_MAX) is a valid identifier; QORAErrorText gives the text of each. Only the
// identifiers this layer returns itself, before any core call, carry names.
enum QORAErrorID : int {
  QORA_ERR_NONE = 0,
  QORA_ERR_INVALID_ARGS = 4,
  QORA_ERR_INVALID_CALLBACKS = 7,
  QORA_ERR_INVALID_HOST = 8,
  QORA_ERR_INVALID_PORT = 9,
  QORA_ERR_INVALID_CONNECTION_SETTINGS = 10,
  QORA_ERR_INVALID_RESUME_DATA = 13,
  QORA_ERR_INVALID_SERVICE = 17,
  QORA_ERR_FAILED_TO_GET_STREAM_PRIVACYSCOPE = 18,
  QORA_ERR_FAILED_TO_GET_STREAM_TYPE = 19,
  QORA_ERR_FAILED_TO_WRITE_INTO_STREAM = 20,
  QORA_ERR_FAILED_TO_END_STREAM = 21,
  QORA_ERR_FAILED_TO_DESTROY_STREAM = 22,
  QORA_ERR_GET_AGENT_ID = 29,
  QORA_ERR_GET_SESSION_ID = 30,
  QORA_ERR_GET_DEVICE_ID = 31,
  QORA_ERR_GET_SERVICE = 32,
  QORA_ERR_START_SERVICE = 33,
  QORA_ERR_STOP_SERVICE = 34,
  QORA_ERR_GET_CONFIG = 42,
  QORA_ERR_GET_ALL_CHALLENGES = 43,
  QORA_ERR_LOGOFF = 44,
  QORA_ERR_PARSE_DEVICE_DETAILS = 70,
  QORA_ERR_INVALID_CHALLENGE_CONFIG = 71,
  QORA_ERR_INVALID_HTTP_URL = 72,
  QORA_ERR_OUT_OF_MEMORY = 73,
  QORA_ERR_INVALID_CORE_CONTEXT = 74,
  QORA_ERR_CIPHERTEXT_LENGTH_INVALID = 75,
  QORA_ERR_CIPHERTEXT_EMPTY = 76,
  QORA_ERR_PLAINTEXT_EMPTY = 77,
  QORA_ERR_PLAINTEXT_LENGTH_INVALID = 78,
  QORA_ERR_USERID_EMPTY = 79,
  QORA_ERR_CHALLENGE_EMPTY = 80,
  QORA_ERR_FAILED_TO_SERIALIZE_JSON = 81,
  QORA_ERR_USECASE_EMPTY = 82,
  QORA_ERR_INVALID_NOTIFICATION_HISTORY = 83,
  // The core's identifier for "not supported in the current configuration": what an operation
  // answers when the core function behind it is not part of this build, or when it has nothing
  // to send (it never claims a success it did not have).
  QORA_ERR_FEATURE_NOT_SUPPORTED = 170,

  // The highest short code of the core's error lookup; every value 0..QORA_ERR_ID_MAX has a text.
  QORA_ERR_ID_MAX = 431,
};

// Operation mode of a challenge, passed unchanged between the core and the application. The
// application answers a password challenge of mode 2 or 4 with updatePassword.
typedef int QORAChallengeOpMode;

// Method of an HTTP request sent through the gateway. Any other value reaches the core as
// QORA_HTTP_INVALID, which the core refuses.
enum QORAHttpMethods : int {
  QORA_HTTP_POST = 0,
  QORA_HTTP_GET = 1,
  QORA_HTTP_HEAD = 2,
  QORA_HTTP_PUT = 3,
  QORA_HTTP_DELETE = 4,
  QORA_HTTP_INVALID = 5,
};

// One bit per key of the session's privacy keys.
enum QORAPrivacyScope : int {
  QORA_PRIVACY_SCOPE_SESSION = 1,
  QORA_PRIVACY_SCOPE_DEVICE = 2,
  QORA_PRIVACY_SCOPE_USER = 4,
  QORA_PRIVACY_SCOPE_AGENT = 8,
};

// SDK log level: a line of level L is produced only when the configured level is at least L.
// Level 4 has no tag of its own; it enables everything up to level 4.
enum QORALoggingLevel : int {
  QORA_LOG_NONE = 0,
  QORA_LOG_WARN = 1,
  QORA_LOG_NOTIFY = 2,
  QORA_LOG_NETWORK = 3,
  QORA_LOG_DEBUG = 5,
  QORA_LOG_VERBOSE = 6,
  QORA_LOG_REQRESP = 7,
};

// What the SDK asks of the application's getApplicationSpecificValues.
enum QORAApplicationValueType : int {
  QORA_APP_DATA_DIR = 0,           // application directory; the key-value store lives there
  QORA_APP_NAME = 1,               // application name
  QORA_APP_VERSION = 2,            // application version
  QORA_APP_PLATFORM = 3,           // platform name sent to the gateway
  QORA_APP_FINGERPRINT_EXTRA = 5,  // JSON object merged into the device fingerprint
};
