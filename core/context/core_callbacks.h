// The host's callback table.
//
// The procedural core knows nothing of the SDK's interface classes. At initialisation the host
// hands it a table of plain function entries (`core_callbacks_t`) and an opaque host context that
// the interface layer builds and the core never looks into. The core copies the entries into its context and,
// whenever it needs the host, calls one entry with the host context as given at initialisation.
//
// Rules every entry follows:
//  - An entry the host leaves empty (NULL) is not called; the raiser skips it or turns it into its
//    own error where the flow waits for an answer.
//  - Texts, lists, responses, request statuses and status records the core passes stay the
//    core's and are valid only during the call; a host function that keeps anything copies it.
//  - Every output handed back through an address argument is a new NUL-terminated heap text (or
//    a NULL-terminated heap list of such texts) that the core releases with free().
//  - Positions are fixed: an entry out of place would be called with another entry's arguments,
//    so the layout is pinned by the static assertions at the end of this file.
//
// The older, shorter table (`core_callbacks_legacy_t`) is accepted too; the core refuses an
// initialisation that supplies both forms.
#pragma once

#include <cstddef>

// ---- records owned by other parts of the core, only passed through here ----------------------

typedef struct core_ctx_t core_ctx_t;                                  // the core context
// Left incomplete in this header: code that knows only this declaration can pass the pointer on
// but cannot read, copy or size the object.
typedef struct core_challenge_response_t core_challenge_response_t;    // result-and-challenge object

// ---- small records and enumerations that cross the table -------------------------------------

// The gateway's status of a reply, lent to result callbacks.
typedef struct core_request_status_t {
  // Most entries get this record by pointer, pfnSessionTerminated by value. Even that copy shares
  // the message pointer with the core, so a host that keeps the text must duplicate it in both
  // cases.
  int status_code;
  char* message;
} core_request_status_t;

// One {key, value} information entry of a challenge.
typedef struct core_challenge_info_t {
  // Reaches the host through core_chlng_info_list_t, an array of pointers to such records that
  // ends with a NULL pointer. Both texts stay the core's.
  char* key;
  char* value;
} core_challenge_info_t;

// One challenge/response pair of a challenge.
typedef struct chlng_resp_t_ {
  // pfnGetSecretAnswer gets a single pair by pointer. The secret-question selection uses groups of
  // plain texts instead.
  char* challenge;
  char* response;
} chlng_resp_t_;

// One element of a header list exchanged with the core; a list ends with an empty entry.
typedef struct core_http_header {
  // Header lists are arrays of the records themselves, not of pointers as with challenge
  // information. pfnVuntHttpResponse also passes a count next to the array.
  char* name;
  char* value;
} core_http_header;

// Session information passed with the time-out notices and the extension answer.
typedef struct core_general_info_t {
  // Shared by pfnSessionTimeOutNotification and pfnSessionExtentionResponse. A host that shows the
  // notice later must duplicate this text during the call, because copying the record alone copies
  // just the pointer.
  char* workflow_name;  // the flow in progress; freed by the core after the call
  int session_type;     // 0 application session, 1 user session, 2 neither
} core_general_info_t;

// Declared ahead to break a circle: the status entry takes the record by value, and the record
// holds a pointer to such an entry. A function type may name an incomplete type as a parameter, so
// the entry type can come first.
typedef struct core_status_t_ core_status_t_;

// What a status record reports (its status_type), and so which payload it carries.
enum e_core_status_type : int {
  // The numbers reach the host as a plain int in status_type, so they are part of the interface: a
  // new kind needs a new number, and an existing one must keep its own.
  CORE_STATUS_NONE = 0,                     // nothing the host is told of
  CORE_STATUS_INITIALIZED = 1,              // initialisation and the application session
  CORE_STATUS_TERMINATED = 2,               // the context ended
  CORE_STATUS_RESUMED = 3,                  // the runtime resumed
  CORE_STATUS_PAUSED = 4,                   // the runtime paused (the context ended)
  CORE_STATUS_CONFIG = 5,                   // the configuration answer
  CORE_STATUS_CHECK_CHALLENGE = 6,          // a login answer, the user session
  CORE_STATUS_UPDATE_CHALLENGE = 7,         // a credential-update answer
  CORE_STATUS_ALL_CHALLENGES = 8,           // the list of every challenge
  CORE_STATUS_LOG_OFF = 9,                  // the log-off answer
  CORE_STATUS_FORGOT_PASSWORD = 10,         // the forgot-password answer
  CORE_STATUS_POST_LOGIN_CHALLENGES = 11,   // the post-login challenges
  CORE_STATUS_DEVICE_DETAILS = 12,          // the registered devices
  CORE_STATUS_UPDATE_DEVICE_DETAILS = 13,   // a device update
  CORE_STATUS_NOTIFICATIONS = 14,           // the pending notifications
  CORE_STATUS_UPDATE_NOTIFICATION = 15,     // a notification answered
  CORE_STATUS_NOTIFICATION_HISTORY = 16,    // the notification history
  // The numbering jumps from 16 to 22, and 17 to 21 have no name in this list. A table indexed by
  // status type would therefore need 23 places, not 18.
  CORE_STATUS_NOTIFICATIONS_EX = 22,        // the pending notifications, extended request
};

// The host's status entry; also the type of the core's own status dispatcher.
typedef int (*pfnVuntStatusUpdate_t)(core_status_t_ status);

// The record every status callback receives.
struct core_status_t_ {
  core_ctx_t* core_ctx;                  // NULL when the context is gone
  // Entries 2, 5 and 9 take this record as their sole argument, so the host context has to travel
  // inside it. Other entries receive it as a separate argument.
  void* app_ctx;                         // the host context
  // Unsigned here, while the entries with a separate error argument use int. A test for a negative
  // value would not work on this field; compare with 0.
  unsigned int error;                    // packed error word, 0 = success
  // Must be read before payload, since the void pointer itself does not tell which type to cast
  // to.
  int status_type;                       // e_core_status_type
  // The record is passed by value, but the copy is shallow and points at the core's payload. A
  // host that queues the record for another thread must copy the payload's content first, or it
  // reads freed memory.
  void* payload;                         // type-specific payload, freed by the core after the call
  // The core's dispatcher has the same signature and receives nothing but the record, so the entry
  // to call for the host can be carried along in it.
  pfnVuntStatusUpdate_t host_status_cb;  // the host's status entry
};

