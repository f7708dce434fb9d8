// Names of the records the core keeps through the host's store. A name is the Base64 text (44
// characters) of SHA-256 over the name parts, concatenated with nothing between them, followed
// by the core's 16-character IV string: the host sees only opaque fixed-length keys, never a
// user identifier or a record kind. Every writer and reader forms its names with the tags
// below so that they meet.
#pragma once

// Length of every record name.
#define STORAGE_KEY_LENGTH 44

// Storage classes passed with each fetch and store.
enum storage_class_t {
  STORAGE_CLASS_ORDINARY = 0,
  STORAGE_CLASS_SECURE = 1,  // platform-protected storage, or refused by the host
  STORAGE_CLASS_TOKENS = 2,  // the user's tokens and local-authentication keys
};

// Record tags (the fixed part naming a record kind).
#define STORAGE_TAG_LAST_LOGGED_IN_USER "LAST_LOGGED_IN_USER"
#define STORAGE_TAG_AUTH_CHALLENGES "AUTHCHLNG"
#define STORAGE_TAG_LDA_POLICY "LDA_POLICY"
#define STORAGE_TAG_DEVICE_TAG "DEVICETAG"
#define STORAGE_TAG_USER_LIST "USERLIST"
#define STORAGE_TAG_TOTP_USER_LIST "TOTP_USER-LIST"
#define STORAGE_TAG_SIM_BINDING_TOKEN_EXISTS "SimbindingTokenExist"
#define STORAGE_TAG_SIM_BINDING_TOKEN "SimbindingToken:"
#define STORAGE_TAG_SIM_BINDING_TOKEN_INFIX ":SimbindingToken:"
#define STORAGE_TAG_LOGIN_ID "LID"
#define STORAGE_TAG_USER_TOKEN "USERTOKEN"
#define STORAGE_TAG_CREDENTIAL_TOKEN "token"  // after a ":" part
#define STORAGE_TAG_USER_DATA "USERDATA"
#define STORAGE_TAG_SECURE_RANDOM_KEY "SECURERANDOMKEY"
#define STORAGE_TAG_CONFIGURED_AUTH "CONFIGUREDAUTH"
#define STORAGE_TAG_LDA_CATEGORY "LDA_CATEGORY"
#define STORAGE_TAG_LDA_REG "LDA_REG"
#define STORAGE_TAG_LDA_PATTERN_KEY "LDA_PATTERN_KEY"
#define STORAGE_TAG_DEVICE_LDA "DeviceLDA"
#define STORAGE_TAG_LDA_RANDOM "LDA_RANDOM"
#define STORAGE_TAG_LDA_MGMT_ATTEMPTS_LEFT "lda_mgmt_attempts_left"
#define STORAGE_TAG_LDA_BIO_DOMAIN_VALUE "lda_bio_domain_value"
#define STORAGE_TAG_TOTP_CONFIG "totpConfig"
#define STORAGE_TAG_ATTEMPTS_LEFT "attempts_left"
#define STORAGE_TAG_DEFAULT_ATTEMPTS_LEFT "default_attempts_left"
#define STORAGE_TAG_AUTHENTICATED_WITH "AUTHENTICATEDWITH"
#define STORAGE_TAG_USER_ACTIVATED_AUTH_TYPE "USER_ACTIVATED_AUTH_TYPE"
#define STORAGE_TAG_MTLS_P12_CERT_DATA "mtls_p12_cert_data"

// Writes the name of the parts (first, then further texts up to a NULL) into *name (new heap
// text, the caller frees it) and 44 into *name_len. A NULL first part returns at once without
// touching either place; parts that concatenate to nothing (or a digest failure) give a NULL
// name and leave *name_len alone. Logs "Generated Keys %s :: %s" at level 7.
void Generate_Storage_Key(char** name, int* name_len, const char* first, ...);

// The name of the parts seed, ":", seed reversed: a key text derived from a seed. A text
// already in *key is released first. 0, or 1 for a missing or empty seed or a missing place
// (the place is then untouched). The seed and the key are masked in every log line.
int GeneratetKey(const char* seed, char** key);

// Reverses text[first..last] in place; nothing happens unless first < last.
void str_reverse(char* text, int first, int last);
