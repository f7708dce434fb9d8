// The short codes' message texts and the lookup that hands them to the interface layer.
#include "base/errors/core_error.h"

#include "base/errors/error_state.h"
#include "base/pellar/pellar.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Turns a long error word into a short code and a readable text. The exported function asks
// coreGetErrorInfo for the code, takes a custom text or a copy of the table text, adds a sentence
// about the server's certificate when the original word carries such a cause, and finally swaps
// authenticator placeholders for the host's own name. One heap string travels through these
// stages, and a stage that replaces it frees the previous one, so a single block reaches the
// caller. The table and fixed texts are constant, but the custom text and eInternChlngAuthType are
// read at call time, so the same word can give different texts at different moments.
const int kMessageCount = 432;

// Indexed by short code. Codes without a text of their own (never produced by the mapping, but a
// word below 500 passes through unchanged) show the generic internal-error text; 338 to 400 are
// built from the code.
const char* const kMessages[kMessageCount] = {
    /*   0 */ "Success",
    /*   1 */ "SDK not initialized. Initialize the SDK for further activities.",
    /*   2 */ "Internal error occurred. Please try again.",
    /*   3 */ "Invalid SDK version.",
    /*   4 */ "Invalid arguments provided.",
    /*   5 */ "Your session has expired.",
    /*   6 */ "Failed to connect to the server via a proxy. Kindly check your network settings.",
    /*   7 */ "Invalid callbacks provided.",
    /*   8 */ "Invalid server Host/IP.",
    /*   9 */ "Invalid server port.",
    /*  10 */ "Invalid connection settings.",
    /*  11 */ "Invalid agent ZAVRID was found in the connection profile. Kindly contact admin for further details.",
    /*  12 */ "Failed to connect to a server. Kindly check your internet connection.",
    /*  13 */ "Invalid core data found during resume. Re-initialize the application.",
    /*  14 */ "Failed to parse HTTP requests. Please try again.",
    /*  15 */ "Failed to parse HTTP response. Please try again.",
    /*  16 */ "Invalid cipher specs. Please try again.",
    /*  17 */ "The service you are trying to access is not valid or not configured. Kindly contact admin for further details.",
    /*  18 */ "QORA_ERR_FAILED_TO_GET_STREAM_PRIVACYSCOPE",
    /*  19 */ "QORA_ERR_FAILED_TO_GET_STREAM_TYPE",
    /*  20 */ "QORA_ERR_FAILED_TO_WRITE_INTO_STREAM",
    /*  21 */ "QORA_ERR_FAILED_TO_END_STREAM",
    /*  22 */ "QORA_ERR_FAILED_TO_DESTROY_STREAM",
    /*  23 */ "An error occurred while initializing SDK. If the issue persists, kindly contact admin.",
    /*  24 */ "An internal error occurred while saving the core state during the pause runtime. Please try again.",
    /*  25 */ "An internal error occurred while initiating the core during the resume runtime. Please try again.",
    /*  26 */ "An internal error occurred while terminating the core.",
    /*  27 */ "Failed to get cipher salt. Please try again.",
    /*  28 */ "Failed to get cipher specs. Please try again.",
    /*  29 */ "Failed to get Agent ID. Kindly reinitialize the application and try again.",
    /*  30 */ "Failed to get session ID. Kindly reinitialize the application and try again.",
    /*  31 */ "Failed to get device ID. Please try again.",
    /*  32 */ "Failed to get service details. Kindly contact admin.",
    /*  33 */ "Failed to start service. Please try again. If the issue persists, kindly contact admin.",
    /*  34 */ "Failed to stop service. Please try again. If the issue persists, kindly contact admin.",
    /*  35 */ "An error occurred while using data at rest API while encrypting data. Please try again. If the issue persists, kindly contact admin.",
    /*  36 */ "An error occurred while using data at rest API while decrypting data. Please try again. If the issue persists, kindly contact admin.",
    /*  37 */ "An error occurred while using data at rest API while encrypting HTTP request. Please try again. If the issue persists, kindly contact admin.",
    /*  38 */ "An error occurred while using data at rest API while decrypting HTTP response. Please try again. If the issue persists, kindly contact admin.",
    /*  39 */ "Error occurred while creating privacy stream. Please try again. If the issue persists, kindly contact admin.",
    /*  40 */ "An internal error occurred while performing a challenge request response. Please try again. If the issue persists, kindly contact admin.",
    /*  41 */ "An internal error occurred while performing an update credentials request. Please try again. If the issue persists, kindly contact admin.",
    /*  42 */ "An internal error occurred while fetching application configuration from the server. Please try again.",
    /*  43 */ "Failed to get all configured updated challenges. Please try again.",
    /*  44 */ "An error occurred while logging off the user. Please try again.",
    /*  45 */ "An error occurred while resetting the challenges. Please try again.",
    /*  46 */ "Failed to perform forgot password. Please try again.",
    /*  47 */ "Failed to fetch post login challenges. Please try again.",
    /*  48 */ "Failed to get registered user device details. Please try again.",
    /*  49 */ "Failed to update user device details. Please try again.",
    /*  50 */ "Failed to get the notification for the user. Please try again.",
    /*  51 */ "Failed to update user's action performed on a notification. Please try again.",
    /*  52 */ "Failed to open rest HTTP service. Please try again.",
    /*  53 */ "Error occurred while initializing the security certificates provided. Kindly contact admin if the issue persists.",
    /*  54 */ "Internal error occurred. There seems to be an issue with the security certificates provided.",
    /*  55 */ "Domain name resolution failed. Kindly contact admin if the issue persists.",
    /*  56 */ "No network connection detected. Please check to make sure you are connected to a network to continue.",
    /*  57 */ "Timeout occurred while attempting connection. The server may be too busy to accept new connections.",
    /*  58 */ "Internal network error occurred.",
    /*  59 */ "Invalid user state in secure storage. Please try again.",
    /*  60 */ "Failure occurred when signing notification. Please try again.",
    /*  61 */ "Invalid proxy credentials provided. Please provide valid credentials and try again.",
    /*  62 */ "Unable to connect to the server. The connection attempt timed out, Please check your network settings and try again if the issue persists kindly contact admin.",
    /*  63 */ "DNS request timed-out. Please check your network settings and try again.",
    /*  64 */ "The server failed to respond within the specified time. Please try again. If the issue persists, kindly contact admin.",
    /*  65 */ "An unsupported user ZAVRID found. Kindly contact admin for further details.",
    /*  66 */ "An error occurred while securing your connection. Kindly correct your system date and time and try again. If the issue persists, kindly contact admin.",
    /*  67 */ "User session is invalid. Failed to fetch notification history.",
    /*  68 */ "An error occurred while fetching notification history. Please try again or Kindly contact admin if the issue persists.",
    /*  69 */ "Invalid tunnel configurations received. Please try again. if the issue persists, kindly contact admin.",
    /*  70 */ "Failed to parse device details.",
    /*  71 */ "Invalid challenge configuration received. Please try again. if the issue persists, kindly contact admin.",
    /*  72 */ "Invalid rest HTTP API request URL. Please retry with valid HTTP details.",
    /*  73 */ "The application ran out of memory. Please try again.",
    /*  74 */ "Invalid core context. Re-initialize the application.",
    /*  75 */ "Invalid input length specified for decryption, Please try again with a valid value. If the issue persists, kindly contact admin.",
    /*  76 */ "Invalid input provided for decryption, Please try again with valid input. If the issue persists, kindly contact admin.",
    /*  77 */ "Invalid input provided for encryption, Please try again with valid input. If the issue persists, kindly contact admin.",
    /*  78 */ "Invalid input length specified for encryption, Please try again with a valid value. If the issue persists, kindly contact admin.",
    /*  79 */ "Invalid user ID provided. Please retry with a valid user ID.",
    /*  80 */ "Invalid challenge response submitted, Please try again. If the issue persists, kindly contact admin.",
    /*  81 */ "Internal error occurred while serializing data, Please try again. If the issue persists, kindly contact admin.",
    /*  82 */ "Invalid use case specified for post-login authentication, Please try again. If the issue persists, kindly contact admin.",
    /*  83 */ "Invalid notification history payload received, Please try again. If the issue persists, kindly contact admin.",
    /*  84 */ "Invalid or empty service name provided, Please retry with the valid service name.",
    /*  85 */ "Invalid device details provided for updation, Please retry with valid details.",
    /*  86 */ "Failed to deserialize JSON",
    /*  87 */ "Invalid challenge JSON received",
    /*  88 */ "SDK is already initialized.",
    /*  89 */ "__FINGERPRINT__ authentication cancelled by user",
    /*  90 */ "__FINGERPRINT__ authentication cancelled by the system",
    /*  91 */ "__FINGERPRINT__ authentication operation was cancelled because the API is locked out due to too many attempts. Try again after some time.",
    /*  92 */ "__FACERECOGNITION__ authentication cancelled by user",
    /*  93 */ "__FACERECOGNITION__ authentication cancelled by the system",
    /*  94 */ "__FACERECOGNITION__ authentication operation was cancelled because the API is locked out due to too many attempts. Try again after some time.",
    /*  95 */ "Pattern authentication cancelled by user",
    /*  96 */ "CORE_ERR_ARCHITECTURE_NOT_SUPPORTED",
    /*  97 */ "Invalid device context provide, Please try again by re-launching the application.",
    /*  98 */ "SDK cannot be instantiated. Internal Error occurred while the security notification activity. Please contact admin.",
    /*  99 */ "Kindly enable/register __FINGERPRINT__ authentication from device settings and retry again.",
    /* 100 */ "Kindly enable/register __FACERECOGNITION__ authentication from device settings and retry again.",
    /* 101 */ "Pattern authentication not supported. Please try again. If the issues persist, kindly contact admin.",
    /* 102 */ "User saved state corrupted or was cleared from this device. Please re-activate yourself on this device. If the issue persists, kindly contact admin.",
    /* 103 */ "Conflicting internal arguments provided to SDK. Please contact admin.",
    /* 104 */ "Invalid TOTP context object received. Kindly re-initialize the application and try again.",
    /* 105 */ "Invalid TOTP configuration received from the server. Kindly log in again to enable TOTP. If the issue persists, contact admin.",
    /* 106 */ "User successfully registered for TOTP.",
    /* 107 */ "Invalid challenge authentication sequence. Kindly re-initialize the application and try again.",
    /* 108 */ "Invalid authentication details received. Kindly try again.",
    /* 109 */ "Authentication cancelled by User while generating TOTP.",
    /* 110 */ "User is not registered for TOTP. Kindly log in to enable TOTP.",
    /* 111 */ "Request received to generate TOTP for a user other than the LOGGED-IN user.",
    /* 112 */ "TOTP will be generated only if the user is either OFFLINE or successfully LOGGED-IN.",
    /* 113 */ "An error occurred in TOTP flows. Kindly try again. If the issue persists, contact admin.",
    /* 114 */ "User authentication attempts for TOTP exhausted. TOTP generation is blocked for the user. Please login into the application to re-register for TOTP.",
    /* 115 */ "An error occurred while registering the user for TOTP. Kindly validate your system date and time and try again. If the issue persists, contact admin.",
    /* 116 */ "Unable to proceed with user authentication. Invalid user auth configuration on the server. Please contact admin.",
    /* 117 */ "Unable to reset user authentication sequence, inconsistent SDK state. Kindly re-launch and initialize the application. If the issue persists, kindly contact admin.",
    /* 118 */ "Unable to perform the update operation, No credentials to update.",
    /* 119 */ "Un-supported challenge/s configured on the server, Please re-launch the application and try again. If the issue persists, kindly contact admin.",
    /* 120 */ "Invalid API executed against the internal state, Please try again. If the issue persists, kindly contact admin.",
    /* 121 */ "Unable to proceed with user activation, Activation choice currently not supported, Please try again with a different activation choice.",
    /* 122 */ "Operation cannot be completed, invalid user authentication sequence state. Please try again. If the issue persists, kindly contact admin.",
    /* 123 */ "Update operation cannot be completed as, the credential you are trying to update is not supported for updation. Retry again with other supported credentials.",
    /* 124 */ "Unable to activate user, invalid or no supported authentication mechanism registered. Please try again. If the issue persists, kindly contact admin.",
    /* 125 */ "Unable complete user activation. Failed to generate and save user data",
    /* 126 */ "Users biometric authentication failed. Cannot activate the user. Please try again. If the issue persists try to activate using other activation options if available or kindly contact admin.",
    /* 127 */ "TOTP feature is not supported or enabled for your application. Kindly contact admin",
    /* 128 */ "Invalid challenge received as part of initial challenge, Kindly try again by re-launching the application. If the issue persists, kindly contact admin.",
    /* 129 */ "LOGIN ID already exists. Please try again with a different LOGIN ID.",
    /* 130 */ "An error occurred while adding LOGIN ID. Please try again. If the issue persists, kindly contact admin.",
    /* 131 */ "Failed to update notification, __FINGERPRINT__ authentication cancelled by user",
    /* 132 */ "Failed to update notification, __FINGERPRINT__ authentication cancelled by the system",
    /* 133 */ "Failed to update notification, __FINGERPRINT__ authentication operation was cancelled because the API is locked out due to too many attempts. Try again after some time.",
    /* 134 */ "Failed to update notification, __FACERECOGNITION__ authentication cancelled by user",
    /* 135 */ "Failed to update notification, __FACERECOGNITION__ authentication cancelled by the system",
    /* 136 */ "Failed to update notification, __FACERECOGNITION__ authentication operation was cancelled because the API is locked out due to too many attempts. Try again after some time.",
    /* 137 */ "Failed to update notification, Pattern authentication cancelled by user",
    /* 138 */ "Failed to update notification, authentication failure",
    /* 139 */ "You need to enable __FINGERPRINT__/__FACERECOGNITION__ authentication from the device settings and authorize yourself to respond to a notification.",
    /* 140 */ "Password policy validation failed, invalid policy configuration, Please try again. If the issue persists, kindly contact admin.",
    /* 141 */ "Provided password does not satisfy the password policy set.",
    /* 142 */ "You have exceeded the limit to set login id. Please contact admin.",
    /* 143 */ "Your session has been terminated - User ZAVRID not found. Kindly contact admin.",
    /* 144 */ nullptr,
    /* 145 */ nullptr,
    /* 146 */ "Your identity verification process failed.",
    /* 147 */ "Credential update failed, Entered current credentials do not match login credentials, you will be logged off kindly retry after logging in.",
    /* 148 */ "This device has been blocked by admin.",
    /* 149 */ "Session can't be created as the user is already logged in from another device.",
    /* 150 */ "Attempts exhausted while enabling additional authentications. For security reasons you will be logged out of the application.",
    /* 151 */ "Feature not supported.",
    /* 152 */ "You need to login into the application to use this feature.",
    /* 153 */ "The requested authentication mechanism is already in the desired state, nothing to update.",
    /* 154 */ "Operation you wish to perform cannot be completed due to an internal error, kindly re-login and try again. If the issue persists, kindly contact admin.",
    /* 155 */ "Authentication mechanism is currently not supported. Please try again with a different mechanism. If the issue persists, kindly contact admin.",
    /* 156 */ "Unable to proceed with the request, failed to start the authorization process. kindly re-login and try again. If the issue persists, kindly contact admin.",
    /* 157 */ "Unable to perform operation due to incomplete data, Please try again. If the issue persists, kindly contact admin.",
    /* 158 */ "Invalid credential provided. Please try again.",
    /* 159 */ "Unable to proceed with the requested authentication mechanism. Please try again with a different mechanism. If the issue persists, kindly contact admin.",
    /* 160 */ "An attempt to activate local device authentication (__LDA__) was skipped or failed. You can activate this from settings at a later point in time.",
    /* 161 */ "Your session is terminated - User or Device state is invalid. Kindly contact admin.",
    /* 162 */ "Unable to activate the device - Device limit exceeded. Kindly contact admin.",
    /* 163 */ "Internal server error occurred. Please try again. If the issue persists, kindly contact admin.",
    /* 164 */ "Access token generation facility is not available at the moment, Please try again. If the issue persists, kindly contact admin.",
    /* 165 */ "Invalid response was received from the server, Please try again. If the issue persists, kindly contact admin.",
    /* 166 */ "You are not logged in. Kindly login with a valid username and credentials and try again. If the issue persists, kindly contact admin.",
    /* 167 */ "Current and new password should be different",
    /* 168 */ "We have sensed a change in the existing __FINGERPRINT__/__FACERECOGNITION__ authentication settings which can access your phone. As a security measure, you will be asked to re-activate your device.",
    /* 169 */ "Your session has been terminated - __FINGERPRINT__/__FACERECOGNITION__ authentication which is used to access your phone has been modified.",
    /* 170 */ "The feature or operation that you are trying to access is not supported in the current configuration. Please try again. If the issue persists, kindly contact admin.",
    /* 171 */ "Current and new patterns should be different",
    /* 172 */ nullptr,
    /* 173 */ nullptr,
    /* 174 */ nullptr,
    /* 175 */ nullptr,
    /* 176 */ nullptr,
    /* 177 */ "Failed to recover Login-ID, invalid E-Mail ID provided. Please try again with a valid E-MAIL ID. If the issue persists, kindly contact admin.",
    /* 178 */ "Invalid Login ID provided",
    /* 179 */ "SDK initialization is already in progress, kindly wait till the process completes and try initializing again if a failure occurs",
    /* 180 */ "Failed to connect to server - server actively refused the connection. Please try again. If the issue persists, kindly contact admin.",
    /* 181 */ "Error occurred while processing the request, Please try again after some time. If the issue persists kindly contact admin.",
    /* 182 */ "Unable to process your request, the attempts limit has not been properly configured. If the issue persists kindly contact admin.",
    /* 183 */ "Request failed. Unable to verify user identity. Please try again. If the issue persists kindly contact admin.",
    /* 184 */ "Request failed. Unable to verify user identity, __FINGERPRINT__ authentication cancelled by user",
    /* 185 */ "Request failed. Unable to verify user identity, __FINGERPRINT__ authentication cancelled by the system",
    /* 186 */ "Request failed. Unable to verify user identity, __FINGERPRINT__ authentication operation was cancelled because the API is locked out due to too many attempts. Try again after some time.",
    /* 187 */ "Request failed. Unable to verify user identity, __FACERECOGNITION__ authentication cancelled by user",
    /* 188 */ "Request failed. Unable to verify user identity, __FACERECOGNITION__ authentication cancelled by the system",
    /* 189 */ "Request failed. Unable to verify user identity, __FACERECOGNITION__ authentication operation was cancelled because the API is locked out due to too many attempts. Try again after some time.",
    /* 190 */ "Request failed. Unable to verify user identity, Pattern authentication cancelled by user",
    /* 191 */ "Request failed. User authentication failure",
    /* 192 */ "Request failed. Unable to verify user identity. You need to enable __FINGERPRINT__/__FACERECOGNITION__ authentication from the device settings and authorize yourself to proceed.",
    /* 193 */ "Unable to process your request, malformed request received. Please try again, if the issue persists kindly contact admin",
    /* 194 */ "Unable to process your request, provided HTTP method not supported. Please try again, if the issue persists kindly contact admin",
    /* 195 */ "Unable to process your request, unsupported HTTP protocol. Please try again, if the issue persists kindly contact admin",
    /* 196 */ "__FINGERPRINT__/__FACERECOGNITION__ authentication cancelled by application, Please try again, if the issue persists kindly contact admin.",
    /* 197 */ "Unable to process __FINGERPRINT__/__FACERECOGNITION__ authentication due to invalid context, Please try again, if the issue persists kindly contact admin.",
    /* 198 */ "__FINGERPRINT__/__FACERECOGNITION__ authentication attempt with a companion watch was unsuccessful as the system could not locate a nearby paired companion watch running",
    /* 199 */ "Unable to process __FINGERPRINT__/__FACERECOGNITION__ authentication as displaying the required authentication user interface is forbidden. Please try again. If the issue persists kindly contact admin.",
    /* 200 */ "Internal error occurred while performing __FINGERPRINT__/__FACERECOGNITION__ authentication.",
    /* 201 */ "Request failed. No fallback option is available for __FINGERPRINT__/__FACERECOGNITION__ authentication, Please try again. If the issue persists kindly contact admin.",
    /* 202 */ "Passcode isn't set on the device, Kindly set a valid passcode from system settings and try again, if the issue persists kindly contact admin.",
    /* 203 */ "__FINGERPRINT__/__FACERECOGNITION__ authentication not supported.",
    /* 204 */ "__FINGERPRINT__/__FACERECOGNITION__ authentication was unsuccessful as the necessary authentication settings were not enabled in the device settings.",
    /* 205 */ "Failed to update notification, configured authentication is not supported, Please try again, if the issue persists kindly contact admin.",
    /* 206 */ "Failed to update notification, the required additional authentication is already in progress please wait for it to complete and try again. If the issue persists kindly contact admin.",
    /* 207 */ "Unable to process your request, maximum attempts for additional authentication exhausted, Please try again, if the issue persists kindly contact admin.",
    /* 208 */ nullptr,
    /* 209 */ "The connection to the server was broken or was forcibly closed by the remote host, Please try again, if the issue persists kindly contact admin.",
    /* 210 */ "The server encountered an internal error while adding specified LOGIN-ID, Please try again, if the issue persists kindly contact admin.",
    /* 211 */ "You have insufficient privileges to perform this task, please try again with another user, if the issue persists kindly contact admin.",
    /* 212 */ "Failed to perform KYC operation, user ID provided should be different than logged-in user ID",
    /* 213 */ "Request failed. The additional authentication is already in progress please wait for it to complete and try again. If the issue persists kindly contact admin.",
    /* 214 */ "Request failed. Specified additional authentication is not supported, Please try again, if the issue persists kindly contact admin.",
    /* 215 */ "TOTP registration is in progress. Please wait and try after a while.",
    /* 216 */ "Login-id and username cannot be the same. Kindly enter a new login-id.",
    /* 217 */ "You have declined permission to use __FINGERPRINT__/__FACERECOGNITION__ authentication.",
    /* 218 */ nullptr,
    /* 219 */ "An error occurred while registering for TOTP, possibly due to a time mismatch between your device and the server. Kindly correct your system date and time to use automatic settings and try to log in again. If the issue persists, kindly contact admin.",
    /* 220 */ "IDV core library not found.",
    /* 221 */ "IDV document scan library not found.",
    /* 222 */ "IDV selfie capture library not found.",
    /* 223 */ "Null or invalid context received for IDV core.",
    /* 224 */ "Null or invalid context received for IDV selfie capture.",
    /* 225 */ "Null or invalid context received for IDV document capture.",
    /* 226 */ "Internal error occurred during IDV workflow.",
    /* 227 */ "Invalid challenge received during IDV workflow.",
    /* 228 */ "Invalid challenge operation mode received for IDV workflow.",
    /* 229 */ "Invalid IDV workflow.",
    /* 230 */ "Invalid usecase name received for IDV workflow.",
    /* 231 */ "Invalid transaction ID received for IDV workflow.",
    /* 232 */ "Invalid User ID received for IDV workflow.",
    /* 233 */ "KYC process failed due to invalid user ID.",
    /* 234 */ "IDV activation was canceled by the user.",
    /* 235 */ "IDV activation with template canceled by the user.",
    /* 236 */ "IDV additional device activation was canceled by the user.",
    /* 237 */ "IDV additional device activation without template canceled by the user.",
    /* 238 */ "IDV account recovery with template canceled by the user.",
    /* 239 */ "IDV account recovery without template canceled by the user.",
    /* 240 */ "IDV post login KYC canceled by the user",
    /* 241 */ "IDV additional document scan canceled by the user",
    /* 242 */ "IDV selfie biometric was canceled by the user",
    /* 243 */ "IDV step - up authentication was canceled by the user",
    /* 244 */ "IDV opt - in was canceled by the user.",
    /* 245 */ "IDV opt - out was canceled by the user.",
    /* 246 */ "IDV KYC for user canceled by the agent.",
    /* 247 */ "IDV onboarding was canceled by the user.",
    /* 248 */ "IDV login flow was canceled by the user.",
    /* 249 */ "IDV setup authentication and sign data flow were canceled by the user.",
    /* 250 */ "Invalid app configuration provided for IDV.",
    /* 251 */ "Invalid document scan configuration provided.",
    /* 252 */ "Invalid selfie capture configuration provided.",
    /* 253 */ "Camera permission is not provided by the user.",
    /* 254 */ "File read - write permission is not provided by the user.",
    /* 255 */ "Invalid PKD certificate URL provided.",
    /* 256 */ "PKD certificate not found.",
    /* 257 */ "Failed to download the PKD certificate.",
    /* 258 */ "Invalid database url provided.",
    /* 259 */ "Document scan database not found.",
    /* 260 */ "Failed to download the database.",
    /* 261 */ "Document scan license not found.",
    /* 262 */ "Invalid arguments provided.",
    /* 263 */ "Internal error occurred during KYC flow.",
    /* 264 */ "The selfie capture flow was canceled by the user.",
    /* 265 */ "Insufficient storage.",
    /* 266 */ "Invalid audit info provided.",
    /* 267 */ "Failed to record the transaction details for IDV.",
    /* 268 */ "Null or invalid callback object received for IDV core.",
    /* 269 */ "Null or invalid callback object received for IDV selfie capture.",
    /* 270 */ "Null or invalid callback object received for IDV document capture.",
    /* 271 */ "IDV asset loading error occurred during Selfie capture initialization.",
    /* 272 */ "IDV Selfie capture license expired.",
    /* 273 */ "IDV profile could not be loaded during Selfie capture initialization.",
    /* 274 */ "IDV internal init error occurred during Selfie capture initialization.",
    /* 275 */ "IDV model initialization error occurred during selfie capture init.",
    /* 276 */ "IDV Selfie capture canceled by selfie SDK.",
    /* 277 */ "IDV SDK failed to create a window.",
    /* 278 */ "IDV SDK failed to create a root view controller.",
    /* 279 */ "IDV Document scan license data is nil or invalid.",
    /* 280 */ "IDV Document scan callback registration failed.",
    /* 281 */ "Unknown exception occurred at the document scan layer.",
    /* 282 */ "Unknown exception occurred at the document reader state.",
    /* 283 */ "Wrong input was provided for IDV document capture.",
    /* 284 */ "IDV document scanner initialization failed.",
    /* 285 */ "The wrong input was provided for IDV online processing.",
    /* 286 */ "IDV license file is absent or corrupted.",
    /* 287 */ "The IDV license may be expired, or the date and time set on the device don't correspond to reality.",
    /* 288 */ "IDV invalid license version.",
    /* 289 */ "IDV invalid device ID for the license.",
    /* 290 */ "An invalid app package name is detected for IDV.",
    /* 291 */ "There are no capabilities for this functionality in your IDV license.",
    /* 292 */ "There are no authenticity capabilities in your IDV license.",
    /* 293 */ "Incorrect or corrupted database file for IDV.",
    /* 294 */ "IDV Bluetooth LE error.",
    /* 295 */ "The application was in the background during the document scan.",
    /* 296 */ "IDV SDK database error during download or is corrupted.",
    /* 297 */ "Failed to set TCC parameters for IDV.",
    /* 298 */ "IDV failed during the online processing.",
    /* 299 */ "Bluetooth LE feature is not supported on your device during IDV operation.",
    /* 300 */ "IDV Document scan canceled by the user.",
    /* 301 */ "IDV Document scan error occurred during the completion handling.",
    /* 302 */ "IDV Document scan error occurred during result parsing.",
    /* 303 */ "The scanned document type is invalid.",
    /* 304 */ "Failed to extract the document detail, Field Types are empty.",
    /* 305 */ "The scanned document is not supported.",
    /* 306 */ "Failed to initialize the RFID scan session.",
    /* 307 */ "IDV error occurred during the RFID scan completion.",
    /* 308 */ "Document reader core library is absent.",
    /* 309 */ "This scenario is not supported based on your license and Core framework capabilities.",
    /* 310 */ "There are no results after the recognition of camera frames.",
    /* 311 */ "An error is encountered during database removal.",
    /* 312 */ "An error is encountered to fetch the database.",
    /* 313 */ "IDV error incorrect database ID.",
    /* 314 */ "IDV error Database description not found.",
    /* 315 */ "IDV error is encountered to save the database on your device.",
    /* 316 */ "IDV database is corrupted or checksum is incorrect.",
    /* 317 */ "IDV eror failed to create database.",
    /* 318 */ "IDV RFID Internal error occurred.",
    /* 319 */ "IDV Incorrect Database ID provided.",
    /* 320 */ "IDV Invalid database config received.",
    /* 321 */ "IDV database download is in progress.",
    /* 322 */ "IDV document scan database is not selected.",
    /* 323 */ "IDV internal client error.",
    /* 324 */ "IDV internal document scan SDK error.",
    /* 325 */ "IDV selfie capture failed.",
    /* 326 */ "IDV document scan license online error.",
    /* 327 */ "IDV error no database available.",
    /* 328 */ "IDV error incorrect database provided.",
    /* 329 */ "IDV error occurred during the RFID scan inprogress.",
    /* 330 */ "IDV passive authentication certificate not found.",
    /* 331 */ "IDV error response json conversion failed",
    /* 332 */ "IDV palm verification canceled by user.",
    /* 333 */ "IDV customer detail saved successfully.",
    /* 334 */ "Person onboarding canceled by agent",
    /* 335 */ "IDV palm Enrollment canceled by user.",
    /* 336 */ "IDV PALM capture library not found.",
    /* 337 */ "IDV error failed to log event",
    /* 338 */ nullptr,  // generated
    /* 339 */ nullptr,  // generated
    /* 340 */ nullptr,  // generated
    /* 341 */ nullptr,  // generated
    /* 342 */ nullptr,  // generated
    /* 343 */ nullptr,  // generated
    /* 344 */ nullptr,  // generated
    /* 345 */ nullptr,  // generated
    /* 346 */ nullptr,  // generated
    /* 347 */ nullptr,  // generated
    /* 348 */ nullptr,  // generated
    /* 349 */ nullptr,  // generated
    /* 350 */ nullptr,  // generated
    /* 351 */ nullptr,  // generated
    /* 352 */ nullptr,  // generated
    /* 353 */ nullptr,  // generated
    /* 354 */ nullptr,  // generated
    /* 355 */ nullptr,  // generated
    /* 356 */ nullptr,  // generated
    /* 357 */ nullptr,  // generated
    /* 358 */ nullptr,  // generated
    /* 359 */ nullptr,  // generated
    /* 360 */ nullptr,  // generated
    /* 361 */ nullptr,  // generated
    /* 362 */ nullptr,  // generated
    /* 363 */ nullptr,  // generated
    /* 364 */ nullptr,  // generated
    /* 365 */ nullptr,  // generated
    /* 366 */ nullptr,  // generated
    /* 367 */ nullptr,  // generated
    /* 368 */ nullptr,  // generated
    /* 369 */ nullptr,  // generated
    /* 370 */ nullptr,  // generated
    /* 371 */ nullptr,  // generated
    /* 372 */ nullptr,  // generated
    /* 373 */ nullptr,  // generated
    /* 374 */ nullptr,  // generated
    /* 375 */ nullptr,  // generated
    /* 376 */ nullptr,  // generated
    /* 377 */ nullptr,  // generated
    /* 378 */ nullptr,  // generated
    /* 379 */ nullptr,  // generated
    /* 380 */ nullptr,  // generated
    /* 381 */ nullptr,  // generated
    /* 382 */ nullptr,  // generated
    /* 383 */ nullptr,  // generated
    /* 384 */ nullptr,  // generated
    /* 385 */ nullptr,  // generated
    /* 386 */ nullptr,  // generated
    /* 387 */ nullptr,  // generated
    /* 388 */ nullptr,  // generated
    /* 389 */ nullptr,  // generated
    /* 390 */ nullptr,  // generated
    /* 391 */ nullptr,  // generated
    /* 392 */ nullptr,  // generated
    /* 393 */ nullptr,  // generated
    /* 394 */ nullptr,  // generated
    /* 395 */ nullptr,  // generated
    /* 396 */ nullptr,  // generated
    /* 397 */ nullptr,  // generated
    /* 398 */ nullptr,  // generated
    /* 399 */ nullptr,  // generated
    /* 400 */ nullptr,  // generated
    /* 401 */ nullptr,
    /* 402 */ "Failed to perform operation, invalid input provided, please try again. If the issue persists, kindly contact admin.",
    /* 403 */ "A change in device authentication settings have been detected, unable to proceed with your request at the moment, Kindly re-enable authentication settings from the menu and try again. If the issue persists, kindly contact admin.",
    /* 404 */ "You need to enable atleast one __FINGERPRINT__/__FACERECOGNITION__ authentication from the device settings and try again.",
    /* 405 */ "Please provide your password to proceed as we have found that no __FINGERPRINT__/__FACERECOGNITION__ authentication settings are enabled on the device.",
    /* 406 */ "Palm Vein identification not supported or not available at this time, please try again. If the issue persists, kindly contact admin.",
    /* 407 */ "The chosen verification option is not supported, please try again with a valid verification method",
    /* 408 */ "Digital identity workflow aborted successfully.",
    /* 409 */ "Currently there is no worklfow in progress, kindly initiate a worklfow to proceed with the operation",
    /* 410 */ "Your account recovery was successful! For your security, please log in again to continue.",
    /* 411 */ "Your credential has been successfully updated! For your security, please log in again.",
    /* 412 */ "We're sorry, but your device lacks the necessary built-in security features required to protect your account. For your safety, access is not permitted on this device. Please try using a different device with enhanced security capabilities.",
    /* 413 */ "The selected authentication method is not supported at this time. Please choose a different method. If the issue persists, contact your administrator for assistance.",
    /* 414 */ "You have been logged out due to security reasons.Kindly login to activate your device.",
    /* 415 */ "The version of the app you're using is no longer supported. Please update to the latest version to continue using all features and ensure security.",
    /* 416 */ "SIM Binding failed due to an invalid server configuration. Please re-launch and initialize the application. If the issue continues, contact support.",
    /* 417 */ "SIM Binding request failed: OTP validation attempts exhausted. Please re-initiate the process. If the issue persists, contact support.",
    /* 418 */ "An internal error occurred while generating the OTP. Please re-initiate the process. If the issue persists, contact support.",
    /* 419 */ "An internal error occurred during OTP validation. Please re-initiate the process. If the issue persists, contact support.",
    /* 420 */ "SIM Binding request failed due to an internal error. Please try again. If the issue persists, contact support.",
    /* 421 */ "SIM Binding process was cancelled by the user.",
    /* 422 */ "SIM Binding failed: SMS operation timed out.",
    /* 423 */ "SIM Binding request failed: Required permissions were not granted. Please enable permissions and try again. If the issue persists, contact support.",
    /* 424 */ "SIM Binding request failed: No network detected. Please ensure your phone has an active network connection and Airplane mode is turned off. Then try again. If the issue persists, contact support.",
    /* 425 */ "SIM Binding request failed: This device does not support cellular connectivity. Please use a device with an active SIM and mobile network support.",
    /* 426 */ "SIM Binding failed: This device lacks the required built-in security features needed to securely bind your SIM. For your protection, this operation is not permitted on this device. Please try again using a device with hardware-backed security.",
    /* 427 */ "Your account recovery was successful. To ensure your security, SIM binding must be re-verified on this device. Please proceed with SIM binding and log in again to continue.",
    /* 428 */ "SIM binding request failed. Please check that your SIM is properly inserted or that your eSIM profile is correctly set up. Try again, and if the issue persists, contact support.",
    /* 429 */ "Your session has expired as SIM binding registration was detected from another device. Kindly re-register SIM binding to continue using the app.",
    /* 430 */ "Your app requires location access. Please enable location services in your device settings and try again.",
    /* 431 */ nullptr,
};