// Status of a credentials answer.
enum e_core_iwa_auth_status : int {
  // Written through the out_status argument of pfnGetCredentials. That entry returns void, so this
  // value is how a host tells a refusal or a later answer from credentials handed over at once.
  CORE_IWA_CREDS_GIVEN = 0,
  CORE_IWA_CREDS_REFUSED = 1,
  CORE_IWA_CREDS_PENDING = 2,  // the host will call coreSetIWACredentials
};

// Authentication type of a user.
enum e_core_chlng_auth_type : int {
  // The values are not consecutive: 3 and 4 have no name here. pfnCheckLdaCapabilities receives
  // this type together with the policy, next to the list of candidate authenticators.
  CORE_CHLNG_AUTH_NONE = 0,
  CORE_CHLNG_AUTH_MANUAL_ONLY = 1,  // "ZAVRID_MANUAL_ONLY"
  CORE_CHLNG_AUTH_MANUAL_LDA = 2,   // "ZAVRID_MANUAL_LDA"
  CORE_CHLNG_AUTH_PASSWORDLESS = 5, // "ZAVRID_PASSWORDLESS"
};

// Goes with the capability check (22) and with both authenticator prompts (33 and 35), so a host
// can apply one restriction when it reports what is supported and when it prompts.
enum e_lda_policy_t : int {
  CORE_LDA_POLICY_ANY = 0,
  CORE_LDA_POLICY_BIOMETRIC_ONLY = 1,
};

// Among the entries only pfnGetLdaAuth takes a category. It follows the policy there, and both are
// separate enumerations with the values 0 and 1, so their order is easy to mix up.
enum e_core_lda_category_t : int {
  CORE_LDA_CATEGORY_NORMAL = 0,
  CORE_LDA_CATEGORY_STRONG = 1,
};

// Operation mode that travels with challenge callbacks and setters.
enum e_core_challenge_op_t : int {
  // One entry can serve several flows: pfnGetPassword, for example, has the same arguments for a
  // login, a new password and an update. The host has to look at the mode to know what it is
  // asking the user for.
  CORE_CHLNG_OP_VERIFY = 0,                // answer during login
  CORE_CHLNG_OP_SET = 1,                   // set a credential during activation
  CORE_CHLNG_OP_UPDATE = 2,                // credential update after login
  CORE_CHLNG_OP_NOTIFICATION_AUTH = 3,     // saved password challenge authorising a notification
  CORE_CHLNG_OP_EXPIRED_UPDATE = 4,        // password update on expiry
  CORE_CHLNG_OP_LDA_MANAGEMENT = 5,
  CORE_CHLNG_OP_IDV_BIO_OPT_IN = 6,
  CORE_CHLNG_OP_IDV_BIO_OPT_OUT = 7,
  CORE_CHLNG_OP_IDV = 8,
  CORE_CHLNG_OP_IDV_USECASE = 9,
  CORE_CHLNG_OP_IDV_USECASE_EX = 10,
  // The numbers 11, 13 and 16 have no name here. Modes cross the table as their numeric value, so
  // the ones after a gap must not be moved up to close it.
  CORE_CHLNG_OP_STEPUP_SIGN = 12,
  CORE_CHLNG_OP_ADD_PASSWORD = 14,
  CORE_CHLNG_OP_LDA_MANAGEMENT_EX = 15,
  // First value of an inclusive range. The modes between the two ends have no names, so test with
  // >= FIRST and <= LAST: 20 belongs to the range although no enumerator equals it. The fixed int
  // type lets the enumeration hold such a value.
  CORE_CHLNG_OP_SIMBINDING_FIRST = 17,
  CORE_CHLNG_OP_SIMBINDING_LAST = 24,
};

// Authenticator kinds.
enum e_core_lda_type_t : int {
  // The same kinds appear in two forms. pfnCheckLdaCapabilities exchanges lists of texts, while
  // the prompts pass these numbers, so a new kind needs both a number and a text. The values 6 and
  // 7 have no name here.
  CORE_LDA_NONE = 0,
  CORE_LDA_FINGERPRINT = 1,          // "FingerPrint"
  CORE_LDA_FACE = 2,                 // "FaceRecognition"
  CORE_LDA_PATTERN = 3,              // "Pattern"
  CORE_LDA_PASSWORD = 4,             // "Password"
  CORE_LDA_SECQA = 5,                // "SecQA" (credential kind only)
  CORE_LDA_DEVICE_PASSCODE = 8,      // "DevicePasscode"
  CORE_LDA_DEVICE = 9,               // "DeviceLDA"
  CORE_LDA_CONSENT_BIOMETRIC = 10,   // consent kind used instead of 1 or 2 on "android"
  CORE_LDA_IDV_SERVER_BIOMETRIC = 11 // "IDVServerBiometric"
};

// Passed to pfnDeviceAuthManagementStatusEx with the authenticator kind. Zero means disable, not
// idle: a variable of this type that is merely zeroed reads as a disable operation, so the idle
// state has to be set explicitly.
enum e_core_lda_op_mode_t : int {
  CORE_LDA_OP_DISABLE = 0,
  CORE_LDA_OP_ENABLE = 1,
  CORE_LDA_OP_IDLE = 2,  // no management operation under way
};

