/*
 * Defines the static strings through which the program names its settings, JSON members, button
 * actions and URL macros. Code shares the members instead of repeating texts, so the text on the
 * right is what files and documents must match, while the member name matters only to C++ code.
 * Nearly all values are literals fixed at build time; the two cipher values are fetched through
 * AppSettings::Text during static initialisation. LINK_DEFAULT_TEXT is a template whose %1 takes
 * the colour and %2 the label. Static objects in other source files must not read these members
 * while being initialised, as the order between source files is not fixed.
 */
#include "appcore/app_literals.h"

#include "appcore/app_settings.h"

// File names and organisation
const QString AppLiterals::INI_EXTENSION = QStringLiteral(".ini");
// The dot belongs to the text of both extensions, so they are appended directly to a base name:
// "appviewer" and INI_EXTENSION give "appviewer.ini".
const QString AppLiterals::LOG_EXTENSION = QStringLiteral(".log");
const QString AppLiterals::RESOURCE_FILE = QStringLiteral("res");
const QString AppLiterals::ORGANIZATION_NAME = QStringLiteral("ZELKOR");
// INI groups and keys of the connection settings
const QString AppLiterals::INI_GRP_CONNPROFILE = QStringLiteral("ConnectionSettings");
const QString AppLiterals::INI_CONNPROFILE_SELECTED = QStringLiteral("ConnectedTo");
// The INI file says "Hostname" where the profile JSON says "Host" (J_CONN_PROFILE_HOST). Port and
// Zavrid have the same text in both formats, so a mix-up of the two sets shows first as a missing
// host.
const QString AppLiterals::INI_CONNPROFILE_HOST = QStringLiteral("Hostname");
const QString AppLiterals::INI_CONNPROFILE_PORT = QStringLiteral("Port");
const QString AppLiterals::INI_CONNPROFILE_ZAVRID = QStringLiteral("Zavrid");
const QString AppLiterals::INI_CONNPROFILE_DEFAULT_NAME = QStringLiteral("Default");
// The text for a certificate in the connection settings is "SSLCertificate", while the SSL
// settings use plain "Certificate". The two constants are not interchangeable.
const QString AppLiterals::INI_CONNPROFILE_CERTIFICATE_NAME = QStringLiteral("SSLCertificate");
// The INI group is called "Connectors", but the matching JSON array is "Zavrids"; moving data
// between the formats needs both constants.
const QString AppLiterals::INI_GRP_ZAVRID = QStringLiteral("Connectors");
const QString AppLiterals::INI_GRP_SSL = QStringLiteral("SSLSettings");
const QString AppLiterals::INI_SSL_CERTIFICATE = QStringLiteral("Certificate");
const QString AppLiterals::INI_SSL_PASSWORD = QStringLiteral("Password");
const QString AppLiterals::INI_SSL_ENABLE = QStringLiteral("Enable");
// Keys of the connection-profile JSON
const QString AppLiterals::J_CONN_PROFILE_ZAVRID_ARRAY = QStringLiteral("Zavrids");
const QString AppLiterals::J_CONN_PROFILE_ZAVRID_NAME = QStringLiteral("Name");
// Same text as J_CONN_PROFILE_ZAVRID, but for another kind of object: this one names the value in
// an entry of the "Zavrids" array, the other a member of a profile. Note the plural in the array's
// key.
const QString AppLiterals::J_CONN_PROFILE_ZAVRID_VALUE = QStringLiteral("Zavrid");
const QString AppLiterals::J_CONN_PROFILE_PROFILE_ARRAY = QStringLiteral("Profiles");
// "Name" is also the text for Zavrid entries and SSL entries. Which one is meant depends on the
// array the object came from, so use the constant that belongs to that array.
const QString AppLiterals::J_CONN_PROFILE_PROFILE_NAME = QStringLiteral("Name");
const QString AppLiterals::J_CONN_PROFILE_HOST = QStringLiteral("Host");
const QString AppLiterals::J_CONN_PROFILE_PORT = QStringLiteral("Port");
const QString AppLiterals::J_CONN_PROFILE_ZAVRID = QStringLiteral("Zavrid");
const QString AppLiterals::J_CONN_PROFILE_CERTIFICATE_NAME = QStringLiteral("SSLCertificate");
const QString AppLiterals::J_CONN_PROFILE_SSL_ARRAY = QStringLiteral("SSL");
const QString AppLiterals::J_CONN_PROFILE_SSL_NAME = QStringLiteral("Name");
// This and "password" begin with a small letter, unlike "Name" and "Enable" beside them and unlike
// the INI keys "Certificate" and "Password". JSON member names are case-sensitive, so the INI
// constants would find nothing here.
const QString AppLiterals::J_CONN_PROFILE_SSL_CERTIFICATE = QStringLiteral("certificate");
const QString AppLiterals::J_CONN_PROFILE_SSL_PASSWORD = QStringLiteral("password");
const QString AppLiterals::J_CONN_PROFILE_SSL_ENABLE = QStringLiteral("Enable");
// Keys of the gateway's configuration list
const QString AppLiterals::J_CONN_CONFIG_ARR = QStringLiteral("config");
const QString AppLiterals::J_CONN_CONFIG_OBJ_KEY = QStringLiteral("key");
const QString AppLiterals::J_CONN_CONFIG_OBJ_VALUE = QStringLiteral("value");
const QString AppLiterals::J_CONN_CONFIG_CONTROL_PANEL = QStringLiteral("control_panel_v1");
const QString AppLiterals::J_CONN_CONFIG_CONTROL_PANEL_URL = QStringLiteral("control_panel_url");
const QString AppLiterals::J_CONN_CONFIG_UPDATE_URL = QStringLiteral("update_url");
const QString AppLiterals::J_CONN_CONFIG_CP_MODE = QStringLiteral("mode");
// Shares the text "data" with CP_BTN_IMG_DATA, which belongs to a button's image. Only the object
// being read tells the two apart.
const QString AppLiterals::J_CONN_CONFIG_CP_DATA = QStringLiteral("data");
// A value to compare the mode with, not a member name; the capitals are part of the text.
const QString AppLiterals::J_CONN_CONFIG_CP_MODE_BUTTON_PANEL = QStringLiteral("BUTTON_PANEL");
// JSON keys of a control-panel button
const QString AppLiterals::CP_BTN_NAME = QStringLiteral("name");
const QString AppLiterals::CP_BTN_IMAGE = QStringLiteral("img");
const QString AppLiterals::CP_BTN_IMG_TYPE = QStringLiteral("type");
const QString AppLiterals::CP_BTN_IMG_DATA = QStringLiteral("data");
const QString AppLiterals::CP_BTN_ACTION = QStringLiteral("action");
const QString AppLiterals::CP_BTN_PARAMS = QStringLiteral("params");
const QString AppLiterals::CP_BTN_EXE = QStringLiteral("exe");
// The JSON member is "autolaunch", while the widget property that carries the setting is
// "btn_autolaunch". Use this constant on JSON and CP_BTN_PROP_AUTO_LAUNCH on the widget.
const QString AppLiterals::AUTO_LAUNCH = QStringLiteral("autolaunch");
const QString AppLiterals::CP_BTN_PARAM_PATH = QStringLiteral("path");
const QString AppLiterals::CP_BTN_PARAM_ARGS = QStringLiteral("args");
// Properties that a control-panel button widget carries
const QString AppLiterals::CP_BTN_PROP_ACTION = QStringLiteral("btn_action");
// Traced through: a value set with CP_BTN_PROP_EXE is held under "btn_params", and one set with
// CP_BTN_PROP_PARAMS under "btn_exe". Reading the literal "btn_exe" would therefore return the
// parameters instead of the executable. Changing only one of the two texts would give both
// properties the same name, and the later write would replace the earlier one.
const QString AppLiterals::CP_BTN_PROP_EXE = QStringLiteral("btn_params");
const QString AppLiterals::CP_BTN_PROP_PARAMS = QStringLiteral("btn_exe");
const QString AppLiterals::CP_BTN_PROP_AUTO_LAUNCH = QStringLiteral("btn_autolaunch");
// Button actions
const QString AppLiterals::CP_BTN_ACTION_EXT_APP = QStringLiteral("BTN_EXT_APP");
// These action texts come from outside the C++ code with a button's definition, so renaming a
// member is harmless, while changing its text stops existing definitions from matching.
const QString AppLiterals::CP_BTN_ACTION_G_ACCESS_CODE = QStringLiteral("BTN_GENERATE_ACCESS_CODE");
// Member name and text differ here: the constant speaks of a browser, the action to match is
// "BTN_OPEN_APPVIEWER".
const QString AppLiterals::CP_BTN_ACTION_BROWSER = QStringLiteral("BTN_OPEN_APPVIEWER");
const QString AppLiterals::CP_BTN_ACTION_UPDATE_PASS = QStringLiteral("BTN_UPDATE_PASS");
const QString AppLiterals::CP_BTN_ACTION_UPDATE_SECQA = QStringLiteral("BTN_UPDATE_SEC_QA");
const QString AppLiterals::CP_BTN_ACTION_MANAGE_DEVICES = QStringLiteral("BTN_MANAGE_DEVICES");
const QString AppLiterals::CP_BTN_ACTION_OPEN_URL = QStringLiteral("BTN_OPEN_URL");
const QString AppLiterals::CP_BTN_ACTION_GET_NOTF_HIST = QStringLiteral("BTN_GET_NOTF_HIST");
const QString AppLiterals::CP_BTN_ACTION_ADD_LOGIN_ID = QStringLiteral("BTN_ADD_LOGIN_ID");
const QString AppLiterals::CP_BTN_ACTION_QUICK_APP = QStringLiteral("BTN_QUICK_APP");
// URL macros, replaced by the state store
const QString AppLiterals::__APPVERSION__ = QStringLiteral("__APPVERSION__");
// The underscores at both ends are part of each macro and must be replaced with it, or they would
// remain in the URL. No macro text here occurs inside another, so replacing one cannot cut into
// another; a new macro should keep to that.
const QString AppLiterals::__SDKVERSION__ = QStringLiteral("__SDKVERSION__");
const QString AppLiterals::__AGENTNAME__ = QStringLiteral("__AGENTNAME__");
const QString AppLiterals::__USERNAME__ = QStringLiteral("__USERNAME__");
const QString AppLiterals::__SID__ = QStringLiteral("__SID__");
const QString AppLiterals::__SSOTOKEN__ = QStringLiteral("__SSOTOKEN__");
const QString AppLiterals::__LANGUAGE__ = QStringLiteral("__LANGUAGE__");
// This macro and __APP_NAME__ have an underscore after APP, whereas __APPVERSION__ has none. A URL
// that spells it the other way keeps the macro unreplaced.
const QString AppLiterals::__APP_PATH__ = QStringLiteral("__APP_PATH__");
const QString AppLiterals::__APP_NAME__ = QStringLiteral("__APP_NAME__");
const QString AppLiterals::__CONNECTEDIP__ = QStringLiteral("__CONNECTEDIP__");
// Keys of a custom challenge's JSON
const QString AppLiterals::J_CHLNGNAME = QStringLiteral("chlng_name");
const QString AppLiterals::J_ATTEMPTS_LEFT = QStringLiteral("attempts_left");
// Keys and values of challenge information
const QString AppLiterals::VA_ANS_MODE_MANUALKEY = QStringLiteral("VA_MANUAL");
// These are texts, not booleans. A plain comparison with them respects letter case, so "True" does
// not equal STR_TRUE, in contrast to AppIni::IsFalseText, which accepts "False" as well as
// "false".
const QString AppLiterals::STR_TRUE = QStringLiteral("true");
const QString AppLiterals::STR_FALSE = QStringLiteral("false");
const QString AppLiterals::VISIBLE_FORGOT_LID_KEY = QStringLiteral("ENABLE_FORGOT_LID");
// The member name is spelled differently from its text; lookups depend on the text
// "LID_SEARCH_CRITERIA" alone.
const QString AppLiterals::LID_SEARCH_CRITRIEA = QStringLiteral("LID_SEARCH_CRITERIA");
const QString AppLiterals::BIO_AUTH_REQUIRED = QStringLiteral("BIO_AUTH_REQUIRED");
const QString AppLiterals::BIO_MODALITY = QStringLiteral("BIO_MODALITY");
const QString AppLiterals::BIO_CAPTURE_IMG = QStringLiteral("BIO_CAPTURE_IMG");
const QString AppLiterals::USER_GROUPS = QStringLiteral("USER_GROUPS");
const QString AppLiterals::MAX_LENGTH = QStringLiteral("MAX_LENGTH");
// The ending _LINK exists only in the C++ name. The key is "ENABLE_RESEND_ACT_CODE", and the same
// goes for the access-code constant that follows.
const QString AppLiterals::ENABLE_RESEND_ACT_CODE_LINK = QStringLiteral("ENABLE_RESEND_ACT_CODE");
const QString AppLiterals::ENABLE_RESEND_ACCESS_CODE_LINK = QStringLiteral("ENABLE_RESEND_ACCESS_CODE");
// Here the text also writes the word out: PASS in the member name, "PASSWORD" in the key.
const QString AppLiterals::ENABLE_FORGOT_PASS_LINK = QStringLiteral("ENABLE_FORGOT_PASSWORD");
const QString AppLiterals::PASSWORD_POLICY = QStringLiteral("PASSWORD_POLICY");
// This key contains the whole of "PASSWORD_POLICY". Keys have to be compared in full, since a
// search for part of the text would take one policy for the other.
const QString AppLiterals::ZAVRID_PASSWORD_POLICY = QStringLiteral("ZAVRID_PASSWORD_POLICY");
const QString AppLiterals::CUSTOM_QUESTIONS_ALLOWED = QStringLiteral("CUSTOM_QUESTIONS_ALLOWED");
const QString AppLiterals::ADDITIONAL_INFO = QStringLiteral("ADDITIONAL_INFO");
const QString AppLiterals::SECRET_ANSWER_POLICY = QStringLiteral("SECRET_ANSWER_POLICY");
const QString AppLiterals::SECRET_QUESTION_POLICY = QStringLiteral("SECRET_QUESTION_POLICY");
// Keys of texts that challenge information can set on a screen
const QString AppLiterals::HEADER = QStringLiteral("HEADER");
// Several keys below end in this text, such as "NEW_PLACEHOLDER" and "CONFIRM_PLACEHOLDER", and
// the same holds for "HEADER". Each is a key of its own, so match the complete text and not its
// ending.
const QString AppLiterals::PLACEHOLDER = QStringLiteral("PLACEHOLDER");
const QString AppLiterals::SET_HEADER = QStringLiteral("SET_HEADER");
const QString AppLiterals::UPDATE_HEADER = QStringLiteral("UPDATE_HEADER");
const QString AppLiterals::NEW_PLACEHOLDER = QStringLiteral("NEW_PLACEHOLDER");
const QString AppLiterals::CONFIRM_PLACEHOLDER = QStringLiteral("CONFIRM_PLACEHOLDER");
const QString AppLiterals::CURRENT_PLACEHOLDER = QStringLiteral("CURRENT_PLACEHOLDER");
const QString AppLiterals::INFO_TEXT = QStringLiteral("INFO_TEXT");
const QString AppLiterals::VALIDITY_PLACEHOLDER = QStringLiteral("VALIDITY_PLACEHOLDER");
const QString AppLiterals::GENERATE_TOTP_HEADER = QStringLiteral("GENERATE_TOTP_HEADER");
// The prefix VA_ of this and the next four members is not in their texts, though
// VA_ANS_MODE_MANUALKEY does have it in its value, "VA_MANUAL". Take the key from the text when
// comparing with what the gateway sends.
const QString AppLiterals::VA_AUTO_MODE_MSG = QStringLiteral("AUTO_MODE_MSG");
const QString AppLiterals::VA_MANUAL_MODE_MSG = QStringLiteral("MANUAL_MODE_MSG");
const QString AppLiterals::VA_OPTION_MSG = QStringLiteral("OPTION_MSG");
const QString AppLiterals::VA_FALLBACK_MSG = QStringLiteral("FALLBACK_MSG");
const QString AppLiterals::VA_NOTIFY_MSG = QStringLiteral("NOTIFY_MSG");
const QString AppLiterals::FORGOT_LID_HEADER = QStringLiteral("FORGOT_LID_HEADER");
const QString AppLiterals::COMBOBOX_HEADER = QStringLiteral("COMBOBOX_HEADER");
const QString AppLiterals::AUTHORIZE_HEADER = QStringLiteral("AUTHORIZE_HEADER");
const QString AppLiterals::SUB_HEADER = QStringLiteral("SUB_HEADER");
// Keys of the gateway's application settings, read at initialisation
const QString AppLiterals::AUTO_SUBMIT_LID = QStringLiteral("AUTO_SUBMIT_LID");
// The text has an underscore between BOARD and ACCESS that the member name lacks.
const QString AppLiterals::CLIP_BOARDACCESS_LEVEL = QStringLiteral("CLIP_BOARD_ACCESS_LEVEL");
const QString AppLiterals::ENABLE_SERVICES_FRAME = QStringLiteral("ENABLE_SERVICES_FRAME");
const QString AppLiterals::LOGIN_MODE = QStringLiteral("LOGIN_MODE");
const QString AppLiterals::SHOW_URL = QStringLiteral("SHOW_URL");
// Display and response have separate keys, so the letter case shown to the user can differ from
// the one sent. That is why AppIni::IsRememberedUser compares ids without regard to case.
const QString AppLiterals::USER_ID_DISPLAY_CASE = QStringLiteral("USER_ID_DISPLAY_CASE");
const QString AppLiterals::USER_ID_RESPONSE_CASE = QStringLiteral("USER_ID_RESPONSE_CASE");
// This and "upper" are values for the letter-case settings, not keys, and are written in small
// letters, unlike the keys around them.
const QString AppLiterals::LOWER_CASE = QStringLiteral("lower");
const QString AppLiterals::UPPER_CASE = QStringLiteral("upper");
const QString AppLiterals::ACT_CODE_OTP_DISPLAY_CASE = QStringLiteral("ACT_CODE_OTP_DISPLAY_CASE");
const QString AppLiterals::ACT_CODE_OTP_RESPONSE_CASE = QStringLiteral("ACT_CODE_OTP_RESPONSE_CASE");
const QString AppLiterals::SHOW_VIRTUAL_KEYBOARD = QStringLiteral("SHOW_VIRTUAL_KEYBOARD");
// Holds the key under which the expression is found, not the expression itself; the same applies
// to EMAIL_ID_REGEX.
const QString AppLiterals::LOGIN_ID_REGEX = QStringLiteral("LOGIN_ID_REGEX");
const QString AppLiterals::EMAIL_ID_REGEX = QStringLiteral("EMAIL_ID_REGEX");
const QString AppLiterals::EMAIL_INPUT_LENGTH = QStringLiteral("EMAIL_INPUT_LENGTH");
const QString AppLiterals::REST_AUTH_USERNAME = QStringLiteral("REST_AUTH_USERNAME");
const QString AppLiterals::REST_AUTH_PWD = QStringLiteral("REST_AUTH_PWD");
// Keys of the user's settings, read after login
const QString AppLiterals::NOTF_TIME_INTERVAL = QStringLiteral("NOTIFICATION_POLL_INTERVAL");
const QString AppLiterals::ENABLE_DRAG_DROP = QStringLiteral("ENABLE_DRAG_DROP");
const QString AppLiterals::PASS_EXP_TS = QStringLiteral("PASS_EXP_TS");
const QString AppLiterals::PASS_EXP_INFO_MSG = QStringLiteral("PASS_EXP_INFO_MSG");
// Download list
const QString AppLiterals::DOWNLOAD_LIST_FILE = QStringLiteral("appviewer");
const QString AppLiterals::DOWNLOAD_ITEM_LIST = QStringLiteral("DownloadItemList");
// "DownloadItemList" begins with this prefix too, so a test that looks only at the start of a name
// would also accept the list's own name.
const QString AppLiterals::DOWNLOAD_ITEM_PREFIX = QStringLiteral("Download");
// Written in capitals, unlike the other download texts, which use mixed case; the spelling has to
// stay as it is for existing list files to be read.
const QString AppLiterals::DOWNLOAD_ITEM_SIZE = QStringLiteral("SIZE");
const QString AppLiterals::DOWNLOAD_FILE_URL = QStringLiteral("FileURL");
const QString AppLiterals::DOWNLOAD_FILE_LOCATION = QStringLiteral("FileLocation");
const QString AppLiterals::DOWNLOAD_FILE_STATUS = QStringLiteral("FileDownloadStatus");
// SDK cipher
const QString AppLiterals::APP_CIPHER_SPEC = AppSettings::Text("app_cipher_spec");
// Like the specification above, this is looked up by name before main runs. AppSettings::Text must
// therefore work without anything main sets up and without relying on static objects of other
// source files that may not be initialised yet. The value is fetched once, so a change in the
// settings takes effect at the next start.
const QString AppLiterals::APP_CIPHER_SALT = AppSettings::Text("app_cipher_salt");
// Link label template
const QString AppLiterals::LINK_DEFAULT_TEXT = QStringLiteral("<html><body><p align=\"middle\"><span style=\"font-size:medium; color:%1;\">%2</span></p></body></html>");
// Kept for completeness, read by nothing (the last eleven are keys of a server-side biometric reply that nothing parses)
const QString AppLiterals::INI_CONNPROFILE_LIST = QStringLiteral("ConnectList");
const QString AppLiterals::INI_GRP_PROXY = QStringLiteral("Proxy");
const QString AppLiterals::INI_PXY_HOST = QStringLiteral("ProxyHost");
const QString AppLiterals::INI_PXYPORT = QStringLiteral("ProxyPort");
const QString AppLiterals::INI_PXY_USER = QStringLiteral("ProxyUserName");
const QString AppLiterals::INI_PXY_PASWORD = QStringLiteral("ProxyPassword");
const QString AppLiterals::J_CONN_CONFIG_CP_MODE_URL = QStringLiteral("URL");
const QString AppLiterals::CP_BTN_ENGINE = QStringLiteral("engine");
const QString AppLiterals::CP_BTN_IMG_WEB = QStringLiteral("web");
const QString AppLiterals::CP_BTN_IMG_RDP = QStringLiteral("rdp");
const QString AppLiterals::CP_BTN_IMG_TERMINAL = QStringLiteral("terminal");
const QString AppLiterals::CP_BTN_IMG_ACCESS_CODE = QStringLiteral("accesscode");
const QString AppLiterals::CP_BTN_BUTTONS_ARR = QStringLiteral("buttons");
const QString AppLiterals::CP_BTN_TOOLTIP = QStringLiteral("tooltip");
const QString AppLiterals::CP_BTN_PROP_ENGINE = QStringLiteral("btn_engine");
const QString AppLiterals::BIO_AUTH_URL = QStringLiteral("BIO_AUTH_URL");
const QString AppLiterals::BIO_AUTH_TIMEOUT = QStringLiteral("BIO_AUTH_TIMEOUT");
const QString AppLiterals::BIO_CAPTURE_LIST = QStringLiteral("BIO_CAPTURE_LIST");
const QString AppLiterals::USERID_FQN = QStringLiteral("USERID_FQN");
const QString AppLiterals::J_USERID = QStringLiteral("UserID");
const QString AppLiterals::J_DEVICEID = QStringLiteral("DeviceId");
const QString AppLiterals::J_MODALITY = QStringLiteral("Modality");
const QString AppLiterals::J_RETCODE = QStringLiteral("ReturnCode");
const QString AppLiterals::J_RETURNMSG = QStringLiteral("ReturnMsg");
const QString AppLiterals::J_BIOTOKEN = QStringLiteral("Biotoken");
const QString AppLiterals::J_BIOCAPTURE = QStringLiteral("BioCapture");
const QString AppLiterals::J_INDEX = QStringLiteral("Index");
const QString AppLiterals::J_TEMPLATE = QStringLiteral("Template");
const QString AppLiterals::J_IMAGE = QStringLiteral("Image");
const QString AppLiterals::J_BIOTEMPLATE = QStringLiteral("BioTemplate");