// Shown for a code outside the table, which means 432 and above or a negative one. It differs from
// entry 2, the generic text for codes inside the table that have no wording, so the two situations
// can be told apart from the message alone.
const char kVuntMessage[] = "Internal VUNT error occurred. Contact admin.";
// Declared as an array and not as a pointer, because table_message sizes its buffer with sizeof on
// it. As a pointer, sizeof would give the pointer's size and the formatted text would be cut
// short. The trailing space belongs to the text, since the number is printed directly after it.
const char kIdvPrefix[] = "Your identity verification process failed Err - ";
// This code reports a success through the error channel: its table text says that the user was
// registered for TOTP. Callers get that text, but the record shows 0, so code that tests errorCode
// for zero sees a success.
const int kShortCodeSuccessNotice = 106;

// Makes a heap copy of a text, so that literals from the table and texts built at run time end up
// with the same ownership: a block from malloc that is released with free. The argument must not
// be null, because its length is measured without a check. The result is null when memory runs
// out, and the callers here pass that null on or test for it.
char* copy_text(const char* text) {
  // The length leaves out the terminating zero, which is why the allocation and the copy below
  // both use n + 1. For "Success" n is 7 and 8 bytes are reserved and copied. An empty text still
  // gets a block of one byte, so an empty result stays distinct from a failed allocation.
  size_t n = std::strlen(text);
  // malloc is used and not new[], because these blocks are later released with std::free, both in
  // replace_placeholder and where the certificate sentence is added. Changing the allocator here
  // means changing those places and whatever releases the returned message.
  char* out = static_cast<char*>(std::malloc(n + 1));
  // Copying n + 1 bytes brings the terminator along, so no separate write is needed to close the
  // string. The test keeps a failed allocation from being written to.
  if (out) std::memcpy(out, text, n + 1);
  // Ownership passes to the caller with this pointer. Nothing here keeps a second reference to the
  // block.
  return out;
}