// Queries of the wrapper-specific-values entry.
enum e_wrapper_type_info_t : int {
  // Queries start at 1, so a zeroed value is no valid query. Whatever is asked, the answer comes
  // back as a heap text through out_text, even for the yes-or-no lockout queries.
  CORE_WRAPPER_FINGERPRINT_DOMAIN = 1,
  CORE_WRAPPER_FACE_DOMAIN = 2,
  CORE_WRAPPER_FINGERPRINT_LOCKOUT = 3,  // "true" when locked out
  CORE_WRAPPER_FACE_LOCKOUT = 4,         // "true" when locked out
  CORE_WRAPPER_IDV_SDK_VERSION = 5,
  CORE_WRAPPER_ADDON_VERSION = 6,
  CORE_WRAPPER_SDK_FRAMEWORK = 7,
};

// Progress states of the initialisation-progress entry (filled by hosts, never raised).
enum e_core_init_progress_state_t : int {
  // Exists so that pfnInitProgress_t has a parameter type. The entry keeps its place in the table
  // although the core does not call it.
  CORE_INIT_PROGRESS_NONE = 0,
};

// Authentication level of a step-up.
enum e_core_auth_levels_t : int {
  // There is no level 2. The enumerator's number is its value, so LEVEL_3 is 3 although it stands
  // third after NONE is counted as the first: do not derive a level from its place in the list.
  CORE_AUTH_LEVEL_NONE = 0,
  CORE_AUTH_LEVEL_1 = 1,
  CORE_AUTH_LEVEL_3 = 3,
  CORE_AUTH_LEVEL_4 = 4,
};

// Step-up credential.
enum core_stepup_authenticator_t : int {
  // Numbered independently of e_core_lda_type_t: "Password" is 2 here and 4 there, "DeviceLDA" 3
  // and 9, "IDVServerBiometric" 1 and 11. Convert between the two by name; a cast would turn
  // step-up password (2) into face recognition.
  CORE_STEPUP_AUTH_NONE = 0,
  CORE_STEPUP_AUTH_IDV_SERVER_BIOMETRIC = 1,  // "IDVServerBiometric"
  CORE_STEPUP_AUTH_PASSWORD = 2,              // "Password"
  CORE_STEPUP_AUTH_DEVICE_LDA = 3,            // "DeviceLDA"
};

// ---- entry types, in table order ---------------------------------------------------------------
// "host" is the host context; texts are NUL-terminated; lists are NULL-terminated.

typedef const char* const* core_text_list_t;                 // list of texts
// Two levels, both ended by a NULL pointer: walk the outer list to its NULL and, for each group,
// the inner list to its own. The const on both levels and on the texts keeps the host from
// changing them.
typedef const char* const* const* core_prompt_list_t;        // list of lists of texts
// The const covers the array of pointers, not the records they point to. The type would let a host
// write to a record, but the records remain the core's.
typedef core_challenge_info_t* const* core_chlng_info_list_t; // list of information entries

/*  1 */ typedef int (*pfnDeviceFPRequested_t)(char** out_text, void* host, int details_kind);
/*  2 */ typedef void (*pfnUpdateCoreContext_t)(core_status_t_ status);
/*  3 */ typedef int (*pfnGetOwnPID_t)(void* host);
/*  4 */ typedef int (*pfnGetRequestor_t)(void* host, int local_port, int* out_pid);
/*  5 */ // pfnVuntStatusUpdate_t above
/*  6 */ typedef void (*pfnGetCredentials_t)(void* host, const char* url, char** out_user, char** out_password,
                                             e_core_iwa_auth_status* out_status);
/*  7 */ typedef int (*pfnGetDeviceToken_t)(char** out_text, void* host);
/*  8 */ typedef void (*pfnVuntHttpResponse_t)(void* response_ctx, int request_id, int status_code,
                                               const char* status_text, core_http_header* headers,
                                               int header_count, const unsigned char* body, size_t body_len,
                                               int error);
/*  9 */ typedef void (*pfnSessionTimeout_t)(core_status_t_ status);
/* 10 */ typedef void (*pfnSessionTerminated_t)(void* host, core_request_status_t status, int error);
/* 11 */ typedef void (*pfnPrintLogRequest_t)(void* host, int level, const char* text);
/* 12 */ typedef int (*pfnStoreCRData_t)(core_ctx_t* core, void* host, const char* user_id, const char* app_id,
                                         const char* data);
/* 13 */ typedef int (*pfnClearCRData_t)(core_ctx_t* core, void* host, const char* user_id, const char* app_id);
/* 14 */ typedef int (*pfnFetchCRData_t)(core_ctx_t* core, void* host, const char* user_id, const char* app_id,
                                         char** out_text);
/* 15 */ typedef int (*pfnCheckIsCRDataAvailable_t)(core_ctx_t* core, void* host, const char* user_id,
                                                    const char* app_id);
/* 16 */ typedef int (*pfnStorePrivateKey_t)(core_ctx_t* core, void* host, const char* user_id, const char* app_id,
                                             const char* value);
/* 17 */ typedef int (*pfnFetchPrivateKey_t)(core_ctx_t* core, void* host, const char* user_id, const char* app_id,
                                             char** out_text);
/* 18 */ typedef int (*pfnClearPrivateKey_t)(core_ctx_t* core, void* host, const char* user_id, const char* app_id);
/* 19 */ typedef int (*pfnFetchData_t)(void* host, const char* key, char** out_text, int storage_flag);
/* 20 */ typedef int (*pfnStoreData_t)(void* host, const char* key, const char* value, int storage_flag);
/* 21 */ typedef int (*pfnClearData_t)(void* host, const char* key);
/* 22 */ typedef int (*pfnCheckLdaCapabilities_t)(void* host, core_text_list_t candidates, char*** out_supported,
                                                  int* out_count, e_core_chlng_auth_type auth_type,
                                                  e_lda_policy_t policy);
/* 23 */ typedef int (*pfnCredsAvailableForUpdation_t)(void* host, const char* user_id, core_text_list_t cred_names,
                                                       int error);
/* 24 */ typedef int (*pfnUpdateCredsResponse_t)(void* host, const char* user_id, const char* cred_type,
                                                 core_request_status_t* status, int error);
/* 25 */ typedef int (*pfnGetTotpPassword_t)(void* host, const char* user_id, e_core_challenge_op_t op_mode,
                                             int attempts_left, core_challenge_response_t* response, int error);
