// The vocabulary the application half shares: the enumerations of AppTypes, the group details
// of the check-user screen and the global enumerations of the application state. The numeric
// values are fixed: screens, the state store and the SDK controller pass them as plain ints.
#pragma once

#include <QString>

namespace AppTypes {

// The kind of challenge a screen answers. The gaps (2, 5-8, 20, 21, 23) are never produced;
// 28 is not an enumerator: it is what getChallengeByName answers for an unknown name.
enum Challenge : int {
  CHLNG_CHECK_USER = 0,
  CHLNG_SEC_QA = 1,
  CHLNG_ACT_CODE = 3,
  CHLNG_PASSWORD = 4,
  CHLNG_DEV_BIND = 9,
  CHLNG_OTP = 10,
  CHLNG_EMAIL_ACCESS_CODE = 11,
  CHLNG_SMS_ACCESS_CODE = 12,
  CHLNG_DEV_NAME = 13,
  CHLNG_TBACRED = 14,
  CHLNG_VERIFY_AUTH_OPTIONS = 15,
  CHLNG_VERIFY_AUTH = 16,
  CHLNG_VERIFY_AUTH_MANUAL = 17,
  CHLNG_CUSTOM = 18,
  CHLNG_LOGIN_ID = 19,
  CHLNG_USER_BIOMETRIC = 22,
  CHLNG_NATIONAL_ID = 24,
  CHLNG_TOTP = 25,
  CHLNG_TOTP_USER = 26,
  CHLNG_NONE = 27,
};

// The kind of dashboard the gateway's configuration list asks for.
enum ControlPanel_Mode : int {
  CP_MODE_NONE = 0,          // not received yet (empty text)
  CP_MODE_URL = 1,           // a web page (text: its URL)
  CP_MODE_BUTTON_PANEL = 2,  // a panel of buttons (text: the button array as compact JSON)
};

// The kind of web page whose JavaScript bridge objects the state store keeps.
enum JSBridge : int {
  JSB_USER_REGISTRATION = 1,
  JSB_ZAVRID_API = 3,
  JSB_BROWSER = 4,
  JSB_VIRTUAL_KEYBOARD = 5,
  JSB_NONE = 6,
};

// The purpose of a web view; in the in-app view 0 and 1 take bridge kind 1, 2 and 3 take kind 3,
// anything else no objects. 4 is a browser tab or the virtual keyboard's window.
enum QuickAppView : int {
  QAV_REGISTER = 0,
  QAV_RECOVER = 1,
  QAV_CONTROL_PANEL = 2,
  QAV_QUICK_APP = 3,
  QAV_BROWSER = 4,
};

enum NotfViewState : int {
  NOTF_VIEW_HISTORY = 0,
  NOTF_VIEW_LIVE = 1,
};

// Kind of a message box: title, icon and buttons (4 asks with "Yes" and "No").
enum MBIcon : int {
  MBICON_INFO = 0,
  MBICON_WARN = 1,
  MBICON_ERROR = 2,
  MBICON_CRITICAL = 3,
  MBICON_QUESTION = 4,
};

// Operation mode of a credential screen: the SDK's QORAChallengeOpMode value, unchanged.
enum OperatingMode : int {
  OP_MODE_VERIFY = 0,
  OP_MODE_SET = 1,
  OP_MODE_UPDATE = 2,
  OP_MODE_STEP_UP = 3,
  OP_MODE_UPDATE_ON_EXPIRY = 4,
};

// Purpose of an HTTP request the application sends through the gateway.
enum QoraHttpMessageType_e : int {
  HTTP_MSG_ENROLL_USER = 0,
};

// The group the user chose on the check-user screen and how it joins the user id.
struct GroupDetails_s {
  QString groupName = QStringLiteral("NONE");
  QString separator;
  QString userId;
  int submissionRelative = 1;  // non-zero: the user id goes to the gateway as typed ("RELATIVE")
  int displayRelative = 1;     // the same choice for the name shown in the window
};

}  // namespace AppTypes

// How a user id or a code is shown or sent.
enum AppLetterCase : int {
  LETTER_CASE_UPPER = 0,
  LETTER_CASE_LOWER = 1,
  LETTER_CASE_AS_IS = 2,
};

// Whether time-based codes are offered; any non-zero value shows their button.
enum TotpMode : int {
  TOTP_MODE_OFF = 0,
  TOTP_MODE_ONLINE = 1,
  TOTP_MODE_OFFLINE = 2,
};

// The updater's result as the application controller sees it.
enum UpgradeStatus_e : int {
  UPGRADE_NONE = 0,
  UPGRADE_DOWNLOADED = 3,  // a package is ready and is installed when the application exits
};

// The application's proxy settings: what the proxy manager keeps in the INI group "Proxy" and
// in the state store. Empty texts, port 0 and no automatic detection by default.
struct AppProxy_s {
  QString host;
  int port = 0;
  QString user;
  QString password;
  QString exceptions;
  QString mode;  // "SYSTEM", "MANUAL", "NONE" or empty
  QString pacUrl;
  bool autoDetect = false;
};

// The view state of the main window.
enum AppState : int {
  APP_STATE_START = 0,
  APP_STATE_CHALLENGE = 1,
  APP_STATE_INIT_FAILED = 2,
  APP_STATE_LOGGED_IN = 3,
  APP_STATE_DASHBOARD = 4,
  APP_STATE_SERVICES = 5,
  APP_STATE_CHALLENGE_CANCELLED = 6,
  APP_STATE_LOGGED_OFF = 7,
  APP_STATE_PROXY_SETTINGS = 8,
  APP_STATE_CONNECTION_PROFILES = 9,
  APP_STATE_GENERAL_SETTINGS = 10,
  APP_STATE_USER_REGISTRATION = 11,
};