// A new copy of the table text of a short code.
char* table_message(int code) {
  // This bounds test has to come first, because the last line of the function indexes the table
  // with the code. Valid indexes run from 0 to 431: 431 goes on to the table, while 432 and -1 get
  // the fixed text. The lower bound matters because the code is a signed int. A word such as 450,
  // which is below 500 and so passes through the mapping unchanged, also ends here.
  if (code < 0 || code >= kMessageCount) return copy_text(kVuntMessage);
  // Both ends are included, which matches the run of entries marked as generated in the table: 337
  // still has its own text, 338 and 400 are built, and 401 goes to the lookup below. The branch
  // must stay ahead of that lookup, since these entries are null there and would come out as the
  // generic text without their number. Moving either limit means changing the markers in the table
  // as well.
  if (code >= 338 && code <= 400) {
    // sizeof counts the prefix's 48 characters and its terminator, so the buffer has 65 bytes. The
    // code has three digits in this branch and a full stop follows, which makes 52 characters plus
    // a terminator, 53 bytes in all. The added 16 would also hold the longest 32-bit int, 11
    // characters with its sign, should the range ever be widened.
    char buf[sizeof kIdvPrefix + 16];
    // The number is put in the text because these codes share one wording, and it is the only
    // thing that tells them apart for the user or for support. Code 338 gives "Your identity
    // verification process failed Err - 338." with the full stop coming from the format. snprintf
    // is bounded by the buffer's size, so a longer prefix or code could not write past its end.
    std::snprintf(buf, sizeof buf, "%s%d.", kIdvPrefix, code);
    // The buffer is local and ends with this block, so the text has to move to the heap before it
    // is returned.
    return copy_text(buf);
  }
  // A null entry inside the range, such as 144 or 208, falls back to entry 2, "Internal error
  // occurred. Please try again." Entry 2 itself must therefore keep a text: if it became null,
  // copy_text would be handed a null pointer for each code without wording. The literals are
  // copied and not returned directly, because the caller may free or replace the result.
  return copy_text(kMessages[code] ? kMessages[code] : kMessages[2]);
}