/* 26 */ typedef void (*pfnTotpGenerated_t)(void* host, const char* user_id, const char* code, int seconds_left,
                                            int error);
/* 27 */ typedef int (*pfnTotpRegistrationStatus_t)(void* host, int error);
/* 28 */ typedef int (*pfnUserLoggedin_t)(void* host, const char* user_id, core_challenge_response_t* response,
                                          int error);
/* 29 */ typedef int (*pfnUserLoggedOff_t)(void* host, core_challenge_response_t* response, int error);
/* 30 */ typedef int (*pfnActivateNewDeviceOptions_t)(void* host, const char* user_id, core_text_list_t option_names,
                                                      core_chlng_info_list_t option_details);
/* 31 */ typedef int (*pfnActivateUserOptions_t)(void* host, const char* user_id, core_text_list_t option_names,
                                                 core_chlng_info_list_t option_details);
/* 32 */ typedef int (*pfnGetDeviceName_t)(void* host, const char* user_id, const char* proposed_name,
                                           core_challenge_response_t* response, int error);
/* 33 */ typedef int (*pfnGetLdaAuth_t)(void* host, const char* user_id, e_core_challenge_op_t op_mode,
                                        e_core_lda_type_t lda_type, int attempts_left, core_chlng_info_list_t info,
                                        e_lda_policy_t policy, e_core_lda_category_t category,
                                        core_challenge_response_t* response, int error);
/* 34 */ typedef int (*pfnGetWrapperSpecificValues_t)(void* host, e_wrapper_type_info_t query, char** out_text);
/* 35 */ typedef int (*pfnGetTotpLdaAuth_t)(void* host, const char* user_id, e_core_challenge_op_t op_mode,
                                            e_core_lda_type_t lda_type, e_lda_policy_t policy, int value,
                                            core_chlng_info_list_t info, int error);
/* 36 */ typedef int (*pfnGetPassword_t)(void* host, const char* user_id, e_core_challenge_op_t op_mode,
                                         int attempts_left, core_challenge_response_t* response, int error);
/* 37 */ typedef void (*pfnGetSecretAnswer_t)(void* host, const char* user_id, e_core_challenge_op_t op_mode,
                                              int attempts_left, chlng_resp_t_* pair,
                                              core_challenge_response_t* response, int error);
/* 38 */ typedef void (*pfnSelectSecretQuestionAnswer_t)(void* host, const char* user_id,
                                                         e_core_challenge_op_t op_mode, core_prompt_list_t groups,
                                                         int count_to_answer, core_challenge_response_t* response,
                                                         int error);
/* 39 */ typedef int (*pfnGetActivationCode_t)(void* host, const char* user_id, const char* prompt,
                                               int attempts_left, core_challenge_response_t* response, int error);
/* 40 */ typedef int (*pfnGetUser_t)(void* host, core_text_list_t stored_users, const char* last_logged_in_user,
                                     core_challenge_response_t* response, int error);
/* 41 */ typedef int (*pfnInitProgress_t)(void* host, e_core_init_progress_state_t state, const char* text1,
                                          const char* text2);
/* 42 */ typedef int (*pfnInitFailure_t)(void* host, int error);
/* 43 */ typedef int (*pfnInitializeCompleted_t)(void* host, core_challenge_response_t* response);
/* 44 */ typedef int (*pfnClearTotpCtx_t)(void* host);
/* 45 */ typedef int (*pfnDestroyTotpCtx_t)(void* host);
/* 46 */ typedef void (*pfnLoginIdUpdateStatus_t)(void* host, const char* login_id, core_request_status_t* status,
                                                  int error);
/* 47 */ typedef void (*pfnGetLoginId_t)(void* host);
/* 48 */ typedef void (*pfnForgotLoginIdStatus_t)(void* host, core_request_status_t* status, int error);
/* 49 */ typedef void (*pfnHandleCustomChallenge_t)(void* host, const char* user_id, const char* challenge_json,
                                                    core_challenge_response_t* response, int error);
/* 50 */ typedef void (*pfnGetPlatform_t)(void* host, char** out_text);
/* 51 */ typedef void (*pfnGetUsersBiometrics_t)(void* host, const char* user_id, int attempts_left,
                                                 e_core_challenge_op_t op_mode, core_challenge_response_t* response,
                                                 int error);
/* 52 */ typedef int (*pfnDeviceAuthManagementStatusEx_t)(void* host, const char* user_id,
                                                          e_core_lda_op_mode_t lda_op_mode,
                                                          e_core_lda_type_t lda_type, core_request_status_t* status,
                                                          int error);
/* 53 */ typedef void (*pfnJwtRefreshedTokenReceived_t)(void* host, const char* token_json,
                                                        core_request_status_t* status, int error);
/* 54 */ typedef void (*pfnGetIdvDocScan_t)(void* host, const char* user_id, e_core_challenge_op_t op_mode,
                                            int attempts_left, core_prompt_list_t prompts,
                                            core_challenge_response_t* response, int error);
/* 55 */ typedef void (*pfnGetIdvBiometricOptIn_t)(void* host, const char* user_id, core_prompt_list_t prompts,
                                                   e_core_challenge_op_t op_mode, core_challenge_response_t* response,
                                                   int error);
/* 56 */ typedef pfnGetIdvDocScan_t pfnGetIdvSelfieBiometric_t;
/* 57 */ typedef void (*pfnGetIdvConfirmSelfieBiometric_t)(void* host, const char* user_id, int attempts_left,
                                                           core_prompt_list_t prompts, e_core_challenge_op_t op_mode,
                                                           core_challenge_response_t* response, int error);
/* 58 */ typedef void (*pfnCheckUserBioTemplateResponse_t)(void* host, const char* user_id, const char* text,
                                                           core_request_status_t* status, int error);
/* 59 */ typedef void (*pfnServerBiometricChallenge_t)(void* host, const char* user_id, const char* text, int value1,
                                                       int value2, core_request_status_t* status, int error);
