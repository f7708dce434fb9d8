// The application's key constants: INI groups and keys, JSON keys of the gateway's settings and of
// connection profiles, control-panel button keys, URL macros, file names and the SDK cipher.
// Built once before main runs and never changed; where a value is a key of a file or a JSON
// document, the key is exactly the value. The cipher specification and salt come from the
// shared settings file.
#pragma once

#include <QString>

class AppLiterals {
 public:
  // File names and organisation
  static const QString INI_EXTENSION;
  static const QString LOG_EXTENSION;
  static const QString RESOURCE_FILE;
  static const QString ORGANIZATION_NAME;
  // INI groups and keys of the connection settings
  static const QString INI_GRP_CONNPROFILE;
  static const QString INI_CONNPROFILE_SELECTED;
  static const QString INI_CONNPROFILE_HOST;
  static const QString INI_CONNPROFILE_PORT;
  static const QString INI_CONNPROFILE_ZAVRID;
  static const QString INI_CONNPROFILE_DEFAULT_NAME;
  static const QString INI_CONNPROFILE_CERTIFICATE_NAME;
  static const QString INI_GRP_ZAVRID;
  static const QString INI_GRP_SSL;
  static const QString INI_SSL_CERTIFICATE;
  static const QString INI_SSL_PASSWORD;
  static const QString INI_SSL_ENABLE;
  // Keys of the connection-profile JSON
  static const QString J_CONN_PROFILE_ZAVRID_ARRAY;
  static const QString J_CONN_PROFILE_ZAVRID_NAME;
  static const QString J_CONN_PROFILE_ZAVRID_VALUE;
  static const QString J_CONN_PROFILE_PROFILE_ARRAY;
  static const QString J_CONN_PROFILE_PROFILE_NAME;
  static const QString J_CONN_PROFILE_HOST;
  static const QString J_CONN_PROFILE_PORT;
  static const QString J_CONN_PROFILE_ZAVRID;
  static const QString J_CONN_PROFILE_CERTIFICATE_NAME;
  static const QString J_CONN_PROFILE_SSL_ARRAY;
  static const QString J_CONN_PROFILE_SSL_NAME;
  static const QString J_CONN_PROFILE_SSL_CERTIFICATE;
  static const QString J_CONN_PROFILE_SSL_PASSWORD;
  static const QString J_CONN_PROFILE_SSL_ENABLE;
  // Keys of the gateway's configuration list
  static const QString J_CONN_CONFIG_ARR;
  static const QString J_CONN_CONFIG_OBJ_KEY;
  static const QString J_CONN_CONFIG_OBJ_VALUE;
  static const QString J_CONN_CONFIG_CONTROL_PANEL;
  static const QString J_CONN_CONFIG_CONTROL_PANEL_URL;
  static const QString J_CONN_CONFIG_UPDATE_URL;
  static const QString J_CONN_CONFIG_CP_MODE;
  static const QString J_CONN_CONFIG_CP_DATA;
  static const QString J_CONN_CONFIG_CP_MODE_BUTTON_PANEL;
  // JSON keys of a control-panel button
  static const QString CP_BTN_NAME;
  static const QString CP_BTN_IMAGE;
  static const QString CP_BTN_IMG_TYPE;
  static const QString CP_BTN_IMG_DATA;
  static const QString CP_BTN_ACTION;
  static const QString CP_BTN_PARAMS;
  static const QString CP_BTN_EXE;
  static const QString AUTO_LAUNCH;
  static const QString CP_BTN_PARAM_PATH;
  static const QString CP_BTN_PARAM_ARGS;
  // Properties that a control-panel button widget carries. The texts of the executable and the
  // parameter properties are crossed on purpose (stored settings rely on them): set and read
  // both through the constants, never through the texts.
  static const QString CP_BTN_PROP_ACTION;
  static const QString CP_BTN_PROP_EXE;
  static const QString CP_BTN_PROP_PARAMS;
  static const QString CP_BTN_PROP_AUTO_LAUNCH;
  // Button actions
  static const QString CP_BTN_ACTION_EXT_APP;
  static const QString CP_BTN_ACTION_G_ACCESS_CODE;
  static const QString CP_BTN_ACTION_BROWSER;
  static const QString CP_BTN_ACTION_UPDATE_PASS;
  static const QString CP_BTN_ACTION_UPDATE_SECQA;
  static const QString CP_BTN_ACTION_MANAGE_DEVICES;
  static const QString CP_BTN_ACTION_OPEN_URL;
  static const QString CP_BTN_ACTION_GET_NOTF_HIST;
  static const QString CP_BTN_ACTION_ADD_LOGIN_ID;
  static const QString CP_BTN_ACTION_QUICK_APP;
  // URL macros, replaced by the state store
  static const QString __APPVERSION__;
  static const QString __SDKVERSION__;
  static const QString __AGENTNAME__;
  static const QString __USERNAME__;
  static const QString __SID__;
  static const QString __SSOTOKEN__;
  static const QString __LANGUAGE__;
  static const QString __APP_PATH__;
  static const QString __APP_NAME__;
  static const QString __CONNECTEDIP__;
  // Keys of a custom challenge's JSON
  static const QString J_CHLNGNAME;
  static const QString J_ATTEMPTS_LEFT;
  // Keys and values of challenge information
  static const QString VA_ANS_MODE_MANUALKEY;
  static const QString STR_TRUE;
  static const QString STR_FALSE;
  static const QString VISIBLE_FORGOT_LID_KEY;
  static const QString LID_SEARCH_CRITRIEA;
  static const QString BIO_AUTH_REQUIRED;
  static const QString BIO_MODALITY;
  static const QString BIO_CAPTURE_IMG;
  static const QString USER_GROUPS;
  static const QString MAX_LENGTH;
  static const QString ENABLE_RESEND_ACT_CODE_LINK;
  static const QString ENABLE_RESEND_ACCESS_CODE_LINK;
  static const QString ENABLE_FORGOT_PASS_LINK;
  static const QString PASSWORD_POLICY;
  static const QString ZAVRID_PASSWORD_POLICY;
  static const QString CUSTOM_QUESTIONS_ALLOWED;
  static const QString ADDITIONAL_INFO;
  static const QString SECRET_ANSWER_POLICY;
  static const QString SECRET_QUESTION_POLICY;
  // Keys of texts that challenge information can set on a screen
  static const QString HEADER;
  static const QString PLACEHOLDER;
  static const QString SET_HEADER;
  static const QString UPDATE_HEADER;
  static const QString NEW_PLACEHOLDER;
  static const QString CONFIRM_PLACEHOLDER;
  static const QString CURRENT_PLACEHOLDER;
  static const QString INFO_TEXT;
  static const QString VALIDITY_PLACEHOLDER;
  static const QString GENERATE_TOTP_HEADER;
  static const QString VA_AUTO_MODE_MSG;
  static const QString VA_MANUAL_MODE_MSG;
  static const QString VA_OPTION_MSG;
  static const QString VA_FALLBACK_MSG;
  static const QString VA_NOTIFY_MSG;
  static const QString FORGOT_LID_HEADER;
  static const QString COMBOBOX_HEADER;
  static const QString AUTHORIZE_HEADER;
  static const QString SUB_HEADER;
  // Keys of the gateway's application settings, read at initialisation
  static const QString AUTO_SUBMIT_LID;
  static const QString CLIP_BOARDACCESS_LEVEL;
  static const QString ENABLE_SERVICES_FRAME;
  static const QString LOGIN_MODE;
  static const QString SHOW_URL;
  static const QString USER_ID_DISPLAY_CASE;
  static const QString USER_ID_RESPONSE_CASE;
  static const QString LOWER_CASE;
  static const QString UPPER_CASE;
  static const QString ACT_CODE_OTP_DISPLAY_CASE;
  static const QString ACT_CODE_OTP_RESPONSE_CASE;
  static const QString SHOW_VIRTUAL_KEYBOARD;
  static const QString LOGIN_ID_REGEX;
  static const QString EMAIL_ID_REGEX;
  static const QString EMAIL_INPUT_LENGTH;
  static const QString REST_AUTH_USERNAME;
  static const QString REST_AUTH_PWD;
  // Keys of the user's settings, read after login
  static const QString NOTF_TIME_INTERVAL;
  static const QString ENABLE_DRAG_DROP;
  static const QString PASS_EXP_TS;
  static const QString PASS_EXP_INFO_MSG;
  // Download list
  static const QString DOWNLOAD_LIST_FILE;  // the list file's name, with INI_EXTENSION
  static const QString DOWNLOAD_ITEM_LIST;
  static const QString DOWNLOAD_ITEM_PREFIX;
  static const QString DOWNLOAD_ITEM_SIZE;
  static const QString DOWNLOAD_FILE_URL;
  static const QString DOWNLOAD_FILE_LOCATION;
  static const QString DOWNLOAD_FILE_STATUS;
  // SDK cipher
  static const QString APP_CIPHER_SPEC;
  static const QString APP_CIPHER_SALT;
  // Link label template
  static const QString LINK_DEFAULT_TEXT;
  // Kept for completeness, read by nothing (the last eleven are keys of a server-side biometric reply that nothing parses)
  static const QString INI_CONNPROFILE_LIST;
  static const QString INI_GRP_PROXY;
  static const QString INI_PXY_HOST;
  static const QString INI_PXYPORT;
  static const QString INI_PXY_USER;
  static const QString INI_PXY_PASWORD;
  static const QString J_CONN_CONFIG_CP_MODE_URL;
  static const QString CP_BTN_ENGINE;
  static const QString CP_BTN_IMG_WEB;
  static const QString CP_BTN_IMG_RDP;
  static const QString CP_BTN_IMG_TERMINAL;
  static const QString CP_BTN_IMG_ACCESS_CODE;
  static const QString CP_BTN_BUTTONS_ARR;
  static const QString CP_BTN_TOOLTIP;
  static const QString CP_BTN_PROP_ENGINE;
  static const QString BIO_AUTH_URL;
  static const QString BIO_AUTH_TIMEOUT;
  static const QString BIO_CAPTURE_LIST;
  static const QString USERID_FQN;
  static const QString J_USERID;
  static const QString J_DEVICEID;
  static const QString J_MODALITY;
  static const QString J_RETCODE;
  static const QString J_RETURNMSG;
  static const QString J_BIOTOKEN;
  static const QString J_BIOCAPTURE;
  static const QString J_INDEX;
  static const QString J_TEMPLATE;
  static const QString J_IMAGE;
  static const QString J_BIOTEMPLATE;
};