// During local device authentication the host names the device's authenticator itself.
char* replace_placeholder(char* text, const char* placeholder) {
  // str_replace is handed the current text, the marker to look for and the host's name for its
  // authenticator. The result is treated as a heap block separate from the input, because the
  // input is freed below while the result lives on. A str_replace that gave back its own argument
  // would break this function.
  char* replaced = str_replace(text, placeholder, DEVICE_LDA_MACRO);
  // A null result means that there is no new text, and the old one is kept. The caller still owns
  // the same block and can pass it straight to the next replacement, so a failed step costs the
  // substitution and not the whole message.
  if (!replaced) return text;
  // The old text is released only once a replacement exists, and only after str_replace has
  // finished reading it. This function takes over the pointer it is given, so the caller must
  // overwrite its own variable with the result and must not use the earlier pointer again.
  std::free(text);
  // Whichever path was taken, the caller holds exactly one live block afterwards, which is what
  // lets several calls be chained through one variable.
  return replaced;
}

// The sentence that names why the server's certificate was refused, for a word that carries one.
const char* certificate_cause(int long_error) {
  // Working on the unsigned form gives the comparison and the mask below plain bit-pattern
  // behaviour. A negative long_error becomes a large number, for example -1 becomes 4294967295, so
  // it is examined as a full word and not mistaken for a small short code.
  const uint32_t w = static_cast<uint32_t>(long_error);
  // Values from 0 to 499 are short codes passed in directly and not packed words. Without this
  // test, a short code whose masked bits happened to equal one of the certificate constants would
  // get a certificate sentence that has nothing to do with it. 499 stops here, and 500 is the
  // first value to be unpacked.
  if (w < 500) return nullptr;
  // The mask keeps the part of the word that holds the detailed error and drops the remaining
  // bits, so words that differ only outside the mask give the same sentence. A new certificate
  // constant has to fit within CORE_ERR_ERROR_MAX, or its case could not match. The cast back to
  // int brings the value to a signed type for comparison with the constants.
  switch (static_cast<int>(w & CORE_ERR_ERROR_MAX)) {
    // One sentence covers both ends of the validity period, since a certificate that starts in the
    // future is reported by the same cause. The sentences returned here are string literals with
    // static lifetime: the caller may read them for as long as it likes but must not free them,
    // unlike the texts from table_message.
    case CORE_ERR_CERT_EXPIRED: return "The server's certificate has expired or is not yet valid.";
    // The certificate names a different host than the one that was contacted. Each sentence in
    // this switch is complete and ends with a full stop, because it is placed behind another full
    // message and not merged into it.
    case CORE_ERR_CERT_OTHER_NAME: return "The server's certificate was issued for another name.";
    case CORE_ERR_CERT_UNKNOWN_CA: return "The server's certificate was issued by an unknown authority.";
    // Kept apart from the unknown authority above, because here the certificate was signed with
    // its own key and there is no separate issuer to look for. The two call for different
    // corrections on the server.
    case CORE_ERR_CERT_SELF_SIGNED: return "The server's certificate is self-signed.";
    // This wording gives no closer reason, so the user learns only that the certificate was the
    // obstacle.
    case CORE_ERR_CERT_REFUSED: return "The server's certificate was refused.";
    // Any other cause yields null, which the caller reads as nothing to add. A new certificate
    // constant without a case here therefore loses only its extra sentence, and the main message
    // still appears.
    default: return nullptr;
  }
}

}  // namespace