/* 60 */ typedef pfnServerBiometricChallenge_t pfnServerBiometricAuthResponse_t;
/* 61 */ typedef void (*pfnIdvBioOptinOptoutStatus_t)(void* host, const char* user_id, const char* text,
                                                      e_core_challenge_op_t op_mode, core_request_status_t* status,
                                                      int error);
/* 62 */ typedef pfnIdvBioOptinOptoutStatus_t pfnUpdateIdvBiometricStatus_t;
/* 63 */ typedef pfnGetIdvBiometricOptIn_t pfnGetIdvKyc_t;
/* 64 */ typedef pfnGetIdvDocScan_t pfnGetIdvSelfieBiometricTemplate_t;
/* 65 */ typedef void (*pfnFetchTransactionIdFailure_t)(void* host, const char* user_id,
                                                        e_core_challenge_op_t op_mode, const char* transaction_id,
                                                        const char* use_case, const char* reason,
                                                        const char* for_user_id, const char* additional_info,
                                                        core_request_status_t* status, int error);
/* 66 */ typedef void (*pfnIdvUsecaseResponse_t)(void* host, const char* user_id, int usecase_mode,
                                                 const char* data, core_request_status_t* status, int error);
/* 67 */ typedef int (*pfnUserEnrollmentResponse_t)(void* host, const char* response_text,
                                                    core_request_status_t* status, int error);
/* 68 */ typedef pfnUserEnrollmentResponse_t pfnResetUserResponse_t;
/* 69 */ typedef void (*pfnIdvDocAndSelfieMatchResponse_t)(void* host, const char* user_id, const char* response_text,
                                                           int usecase_mode, core_request_status_t* status,
                                                           int error);
/* 70 */ typedef pfnIdvDocAndSelfieMatchResponse_t pfnIdvKycResponse_t;
/* 71 */ typedef void (*pfnRecordTransactionIdResponse_t)(void* host, const char* user_id, const char* audit_info,
                                                          core_request_status_t* status, int error);
/* 72 */ typedef int (*pfnGetUserConsentForLda_t)(void* host, const char* user_id, e_core_challenge_op_t op_mode,
                                                  e_core_lda_type_t lda_type, core_challenge_response_t* response,
                                                  int error);
/* 73 */ typedef void (*pfnIdvUsecaseResponseEx_t)(void* host, const char* user_id, const char* text,
                                                   int usecase_mode, const char* data, core_request_status_t* status,
                                                   int error);
/* 74 */ typedef void (*pfnSignDataResponse_t)(void* host, const char* text1, const char* text2, const char* text3,
                                               const char* text4, core_request_status_t* status, int error);
/* 75 */ typedef void (*pfnAuthenticateuserAndSignDataResponse_t)(void* host, const char* user_id, int value,
                                                                  const char* text1, const char* text2,
                                                                  const char* text3, e_core_auth_levels_t level,
                                                                  core_stepup_authenticator_t authenticator,
                                                                  core_request_status_t* status, int error);
/* 76 */ typedef int (*pfnGetEmailAccessCode_t)(void* host, const char* user_id, const char* prompt,
                                                int attempts_left, core_challenge_response_t* response, int error);
/* 77 */ typedef int (*pfnGetSmsAccessCode_t)(void* host, const char* user_id, const char* prompt, int attempts_left,
                                              e_core_challenge_op_t op_mode, core_challenge_response_t* response,
                                              int error);
/* 78 */ typedef void (*pfnZavridDigitalIdentityResponse_t)(void* host, const char* user_id,
                                                            const char* response_text, core_request_status_t* status,
                                                            int error);
/* 79 */ typedef void (*pfnRegisterSelfieBiometric_t)(void* host, const char* user_id, int attempts_left, int value,
                                                      core_prompt_list_t prompts, core_challenge_response_t* response,
                                                      int error);
/* 80 */ typedef void (*pfnGetWhatsappAccessCode_t)(void* host, const char* user_id, const char* prompt,
                                                    int attempts_left, core_challenge_response_t* response, int error);
/* 81 */ typedef pfnGetWhatsappAccessCode_t pfnGetMobileAccessCode_t;
/* 82 */ typedef void (*pfnAuthenticationOptionsAvailable_t)(void* host, const char* user_id,
                                                             core_text_list_t option_names,
                                                             e_core_challenge_op_t op_mode,
                                                             core_challenge_response_t* response, int error);
/* 83 */ typedef void (*pfnSessionTimeOutNotification_t)(void* host, const char* user_name, const char* message,
                                                         int seconds_left, int can_extend,
                                                         core_general_info_t* info);
/* 84 */ typedef void (*pfnSessionExtentionResponse_t)(void* host, const char* user_name, core_general_info_t* info,
                                                       core_request_status_t* status, int error);
/* 85 */ typedef void (*pfnGetUserConsentForSimbinding_t)(void* host, e_core_challenge_op_t op_mode,
                                                          core_challenge_response_t* response, int error);
/* 86 */ typedef pfnGetUserConsentForSimbinding_t pfnGetSimInfoFromUserForSimbinding_t;
/* 87 */ typedef pfnGetUserConsentForSimbinding_t pfnGetSimDetailsForSimbinding_t;
/* 88 */ typedef void (*pfnInitiateSimbindingRegistration_t)(void* host, e_core_challenge_op_t op_mode,
                                                             const char* text1, const char* text2,
                                                             core_challenge_response_t* response, int error);
/* 89 */ typedef void (*pfnGetUserAccountConfirmationForSimbinding_t)(void* host, e_core_challenge_op_t op_mode,
                                                                      core_text_list_t accounts,
                                                                      core_challenge_response_t* response,
                                                                      int error);
/* 90 */ typedef void (*pfnLogSiemEvent_t)(void* host, const char* text1, const char* text2, const char* text3,
                                           core_request_status_t* status, int error);

// ---- the newer table: 90 entries in fixed order ----------------------------------------------

typedef struct core_callbacks_t {
  // The output address comes before the host context here and in pfnGetDeviceToken, while most
  // entries start with the host context. Both are pointers, and a char** converts to void*
  // silently, so check the order when writing a call.
  pfnDeviceFPRequested_t pfnDeviceFPRequested;                              //  1
  // Gets the status record by value, as pfnVuntStatusUpdate does, but returns nothing. The two
  // entry types therefore cannot be assigned to each other.
  pfnUpdateCoreContext_t pfnUpdateCoreContext;                              //  2
  // Delivers the process ID as its return value. pfnGetRequestor next to it uses an output address
  // for the ID instead.
  pfnGetOwnPID_t pfnGetOwnPID;                                              //  3
  // Maps a local port to a process ID. The ID goes to out_pid, which leaves the return value free
  // for the outcome.
  pfnGetRequestor_t pfnGetRequestor;                                        //  4
  pfnVuntStatusUpdate_t pfnVuntStatusUpdate;                                //  5
  pfnGetCredentials_t pfnGetCredentials;                                    //  6
  pfnGetDeviceToken_t pfnGetDeviceToken;                                    //  7
  // The first argument is the context of the response, not the host context. The body comes with
  // its own length and may hold zero bytes, so use body_len and not a text function. The HTTP
  // status and the core's error are separate arguments.
  pfnVuntHttpResponse_t pfnVuntHttpResponse;                                //  8
  pfnSessionTimeout_t pfnSessionTimeout;                                    //  9
  // Unlike the other entries that take a request status, this one gets it by value, so there is no
  // pointer to test for NULL.
  pfnSessionTerminated_t pfnSessionTerminated;                              // 10
  // TerminateCoreContext pairs this entry with the host context to decide whether the process's
  // logging still belongs to the ending context. It reads both before clearing the context's
  // fields, then switches logging off if the pair still matches.
  pfnPrintLogRequest_t pfnPrintLogRequest;                                  // 11
  // Entries 12 to 18 receive both the core context and the host context, then the user ID and
  // application ID that together name the stored item. A host should use both IDs in its key, or
  // items of different users would overwrite one another.
  pfnStoreCRData_t pfnStoreCRData;                                          // 12
  pfnClearCRData_t pfnClearCRData;                                          // 13
  pfnFetchCRData_t pfnFetchCRData;                                          // 14
  // Reports through its return value whether data is stored, with no output address. The
  // private-key entries have no such query.
  pfnCheckIsCRDataAvailable_t pfnCheckIsCRDataAvailable;                    // 15
  // Has the same signature as pfnStoreCRData, so the compiler accepts one in the other's place.
  // The value passed is private key text, and it must be copied during the call to be kept.
  pfnStorePrivateKey_t pfnStorePrivateKey;                                  // 16
  pfnFetchPrivateKey_t pfnFetchPrivateKey;                                  // 17
  pfnClearPrivateKey_t pfnClearPrivateKey;                                  // 18
  // Entries 19 to 21 are a simpler store than 12 to 18: one key names the item and there is no
  // core context. The storage flag accompanies fetching and storing but not clearing, so
  // pfnClearData has just the key to go by.
  pfnFetchData_t pfnFetchData;                                              // 19
  pfnStoreData_t pfnStoreData;                                              // 20
  pfnClearData_t pfnClearData;                                              // 21
  // The host fills two outputs, a new NULL-terminated list and its count. The list and its texts
  // must come from malloc or a relative, because the core releases them with free().
  pfnCheckLdaCapabilities_t pfnCheckLdaCapabilities;                        // 22
  // Offers a list of credential names for updating. pfnUpdateCredsResponse later reports the
  // outcome for one credential type, so the two are told apart by list against single text.
  pfnCredsAvailableForUpdation_t pfnCredsAvailableForUpdation;              // 23
  pfnUpdateCredsResponse_t pfnUpdateCredsResponse;                          // 24
  // Identical in type to pfnGetPassword at position 36. Swapping the two compiles without a
  // warning and would send one prompt's arguments to the other.
  pfnGetTotpPassword_t pfnGetTotpPassword;                                  // 25
  pfnTotpGenerated_t pfnTotpGenerated;                                      // 26
  pfnTotpRegistrationStatus_t pfnTotpRegistrationStatus;                    // 27
  // Carries the user ID along with the response object. pfnUserLoggedOff below has no user ID, so
  // a host that needs it there has to remember it from here.
  pfnUserLoggedin_t pfnUserLoggedin;                                        // 28
  pfnUserLoggedOff_t pfnUserLoggedOff;                                      // 29
  // Names and details come as two separate lists, each with its own NULL end. Neither this entry
  // nor the next has a response object or an error argument, and both have the same type.
  pfnActivateNewDeviceOptions_t pfnActivateNewDeviceOptions;                // 30
  pfnActivateUserOptions_t pfnActivateUserOptions;                          // 31
  pfnGetDeviceName_t pfnGetDeviceName;                                      // 32
  // The operation mode, policy and category are separate enumerations among plain ints. C++
  // refuses an int for an enumeration, but attempts_left and error would accept an enumeration
  // value by mistake.
  pfnGetLdaAuth_t pfnGetLdaAuth;                                            // 33
  pfnGetWrapperSpecificValues_t pfnGetWrapperSpecificValues;                // 34
  // Differs from pfnGetLdaAuth although the names are close: it has no response object and no
  // category, and the policy comes before the information list instead of after it.
  pfnGetTotpLdaAuth_t pfnGetTotpLdaAuth;                                    // 35
  pfnGetPassword_t pfnGetPassword;                                          // 36
  pfnGetSecretAnswer_t pfnGetSecretAnswer;                                  // 37
  // The groups form a two-level list, and count_to_answer is a separate number that need not be
  // taken from the length of the list.
  pfnSelectSecretQuestionAnswer_t pfnSelectSecretQuestionAnswer;            // 38
  // Shares its type with pfnGetEmailAccessCode at 76. The WhatsApp and mobile code entries take
  // the same arguments but return void, so a host function for one form does not fit the other.
  pfnGetActivationCode_t pfnGetActivationCode;                              // 39
  pfnGetUser_t pfnGetUser;                                                  // 40
  // Kept although it is not raised: without its slot, the 49 entries from 42 to 90 would move up
  // one place. The size check and the later position checks would then fail to compile.
  pfnInitProgress_t pfnInitProgress;                                        // 41
  pfnInitFailure_t pfnInitFailure;                                          // 42
  // Has no error argument, because a failed initialisation goes to pfnInitFailure instead, which
  // has no response object.
  pfnInitializeCompleted_t pfnInitializeCompleted;                          // 43
  pfnClearTotpCtx_t pfnClearTotpCtx;                                        // 44
  pfnDestroyTotpCtx_t pfnDestroyTotpCtx;                                    // 45
  pfnLoginIdUpdateStatus_t pfnLoginIdUpdateStatus;                          // 46
  pfnGetLoginId_t pfnGetLoginId;                                            // 47
  pfnForgotLoginIdStatus_t pfnForgotLoginIdStatus;                          // 48
  pfnHandleCustomChallenge_t pfnHandleCustomChallenge;                      // 49
  // Returns nothing, so the text left in out_text is the whole answer. The core frees it; a host
  // must not hand over a literal or a static buffer.
  pfnGetPlatform_t pfnGetPlatform;                                          // 50
  pfnGetUsersBiometrics_t pfnGetUsersBiometrics;                            // 51
  pfnDeviceAuthManagementStatusEx_t pfnDeviceAuthManagementStatusEx;        // 52
  pfnJwtRefreshedTokenReceived_t pfnJwtRefreshedTokenReceived;              // 53
  // The three prompt forms here order their arguments differently: this one has mode, attempts,
  // prompts; entry 55 has prompts, mode and no attempts; entry 57 has attempts, prompts, mode.
  pfnGetIdvDocScan_t pfnGetIdvDocScan;                                      // 54
  pfnGetIdvBiometricOptIn_t pfnGetIdvBiometricOptIn;                        // 55
  // Its type is an alias of the document-scan type, as is that of position 64. The three entries
  // are interchangeable to the compiler, so their place in the table is all that separates them.
  pfnGetIdvSelfieBiometric_t pfnGetIdvSelfieBiometric;                      // 56
  pfnGetIdvConfirmSelfieBiometric_t pfnGetIdvConfirmSelfieBiometric;        // 57
  pfnCheckUserBioTemplateResponse_t pfnCheckUserBioTemplateResponse;        // 58
  pfnServerBiometricChallenge_t pfnServerBiometricChallenge;                // 59
  pfnServerBiometricAuthResponse_t pfnServerBiometricAuthResponse;          // 60
  pfnIdvBioOptinOptoutStatus_t pfnIdvBioOptinOptoutStatus;                  // 61
  pfnUpdateIdvBiometricStatus_t pfnUpdateIdvBiometricStatus;                // 62
  pfnGetIdvKyc_t pfnGetIdvKyc;                                              // 63
  pfnGetIdvSelfieBiometricTemplate_t pfnGetIdvSelfieBiometricTemplate;      // 64
  // Six of its arguments are texts, and five of those follow the mode. The compiler cannot detect
  // two swapped texts, so the order has to be checked by hand when a call or a host function is
  // written.
  pfnFetchTransactionIdFailure_t pfnFetchTransactionIdFailure;              // 65
  // Here the use-case mode comes before the data. pfnIdvUsecaseResponseEx at 73 puts another text
  // between the user ID and the mode, so a host function written for one cannot serve the other.
  pfnIdvUsecaseResponse_t pfnIdvUsecaseResponse;                            // 66
  pfnUserEnrollmentResponse_t pfnUserEnrollmentResponse;                    // 67
  pfnResetUserResponse_t pfnResetUserResponse;                              // 68
  // Takes the response text before the use-case mode, the reverse of pfnIdvUsecaseResponse. The
  // following entry is an alias of the same type.
  pfnIdvDocAndSelfieMatchResponse_t pfnIdvDocAndSelfieMatchResponse;        // 69
  pfnIdvKycResponse_t pfnIdvKycResponse;                                    // 70
  pfnRecordTransactionIdResponse_t pfnRecordTransactionIdResponse;          // 71
  pfnGetUserConsentForLda_t pfnGetUserConsentForLda;                        // 72
  pfnIdvUsecaseResponseEx_t pfnIdvUsecaseResponseEx;                        // 73
  pfnSignDataResponse_t pfnSignDataResponse;                                // 74
  // The level and authenticator are separate enumerations, and the authenticator uses the step-up
  // numbering rather than that of e_core_lda_type_t.
  pfnAuthenticateuserAndSignDataResponse_t pfnAuthenticateuserAndSignDataResponse;  // 75
  pfnGetEmailAccessCode_t pfnGetEmailAccessCode;                            // 76
  // Has an operation mode between attempts_left and the response object, which the email entry
  // above lacks. One host function can therefore not be placed in both slots.
  pfnGetSmsAccessCode_t pfnGetSmsAccessCode;                                // 77
  pfnZavridDigitalIdentityResponse_t pfnZavridDigitalIdentityResponse;      // 78
  // Two plain ints, attempts_left and then value, stand side by side before the prompts. Swapping
  // them in a call would compile.
  pfnRegisterSelfieBiometric_t pfnRegisterSelfieBiometric;                  // 79
  pfnGetWhatsappAccessCode_t pfnGetWhatsappAccessCode;                      // 80
  pfnGetMobileAccessCode_t pfnGetMobileAccessCode;                          // 81
  pfnAuthenticationOptionsAvailable_t pfnAuthenticationOptionsAvailable;    // 82
  // The info record carries the workflow text that is freed after the call, so a host that raises
  // a dialog and returns must first duplicate what the dialog shows. can_extend tells whether to
  // offer an extension.
  pfnSessionTimeOutNotification_t pfnSessionTimeOutNotification;            // 83
  pfnSessionExtentionResponse_t pfnSessionExtentionResponse;                // 84
  // This entry and the two below have one common type, so the slot decides which of the three
  // requests a host function receives. Exchanging them would compile and pass the layout checks.
  pfnGetUserConsentForSimbinding_t pfnGetUserConsentForSimbinding;          // 85
  pfnGetSimInfoFromUserForSimbinding_t pfnGetSimInfoFromUserForSimbinding;  // 86
  pfnGetSimDetailsForSimbinding_t pfnGetSimDetailsForSimbinding;            // 87
  pfnInitiateSimbindingRegistration_t pfnInitiateSimbindingRegistration;    // 88
  pfnGetUserAccountConfirmationForSimbinding_t pfnGetUserAccountConfirmationForSimbinding;  // 89
  pfnLogSiemEvent_t pfnLogSiemEvent;                                        // 90
} core_callbacks_t;