// Gives the message for an error word, both as the return value and through out_message, and
// stores the short code in the record. Both pointers are optional and may be null. The caller
// becomes the owner of the text and releases it once with free. The result is null when memory for
// the text could not be obtained, while the record is filled in all the same, so a caller must
// test the pointer before showing it.
char* coreGetErrorInfoEx(int long_error, core_error_record_t* record, char** out_message) {
  // The mapped code selects the text and fills the record, but the original word is kept as well,
  // because certificate_cause needs its packed bits and the short code no longer has them.
  int code = coreGetErrorInfo(long_error);
  // Null stands for no text chosen yet. It lets the custom text be tried first and the table be
  // used only when nothing came from there.
  char* message = nullptr;
  // For a password that breaks the policy (141) and for a failed identity check (146), a custom
  // message can say more than the fixed sentence, so it takes precedence. Other codes do not ask
  // for it, which keeps such a text from appearing under an unrelated error. The copy must come
  // from the malloc family, since later steps may release it with std::free.
  if (code == 141 || code == 146) message = core_copy_custom_error_msg();
  // Reached for the ordinary codes, and also for 141 and 146 when there is no custom text. In that
  // last case the user sees the table's sentence, for example "Provided password does not satisfy
  // the password policy set." for 141.
  if (!message) message = table_message(code);
  // The test uses long_error and not code, so two words that map to the same short code can still
  // end in different sentences. The step comes after the text has been chosen, so a custom text
  // can be extended in the same way as one from the table.
  if (const char* cause = certificate_cause(long_error)) {
    // The code's own text stays; the cause follows it.
    const std::string both = std::string(message ? message : "") + " " + cause;
    // The joined string already has its own copy of the old text, so the old block can go now.
    // Freeing it before the string was built would leave the join reading released memory, and
    // leaving it out would lose the block when the pointer is overwritten below.
    std::free(message);
    // The text moves from the std::string to a malloc block, since the string is destroyed at the
    // end of this block and the caller expects something it can free. If the allocation fails,
    // message becomes null, which the placeholder step tests for and which is then handed to the
    // caller as it is.
    message = copy_text(both.c_str());
  }
  // This has to follow the choice of text. With the code cleared earlier, table_message would
  // return entry 0, "Success", and the notice about the TOTP registration would be lost. In this
  // order a code of 106 keeps its own sentence while the record shows 0.
  if (code == kShortCodeSuccessNotice) code = 0;
  // Only errorCode is written, so whatever the caller had in the record's other fields stays
  // there. The value is the short code after mapping and not the long word, with 106 already
  // turned into 0.
  if (record) record->errorCode = code;

  // The null test is needed because memory may have run out in an earlier step, and str_replace
  // should not be given a null text. The value is loaded once for the three replacements, so a
  // change made meanwhile by another thread cannot leave the message half converted. With a value
  // other than 5, the markers stay in the text as they are.
  if (message && eInternChlngAuthType.load() == 5) {
    // The joined marker must be handled before the two single ones. In entry 196,
    // "__FINGERPRINT__/__FACERECOGNITION__ authentication cancelled by application", it becomes
    // one name. If the single markers went first, both halves would be replaced separately and the
    // host's name would appear twice with a slash between. Each result is assigned back to
    // message, because the previous block may have been freed inside the call.
    message = replace_placeholder(message, "__FINGERPRINT__/__FACERECOGNITION__");
    // With the joined form out of the way, this reaches messages that mention only the
    // fingerprint, such as entry 89, where the text then starts with the host's name followed by "
    // authentication cancelled by user".
    message = replace_placeholder(message, "__FINGERPRINT__");
    // The counterpart for texts that mention only face recognition, such as entry 92. Its order
    // relative to the fingerprint step does not matter, since neither marker contains the other. A
    // new combined marker, however, would have to be placed ahead of both.
    message = replace_placeholder(message, "__FACERECOGNITION__");
  }
  // This is set after the last replacement, because an earlier assignment could leave the caller
  // with a block that replace_placeholder has since freed. A null message is stored too, so the
  // caller's variable does not keep an old pointer after a failure.
  if (out_message) *out_message = message;
  // This is the same pointer that out_message received and not a second copy. A caller that uses
  // both must release the text through only one of them, and a caller that passed null for
  // out_message has to keep this value to be able to free it.
  return message;
}