// ---- the older table: 24 entries in fixed order (0-based positions) --------------------------
// The older interface class fills positions 0-5, 7 and 9-19. Positions 6 and 8 are unused by
// every known host; 20-23 hold the older form's four challenge entries, which no host of ours
// fills. Unused positions keep a slot of pointer size so that the layout stays fixed.

typedef void (*core_callback_slot_t)(void);

// Each entry named here also exists in the newer table, but at another offset. Translate entry by
// entry by name: a block copy would put pfnVuntStatusUpdate, first here, into the slot of
// pfnDeviceFPRequested.
typedef struct core_callbacks_legacy_t {
  pfnVuntStatusUpdate_t pfnVuntStatusUpdate;              //  0
  pfnDeviceFPRequested_t pfnDeviceFPRequested;            //  1
  pfnGetCredentials_t pfnGetCredentials;                  //  2
  pfnGetDeviceToken_t pfnGetDeviceToken;                  //  3
  pfnVuntHttpResponse_t pfnVuntHttpResponse;              //  4
  pfnSessionTimeout_t pfnSessionTimeout;                  //  5
  // The slot type is a plain function pointer with the size of a real entry. Removing it would
  // move pfnUpdateCoreContext from offset 7 to 6, and the core would call the wrong functions of
  // the hosts built for this layout.
  core_callback_slot_t reserved6;                         //  6
  pfnUpdateCoreContext_t pfnUpdateCoreContext;            //  7
  core_callback_slot_t reserved8;                         //  8
  pfnPrintLogRequest_t pfnPrintLogRequest;                //  9
  pfnStoreCRData_t pfnStoreCRData;                        // 10
  pfnClearCRData_t pfnClearCRData;                        // 11
  pfnFetchCRData_t pfnFetchCRData;                        // 12
  pfnCheckIsCRDataAvailable_t pfnCheckIsCRDataAvailable;  // 13
  pfnGetOwnPID_t pfnGetOwnPID;                            // 14
  pfnGetRequestor_t pfnGetRequestor;                      // 15
  // Position 16 here is not position 16 of the newer table: counting starts at 0 here and at 1
  // there, so this entry lies 16 slots from the start in this table and 15 in the other.
  pfnStorePrivateKey_t pfnStorePrivateKey;                // 16
  pfnFetchPrivateKey_t pfnFetchPrivateKey;                // 17
  pfnClearPrivateKey_t pfnClearPrivateKey;                // 18
  pfnGetPlatform_t pfnGetPlatform;                        // 19
  // An array of four slots takes the same room as four separate entries, so the table has 20 + 4 =
  // 24 slots.
  core_callback_slot_t challenge_entries[4];              // 20-23
} core_callbacks_legacy_t;

// ---- layout pins -------------------------------------------------------------------------------

#define CORE_CALLBACKS_ENTRY_COUNT 90
// The checks below multiply this by the slot size. Changing an entry means changing the count as
// well, which makes a change of layout deliberate.
#define CORE_CALLBACKS_LEGACY_ENTRY_COUNT 24

// With pointers of 8 bytes the table is 90 * 8 = 720 bytes. This catches an added or missing
// entry, but not two entries that changed places, since the size stays the same.
static_assert(sizeof(core_callbacks_t) == CORE_CALLBACKS_ENTRY_COUNT * sizeof(core_callback_slot_t),
              "the host table is 90 pointer-sized entries");
// The newer table counts from 1, so position n lies n - 1 slots from the start: position 5 is at 4
// * 8 = 32 bytes with pointers of 8 bytes.
static_assert(offsetof(core_callbacks_t, pfnVuntStatusUpdate) == 4 * sizeof(core_callback_slot_t), "position 5");
static_assert(offsetof(core_callbacks_t, pfnFetchData) == 18 * sizeof(core_callback_slot_t), "position 19");
// A pin in the middle finds what the size misses: an entry added at 30 and another dropped at 60
// leave 90 entries, yet this one moves to slot 50 and the build stops.
static_assert(offsetof(core_callbacks_t, pfnGetPlatform) == 49 * sizeof(core_callback_slot_t), "position 50");
static_assert(offsetof(core_callbacks_t, pfnGetEmailAccessCode) == 75 * sizeof(core_callback_slot_t), "position 76");
// Together with the size check this fixes the last entry: 89 slots lie before it and none after,
// so new entries cannot be appended without touching both checks and the count.
static_assert(offsetof(core_callbacks_t, pfnLogSiemEvent) == 89 * sizeof(core_callback_slot_t), "position 90");
static_assert(sizeof(core_callbacks_legacy_t) == CORE_CALLBACKS_LEGACY_ENTRY_COUNT * sizeof(core_callback_slot_t),
              "the older table is 24 pointer-sized entries");
// The older table counts from 0, so the position equals the number of slots before the entry and
// nothing is subtracted. This pin fails if reserved6 is removed.
static_assert(offsetof(core_callbacks_legacy_t, pfnUpdateCoreContext) == 7 * sizeof(core_callback_slot_t),
              "older position 7");
// Holds reserved8 in place in the same way and leaves exactly the four challenge slots after this
// entry.
static_assert(offsetof(core_callbacks_legacy_t, pfnGetPlatform) == 19 * sizeof(core_callback_slot_t),
              "older position 19");
