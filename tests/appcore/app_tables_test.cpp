// The shared vocabulary: challenge-name lookups, record defaults, literal spot rows, the
// resource-string table (every identifier, every default text written out here) and the compiled
// resource paths.
#include "appcore/app_literals.h"
#include "appcore/app_types.h"
#include "appcore/challenge_names.h"
#include "appcore/resource.h"
#include "appcore/sdk_result_records.h"
#include "appcore/zvui_strings.h"

#include <QFile>

#include <set>

#include <gtest/gtest.h>

// Most of these tests compare the application's shared constants and record defaults with values
// written out by hand, so a change in the program has to be repeated here on purpose. The string
// tests look at one table from two sides: first its identifiers and totals, then each text, with
// the about page checked by fragments. The last test opens the files that the path entries name.
// This first test pins the challenge lookup, where two spellings may share one number and where an
// empty name and an unknown name give different results.
TEST(ChallengeNames, LookupIsExactAndCaseSensitive) {
  const struct {
    const char* name;
    int kind;
  } cases[] = {
      {"checkuser", 0}, {"secqa", 1}, {"SecQA", 1},   {"actcode", 3}, {"pass", 4},      {"Password", 4},
      {"devbind", 9},   {"otp", 10},  {"devname", 13}, {"tbacred", 14},
      {"", 27},           // the first empty row
      {"PASS", 28},       // case differs
      {"password", 28},   // only "Password" and "pass" are rows
      {" pass", 28},      // no trimming
      {"pass ", 28},
      {"totp", 28},
  };
  // The name is streamed after the check so that a failing row can be told from the others. An
  // unknown name yields 28, while an empty one yields 27, so a caller that looks for a failed
  // lookup must not treat the two as the same number.
  for (const auto& c : cases) EXPECT_EQ(getChallengeByName(QString::fromUtf8(c.name)), c.kind) << c.name;
  // Qt compares a null QString equal to an empty one, so a name that was never set ends at the
  // same row as "".
  EXPECT_EQ(getChallengeByName(QString()), 27);
}

TEST(Records, DefaultsOfTheCarriedRecords) {
  // Declaring the record const without an initialiser adds a check at compile time: unless the
  // type has a constructor of its own, a new plain member without a default value would not
  // compile here.
  const QORAAuthResponse_s auth;
  // This is the number that getChallengeByName gives for an empty name, so a record nobody has
  // filled in agrees with the lookup. The two have to change together.
  EXPECT_EQ(auth.challengeType, 27);
  // Minus one keeps a count that was never filled in apart from a real count of zero attempts.
  EXPECT_EQ(auth.attemptsLeft, -1);
  EXPECT_EQ(auth.opMode, 0);
  EXPECT_EQ(auth.error.errorCode, 0);
  EXPECT_EQ(auth.error.errorString, "Success");
  // The record carries two results with different success values: 0 in the error part above and
  // 100 in the status part. A test against zero is right for the first but not for the second,
  // although both texts read "Success".
  EXPECT_EQ(auth.challengeResponse.status.statusCode, 100);
  EXPECT_EQ(auth.challengeResponse.status.statusMessage, "Success");
  EXPECT_TRUE(auth.answer.isEmpty());

  const AppTypes::GroupDetails_s group;
  // The default group name is the word NONE, not an empty string, so isEmpty() does not tell
  // whether a group was set. The separator and the user id do start out empty.
  EXPECT_EQ(group.groupName, "NONE");
  EXPECT_TRUE(group.separator.isEmpty());
  EXPECT_TRUE(group.userId.isEmpty());
  // Both relative values start at 1, not at 0, so code that relies on a zeroed record would get a
  // different result.
  EXPECT_EQ(group.submissionRelative, 1);
  EXPECT_EQ(group.displayRelative, 1);

  const QoraCallBackStatus_s status;
  // The pointers start as null, which lets code tell the parts that were delivered from those that
  // were not. The release test below fills such a record with heap objects.
  EXPECT_EQ(status.context, nullptr);
  EXPECT_EQ(status.errorCode, 0);
  // The flag starts as true, so whoever needs it false has to say so explicitly.
  EXPECT_TRUE(status.flag);
  EXPECT_EQ(status.responseStatus, nullptr);
  EXPECT_EQ(status.devices, nullptr);
  EXPECT_EQ(status.spare, 0u);

  const QoraNotfDetails_s notf;
  EXPECT_EQ(notf.total, 0);
  EXPECT_EQ(notf.count, 0);
  // A null list and a count of 0 belong together in a fresh record, so a reader should test the
  // pointer before walking the list.
  EXPECT_EQ(notf.notifications, nullptr);
}

// The test has no expectations of its own. It passes when the release functions return normally,
// and the sanitizer build adds the check that nothing is left over.
TEST(Records, ReleaseFreesWhatTheRecordOwns) {
  // Under the sanitizer build a leak here fails the run.
  auto* status = new QoraCallBackStatus_s;
  // The parts are made with plain new, one object each, and are handed over by storing the
  // pointer. The test deletes none of them itself, so the release function must free the parts and
  // the record around them.
  status->responseStatus = new QORAResponseStatus_s{"ok", 0};
  // Two default elements make the vector hold real storage, so the elements have to be released
  // along with the vector object.
  status->devices = new std::vector<QORADeviceDetails>(2);
  status->configText = new std::string("{}");
  // After this call the pointer is dangling. The record must not be used or released again, and
  // the same holds for the parts that were stored in it.
  ReleaseCallBackStatus(status);
  // The second record type has its own release function. Its two lists are separate heap objects,
  // so freeing one does not take care of the other.
  auto* notf = new QoraNotfDetails_s;
  notf->notifications = new std::vector<QORANotification>(1);
  notf->history = new std::vector<QORANotificationHistory>(1);
  ReleaseNotfDetails(notf);
  // Null is accepted by both functions, so callers can pass on a pointer without testing it first.
  ReleaseCallBackStatus(nullptr);
  ReleaseNotfDetails(nullptr);
}

// The rows were chosen where the name of a constant and its text differ, or where the text is easy
// to tidy up by mistake. The text is what gets compared with names outside the program, so it has
// to stay even when the constant's name suggests another spelling.
TEST(Literals, SpotRowsKeepTheirTextsAsTheyAre) {
  // The name and the text are spelled differently here. Renaming the constant is a matter for the
  // compiler, but the text must stay as it is.
  EXPECT_EQ(AppLiterals::LID_SEARCH_CRITRIEA, "LID_SEARCH_CRITERIA");
  // The two button properties are crossed on purpose.
  EXPECT_EQ(AppLiterals::CP_BTN_PROP_EXE, "btn_params");
  // With the row above, this pins the crossing from both sides: the EXE constant holds
  // "btn_params" and the PARAMS constant holds "btn_exe". Straightening only one of them would
  // give both constants the same text.
  EXPECT_EQ(AppLiterals::CP_BTN_PROP_PARAMS, "btn_exe");
  EXPECT_EQ(AppLiterals::INI_PXY_PASWORD, "ProxyPassword");
  // The text has no word in common with the constant's name except NOTIFICATION in short form and
  // INTERVAL, so search for the text as well as the name when looking for its uses.
  EXPECT_EQ(AppLiterals::NOTF_TIME_INTERVAL, "NOTIFICATION_POLL_INTERVAL");
  EXPECT_EQ(AppLiterals::CLIP_BOARDACCESS_LEVEL, "CLIP_BOARD_ACCESS_LEVEL");
  // The constant ends in LINK and its text does not, so the text cannot be derived from the name.
  EXPECT_EQ(AppLiterals::ENABLE_RESEND_ACT_CODE_LINK, "ENABLE_RESEND_ACT_CODE");
  EXPECT_EQ(AppLiterals::__CONNECTEDIP__, "__CONNECTEDIP__");
  EXPECT_EQ(AppLiterals::RESOURCE_FILE, "res");
  // The template takes two arguments: %1 stands in the color style and %2 in the body of the span.
  // With QString::arg() the colour is therefore filled in first and the visible text second.
  EXPECT_EQ(AppLiterals::LINK_DEFAULT_TEXT,
            "<html><body><p align=\"middle\"><span style=\"font-size:medium; color:%1;\">%2</span></p></body></html>");
  // From the shared settings file, shipped with these values.
  EXPECT_EQ(AppLiterals::APP_CIPHER_SPEC, "AES/256/CFB/PKCS7Padding");
  EXPECT_EQ(AppLiterals::APP_CIPHER_SALT, "Qx7-Hv-Lotmaj-Ep");
  // The length is checked apart from the text, so someone who edits the value and the row above
  // together still has to keep sixteen characters.
  EXPECT_EQ(AppLiterals::APP_CIPHER_SALT.size(), 16);
}

// The test walks both identifier ranges and then compares totals, so a missing entry, a stray
// entry and a number used twice each fail. Adding a string means changing the ranges or the totals
// here and adding a row to the next test.
TEST(ResourceStrings, EveryIdentifierIsRegisteredOnce) {
  // No set-up is called here, so the table must already be filled when the test runs. The check is
  // an ASSERT because the lines below dereference the pointer.
  ASSERT_NE(ZvResStr::ZvResStrs, nullptr);
  for (int id = 0; id <= 63; ++id) {
    // For an absent key value() returns a null pointer, so the loop must stop before the next
    // lines use it.
    ASSERT_TRUE(ZvResStr::ZvResStrs->contains(id)) << id;
    // The identifiers from 0 to 63 hold paths instead of display texts. The ":/" prefix makes Qt
    // look in the resources compiled into the program.
    EXPECT_TRUE(ZvResStr::ZvResStrs->value(id)->text().startsWith(":/")) << id;
    // The key in the table and the number stored in the object are separate values, and this makes
    // sure that they agree.
    EXPECT_EQ(ZvResStr::ZvResStrs->value(id)->identifier(), id);
  }
  for (int id = 1000; id <= 1145; ++id) {
    // Two numbers in the range are unused, and their absence is checked too, so an entry that
    // takes one of them fails here. The range has 146 numbers, which leaves the 144 used in the
    // totals below.
    if (id == 1052 || id == 1130) {
      EXPECT_FALSE(ZvResStr::ZvResStrs->contains(id)) << id;
      continue;
    }
    ASSERT_TRUE(ZvResStr::ZvResStrs->contains(id)) << id;
    EXPECT_EQ(ZvResStr::ZvResStrs->value(id)->identifier(), id);
  }
  // Nothing outside the two ranges, and one registration per constant.
  EXPECT_EQ(ZvResStr::ZvResStrs->size(), 64 + 144);
  // A map keeps one entry per key, so a number given to two constants would not make it larger.
  // The separate total is compared for that reason.
  EXPECT_EQ(ZvResStr::totalZvResStrs, 64 + 144);
  // The map is ordered by key, so its first and last keys are the lowest and highest identifiers.
  EXPECT_EQ(ZvResStr::ZvResStrs->firstKey(), 0);
  EXPECT_EQ(ZvResStr::ZvResStrs->lastKey(), 1145);
}

// Every text and path of the table, byte for byte as users see them (misspellings and trailing
// blanks included), written out here rather than read back from the program: a text changed in
// the program's table fails here. The about page
// (1054) is a document of its own, checked below.
TEST(ResourceStrings, EveryRowByteForByte) {
  // Each row ties a constant to its number and its text. The constant itself is named, not just
  // looked up by number, so two constants with swapped numbers fail even though the table would
  // still hold the same set of texts.
  const struct {
    // Held by reference, so a row looks at the program's own object and does not create another
    // ZvResStr.
    const ZvResStr& str;
    int id;
    // The text is decoded as UTF-8 before the comparison, so a row may hold characters beyond
    // ASCII as long as the source file is saved in that encoding.
    const char* text;
  } rows[] = {
      {zvui::STYLESHEET_FILE, 0, ":/ZavridStyleNew"},
      {zvui::CONNECTION_PROFILE, 1, ":/ConnectionProfile"},
      {zvui::APP_IMAGE_SMALL, 2, ":/AppImageSmall"},
      {zvui::PROGRESS_GIF, 3, ":/ProgressGif"},
      {zvui::UPDATE_PASS_ICON, 4, ":/UpdatePIN"},
      {zvui::MB_INFO, 5, ":/Info"},
      {zvui::MB_WARN, 6, ":/Warning"},
      {zvui::MB_ERROR, 7, ":/Error"},
      {zvui::MB_CRITICAL, 8, ":/Critical"},
      {zvui::MB_QUESTION, 9, ":/Question"},
      {zvui::CP_SURF_WEB, 10, ":/SurfWeb"},
      {zvui::CP_RDP, 11, ":/RDP"},
      {zvui::CP_TERMINAL, 12, ":/Terminal"},
      {zvui::EDIT_DEVICE, 13, ":/EditDevice"},
      {zvui::CLOSE, 14, ":/Close"},
      {zvui::NOTIFICATION_BELL, 15, ":/NotificationBell"},
      {zvui::NOTIFICATION_BELL_RED, 16, ":/NotificationBellRed"},
      {zvui::PASSPOLICY, 17, ":/PassPolicy"},
      {zvui::BROWSER_CLEAR_LIST, 18, ":/BrowserClearList"},
      {zvui::BROWSER_PAGE_LOAD, 19, ":/BrowserPageLoad"},
      {zvui::DOWNLOAD_LIST_EMPTY, 20, ":/DownloadListEmpty"},
      {zvui::VIRTUAL_KEYBOARD, 21, ":/Keyboard"},
      {zvui::UPDATE_SECQA_ICON, 22, ":/UpdateSecQA"},
      {zvui::FONTAWESOME_FONTS, 23, ":/FontAwesome"},
      {zvui::CONN_PROFILE_NEW_ICON, 24, ":/ConnProfileNew"},
      {zvui::HOME_NEW_ICON, 25, ":/HomeNew"},
      {zvui::DASHBOARD_ICON, 26, ":/Dashboard"},
      {zvui::PROXY_SETTING_NEW_ICON, 27, ":/ProxySettingsNew"},
      {zvui::SETTINGS_NEW_ICON, 28, ":/SettingsNew"},
      {zvui::ABOUT_US_NEW_ICON, 29, ":/AboutUsNew"},
      {zvui::LOG_OFF_NEW_ICON, 30, ":/LogOffNew"},
      {zvui::SERVICES_NEW_ICON, 31, ":/ServicesNew"},
      {zvui::DELETE_PROFILE_ICON, 32, ":/Delete"},
      {zvui::SELECT_PROFILE_ICON, 33, ":/Select"},
      {zvui::DASHBOARD_HEADER_ICON, 34, ":/DashboardHeader"},
      {zvui::CONN_PROFILE_HEADER_ICON, 35, ":/ConnProfileHeader"},
      {zvui::PROXY_SETTINGS_HEADER_ICON, 36, ":/ProxyHeader"},
      {zvui::SETTINGS_HEADER_ICON, 37, ":/SettingHeader"},
      {zvui::LOGIN_HEADER_ICON, 38, ":/LoginHeader"},
      {zvui::PASSWORD_HEADER_ICON, 39, ":/PasswordHeader"},
      {zvui::SECQA_HEADER_ICON, 40, ":/SecqaHeader"},
      {zvui::DEVICE_MGMT_HEADER_ICON, 41, ":/DevMgmtHeader"},
      {zvui::DEVICE_ACT_HEADER_ICON, 42, ":/DeviceActivation"},
      {zvui::VERIFY_AUTH_HEADER_ICON, 43, ":/VerifyAuthHeader"},
      {zvui::LIVE_NOTIFICATIONS_ICON, 44, ":/LiveNotification"},
      {zvui::NOTIFICATION_HISTORY_ICON, 45, ":/NotificationHistory"},
      {zvui::SERVICES_HEADER_ICON, 46, ":/ServiceDetailsHeader"},
      {zvui::CLICK_TO_LOGIN_NEW_ICON, 47, ":/ClickToLoginNew"},
      {zvui::TICK_ICON, 48, ":/Tick"},
      {zvui::CROSS_ICON, 49, ":/Cross"},
      {zvui::DELETE_DEVICE_ICON, 50, ":/DeleteDevice"},
      {zvui::EDIT_DEVICE_ICON, 51, ":/EditDeviceName"},
      {zvui::DEVICE_MGMT_DESKTOP_ICON, 52, ":/DesktopDevice"},
      {zvui::DROP_DOWN_ARROW_BLUE, 53, ":/DownArrowBlue"},
      {zvui::LEFT_NAVIGATION_ARROW, 54, ":/LeftNavigationArrow"},
      {zvui::RIGHT_NAVIGATION_ARROW, 55, ":/RightNavigationArrow"},
      {zvui::APP_IMAGE_WHITE_NEW, 56, ":/AppImageWhiteNew"},
      {zvui::OPEN_FOLDER_ICON, 57, ":/OpenFolder"},
      {zvui::FINGER_AUTHENTICATION_ICON, 58, ":/FingerAuthentication"},
      {zvui::FINGER_AUTH_HEADER_ICON, 59, ":/BioAuth"},
      {zvui::LEFT_HAND_IMAGE, 60, ":/LeftHand"},
      {zvui::RIGHT_HAND_IMAGE, 61, ":/RightHand"},
      {zvui::TOTP_BTN_ICON, 62, ":/TOTP_Button"},
      {zvui::TOTP_HEADER_ICON, 63, ":/TOTPHeader"},
      {zvui::WELCOME_TEXT, 1000, "<b>Holvik Bank</b>"},
      {zvui::VERIFY_PASSWORD, 1001, "Verify Passcode"},
      {zvui::SET_PASSWORD, 1002, "Set New Passcode"},
      {zvui::UPDATE_PASSWORD, 1003, "Update Passcode"},
      {zvui::ATTEMPTS_LEFT, 1004, "Attempts Left : %1"},
      {zvui::ACCESS_CODE_VERIFY, 1005, "Access Code"},
      {zvui::GENERATE_TOTP, 1006, "Generate TOTP"},
      {zvui::SWITCH_USER_LINK, 1007, "Sign in as different user"},
      {zvui::NO_SERVICE_CONFIGURED, 1008, "Services not configured"},
      {zvui::TT_HOME, 1009, "Home"},
      {zvui::TT_CONN_PROFILE, 1010, "Connection Profile"},
      {zvui::TT_UPDATE_PIN, 1011, "Update Passcode"},
      {zvui::TT_PROXY_SETTINGS, 1012, "Proxy Settings"},
      {zvui::TT_LOG_OUT, 1013, "Logout"},
      {zvui::TT_SERVICES, 1014, "Services"},
      {zvui::HEADER_USERNAME, 1015, "Internet Banking User ID"},
      {zvui::HEADER_ACTCODE, 1016, "Activation Code"},
      {zvui::HEADER_VERIFY_SECQA, 1017, "Verify Secret Answer"},
      {zvui::HEADER_SET_SECQA, 1018, "Set Secret Question and Answer"},
      {zvui::MARK_PERMANENT_DEVICE, 1019, "Set this device as a Permanent device?"},
      {zvui::HEADER_DEVICE_BINDING, 1020, "Bind Device"},
      {zvui::DEVICE_ALIAS, 1021, "Enter Alias name for this device"},
      {zvui::HEADER_DEVICE_ALIAS, 1022, "Set Device Alias"},
      {zvui::PH_NEW_PASSWORD, 1023, "New Passcode"},
      {zvui::PH_CONF_NEW_PASSWORD, 1024, "Confirm Passcode"},
      {zvui::PH_PASSWORD, 1025, "Passcode"},
      {zvui::PH_CURRENT_PASSWORD, 1026, "Current Passcode"},
      {zvui::PH_ACT_CODE, 1027, "Activation Code"},
      {zvui::PH_PXY_IP, 1028, "Proxy Hostname/IP Address"},
      {zvui::PH_PXY_PORT, 1029, "Proxy Port"},
      {zvui::PH_PXY_USER_NAME, 1030, "Proxy Username"},
      {zvui::PH_PXY_PASSWORD, 1031, "Proxy Password"},
      {zvui::PH_DEVICE_ALIAS, 1032, "Device Alias"},
      {zvui::PH_ACCESS_VALIDITY, 1033, "In Days"},
      {zvui::PH_ACCESS_CODE, 1034, "Access Code"},
      {zvui::PROFILE_BROWSE_DLG_TITLE, 1035, "Select Profile file to upload"},
      {zvui::FORGOT_PASSWORD_LINK, 1036, "Forgot Passcode?"},
      {zvui::PH_BROWSE_FILE, 1037, "Enter URL or Browse a file to import connection profile"},
      {zvui::TT_CONN_PROFILE_BROWSE, 1038, "Browse File"},
      {zvui::TT_CONN_PROFILE_APPLY, 1039, "Apply Selected Profile"},
      {zvui::TT_CONN_PROFILE_IMPORT, 1040, "Browse and/or Import connection profile"},
      {zvui::TT_CONN_PROFILE_DELETE, 1041, "Delete Profile"},
      {zvui::TT_CONN_PROFILE_CLOSE, 1042, "Cancel"},
      {zvui::EMPTY_USERNAME, 1043,
       "Internet Banking User ID field is empty. Kindly input valid Internet Banking User ID."},
      {zvui::EMPTY_ACCESS_CODE_VALUE, 1044, "OTP value is empty. Kindly input valid OTP."},
      {zvui::EMPTY_ACTIVATION_CODE, 1045, "Activation code value is empty. Kindly input valid activation code."},
      {zvui::EMPTY_DEV_ALIAS, 1046, "Device alias is empty. Kindly input a value in the device alias field."},
      {zvui::EMPTY_PASSWORD, 1047, "Passcode field is empty. Kindly input valid passcode."},
      {zvui::SAVE_PARENT_PROXY, 1048, "Proxy settings saved successfully."},
      {zvui::SAVE_PARENT_PROXY_APP_RESTART, 1049,
       "Proxy settings saved successfully. The settings will take effect on application restart."},
      {zvui::WELCOME_USER_TEXT, 1050, "Welcome %1"},
      {zvui::PH_USER_NAME, 1051, "Internet Banking User ID"},
      {zvui::APPLICATION_NAME, 1053, "Trevana"},
      {zvui::PH_SET_QUESTION, 1055, "Edit or select a secret question"},
      {zvui::PH_ANSWER, 1056, "Answer"},
      {zvui::PH_CONFIRM_ANSWER, 1057, "Confirm answer"},
      {zvui::PH_PXY_EXP_LIST, 1058, "Proxy Bypass List"},
      {zvui::REGISTER_NEW_USER, 1059, "Register New User"},
      {zvui::BTN_GET_NOTIFICATION_HISTORY, 1060, "Get Notifications"},
      {zvui::QGE_LOADER_EFFECT_OPACITY, 1061, "0.1"},
      {zvui::ACCESS_CODE_INFO, 1062, "Note: OTP will be sent to your registered contact details"},
      {zvui::ACT_CODE_INFO, 1063, "Note: Activation code will be sent to your registered contact details"},
      {zvui::TITLE_NOTF_HISTORY, 1064, "Notification History"},
      {zvui::TITLE_NOTF_LIVE, 1065, "Notifications"},
      {zvui::FORGOT_LOGIN_ID, 1066, "Forgot Internet Banking User ID?"},
      {zvui::INVALID_CUSTOM_CHALLENGE, 1067,
       "Invalid custom challenge, Please try again if issue persists kindly contact admin."},
      {zvui::CHALLENGE_NOT_SUPPORTED, 1068,
       "Challenge not supported, Please try again if issue persists kindly contact admin."},
      {zvui::VERIFY_AUTH, 1069, "Activate This Device"},
      {zvui::TT_VERIFY_AUTH, 1070, "Enables activation code option incase if you do not have your device "},
      {zvui::OPTION_NOT_SELECTED, 1071, "Kindly select an option to proceed"},
      {zvui::VERIFY_AUTH_AUTO_MODE_MSG, 1072,
       "Have your other activated devices handy?\n Please respond to the notification we just sent \n to easily "
       "activate this device."},
      {zvui::VERIFY_AUTH_MANUAL_MODE_MSG, 1073,
       "This device isn't recognized. For security reasons, %1 want to make sure it's really you."},
      {zvui::RB_FALLBACK_MSG, 1074, "Get activation code on your registered mobile number / email id"},
      {zvui::RB_NOTIFY_MSG, 1075, "Generate a ZAVRIDverify notification"},
      {zvui::TRY_ANOTHER_LINK, 1076, "No longer have access to your other active device(s)?"},
      {zvui::GREET_MSG, 1077, "Welcome"},
      {zvui::OPTION_MSG, 1078, "Select a verification method"},
      {zvui::UPDATE_SEC_QA, 1079, "Update Secret Question and Answer"},
      {zvui::PH_LOGIN_ID, 1080, "Internet Banking User ID"},
      {zvui::EMPTY_LOGINID, 1081, "Kindly enter %1"},
      {zvui::HEADER_FORGOT_LID, 1082, "Recover Your Internet Banking User ID"},
      {zvui::COMBOBOX_HEADING, 1083, "Select an option to recover your\nInternet Banking User ID"},
      {zvui::HEADER_LOGIN_ID, 1084, "Set Alternate Internet Banking User ID"},
      {zvui::RESEND_ACT_CODE_LINK, 1085, "Resend Activation Code"},
      {zvui::AUTHORIZE_PASSWORD, 1086, "Authorize Notification"},
      {zvui::STEP_UP_NOTF_PASS_LBLINFO, 1087, "Note:  Password is required to authorize your notification action"},
      {zvui::CHECKBOX_MESSAGE, 1088, "Remember Me"},
      {zvui::TT_ABOUT_US, 1089, "About Us"},
      {zvui::TT_NOTIFICATION, 1090, "Notification"},
      {zvui::HEADER_NATIONAL_ID, 1091, "Enter National-ID"},
      {zvui::PH_NATIONAL_ID, 1092, "National-ID"},
      {zvui::EMPTY_NATIONAL_ID, 1093, "National-ID field is empty.Kindly input valid national-id"},
      {zvui::CLICK_HERE_TO_LOG_IN_LABEL, 1094,
       "<html><body><p align=\"middle\"><span style=\"font-size:large;color:#4d4d4d;\">Click here to</span><br><"
       "span style=\"font-size:xx-large;color:#4d4d4d;\">LOG IN</span></p></body></html>"},
      {zvui::UPDATE_PASS_BTN_NAME, 1095, "Update Passcode"},
      {zvui::UPDATE_SECQA_BTN_NAME, 1096, "Update Secret Q&A"},
      {zvui::UPDATE_PASS_SUCCESS_MSG, 1097, "User credential updated successfully."},
      {zvui::UPDATE_SECQA_SUCCESS_MSG, 1098, "User credential updated successfully."},
      {zvui::CU_ADDITIONAL_INFO, 1099, "Trevana is an Internet Banking Security <br>solution offered by Holvik Bank."},
      {zvui::SECQA_ADDITIONAL_INFO, 1100,
       "Type your own question for better security.<BR>Please remember your answer for authentication on other d"
       "evices."},
      {zvui::PASSWORD_CURRENT_FIELD_EMPTY, 1101, "Current passcode is empty. Kindly enter your current passcode."},
      {zvui::PASSWORD_NEW_FIELD_EMPTY, 1102, "New passcode is empty. Kindly enter new passcode."},
      {zvui::PASSWORD_CONFIRM_FIELD_EMPTY, 1103,
       "Confirm passcode is empty. Kindly enter confirm passcode same as new passcode."},
      {zvui::PASSWORD_NEW_CONFIRM_NOT_MATCH, 1104,
       "New and confirm passcode do not match. Kindly enter same passcode in new and confirm passcode fields."},
      {zvui::PASSWORD_POLICY_REGEX_FAILED, 1105,
       "The passcode does not meet the passcode policy requirements. Check the minimum passcode complexity requi"
       "rements."},
      {zvui::LOGIN_IMG_HEIGHT, 1106, ""},
      {zvui::LOGIN_IMG_WIDTH, 1107, ""},
      {zvui::PH_LOGGING_LEVEL, 1108, "Logging Level"},
      {zvui::TT_SETTINGS, 1109, "Settings"},
      {zvui::TT_COPY_BTN, 1110, "Copy"},
      {zvui::SECQA_VERIFY_ADDITIONAL_INFO, 1111,
       "Kindly provide the answer (case-sensitive) which was set during activation"},
      {zvui::SET_GET_LOGIN_ID_LBLINFO, 1112,
       "Enter alternate login id of your choice which can be <BR>used as a login username alongside your existin"
       "g Internet Banking User ID"},
      {zvui::FORGOT_LOGIN_ID_LBLINFO, 1113, "Internet Banking User ID will be sent on your registered Email-ID"},
      {zvui::RESEND_ACCESS_CODE_LINK, 1114, "Resend OTP"},
      {zvui::PASSWORD_CURRENT_AND_NEW_SAME, 1115, "Current and new passcode should be different"},
      {zvui::UPDATE_FAIL_WRONG_CURRENT_PSWD, 1116,
       "Passcode update failed - incorrect current passcode. For security reasons you will be logged out. Please"
       " try again."},
      {zvui::SIDE_COLOUR_BAR_ACTIVE, 1117, "#2E85CA"},
      {zvui::SIDE_COLOUR_BAR_INACTIVE, 1118, "#B2BFC6"},
      {zvui::PASSOWRD_EXPIRED_TOAST_HEADER, 1119, "Passcode Expired!"},
      {zvui::PASSOWRD_EXPIRED_TOAST_MESSAGE, 1120, "Your passcode has expired and must be changed"},
      {zvui::PASS_CHLNG_SUB_HEADER, 1121, "Passcode"},
      {zvui::OTP_CHLNG_SUB_HEADER, 1122, "Access Code"},
      {zvui::INVALID_LOGINID_SET, 1123, "Kindly enter valid %1"},
      {zvui::SELECT_CONNECTION_PROFILE, 1124, "Please select a valid connection profile to connect to."},
      {zvui::MAINTENANCE_TOOL_NAME_PREFIX, 1125, "Trevana"},
      {zvui::SIDE_PANEL_BUTTON_ACTIVE, 1126, "rgba(0,0,0,.3);"},
      {zvui::SIDE_PANEL_BUTTON_INACTIVE, 1127, "none"},
      {zvui::SESSION_TIMEOUT, 1128,
       "Your session has expired and you have been logged out. You will be redirected to login page."},
      {zvui::SESSION_TIMEOUT_ON_DOWNLOAD, 1129,
       "Your session has expired and you have been logged out. All your active downloads have been cancelled. Yo"
       "u will be redirected to login page."},
      {zvui::TT_TOTP, 1131, "Access Token"},
      {zvui::HEADER_TOTP, 1132, "Access Token"},
      {zvui::COUNT_DOWN_TIMER_REFRESHING_MSG, 1133,
       "<html><body><p align=\"middle\"><span style=\"color:#999999; font-size:18px;\">Refreshing in</span><br><"
       "span style=\"color:#43262E;font: 75 14pt Roboto;\">%1 Sec</span></p></body></html>"},
      {zvui::COUNT_DOWN_TIMER_TXT_FONT_FAMILY, 1134, "Roboto"},
      {zvui::COUNT_DOWN_TIMER_TXT_COLOUR, 1135, "#164065"},
      {zvui::COUNT_DOWN_TIMER_CLK_WISE_COLOUR, 1136, "#A6CEE3"},
      {zvui::COUNT_DOWN_TIMER_COUNTER_CLK_WISE_COLOUR, 1137, "#2978B4"},
      {zvui::HEADER_EMAIL_ACCESS_CODE, 1138, "Email OTP"},
      {zvui::PH_EMAIL_ACCESS_CODE, 1139, "Email OTP"},
      {zvui::EMAIL_OTP_CHLNG_SUB_HEADER, 1140, "Email OTP"},
      {zvui::HEADER_SMS_ACCESS_CODE, 1141, "SMS OTP"},
      {zvui::PH_SMS_ACCESS_CODE, 1142, "SMS OTP"},
      {zvui::SMS_OTP_CHLNG_SUB_HEADER, 1143, "SMS OTP"},
      {zvui::UNBLOCK_ACCOUNT_QUESTION, 1144, "Do you want to unblock your account?"},
      {zvui::SECQA_SET_ADDITIONAL_INFO, 1145, "Please remember your answer for authentication on other devices."},
  };
  // Collects the numbers of the rows. It serves twice: to catch a number that is listed two times,
  // and afterwards to find table entries without a row.
  std::set<int> seen;
  for (const auto& r : rows) {
    EXPECT_EQ(r.str.identifier(), r.id);
    // The comparison is exact, so trailing blanks, line feeds and markup count. The number is
    // printed because many texts are alike; 1097 and 1098, for example, hold the same sentence.
    EXPECT_EQ(r.str.text(), QString::fromUtf8(r.text)) << r.id;
    // insert() reports in second whether the number was new, so a repeated row fails even if its
    // text is right.
    EXPECT_TRUE(seen.insert(r.id).second) << r.id;
  }
  // With the about page, the rows name every registered identifier.
  seen.insert(zvui::ABOUT_US.identifier());
  // This is the check in the other direction: it starts from the table, so a string that is added
  // to the program without a row in this test is reported by its number.
  for (int id : ZvResStr::ZvResStrs->keys()) EXPECT_TRUE(seen.count(id)) << id << " has no row here";
}

// The page is checked by fragments instead of as a whole, so its layout may change freely as long
// as these parts stay.
TEST(ResourceStrings, AboutPageCarriesVersionsAndContacts) {
  const QString about = zvui::ABOUT_US.text();
  // The placeholders are part of the fragments: %1 must follow the application version label and
  // %2 the SDK label, which fixes the order in which the versions are filled in. The bank's name
  // is matched with its closing tag, so it must remain the text of a link.
  for (const char* part : {"Application Version : %1", "ZAVRID SDK Version : %2", "Contact Number : ",
                           "Contact Email : ", "Website : ", ">Holvik Bank</a>", "white-space: pre-wrap"}) {
    EXPECT_TRUE(about.contains(QString::fromUtf8(part))) << part;
  }
}

TEST(Resources, EveryResourcePathOpens) {
  // The instance is obtained before the build values and the files are read, and it is destroyed
  // after the last file has been checked. New checks belong between the two calls.
  Resource::GetInstance();
  // The build values are compared as text, so the client is "8" and not the number 8, and the
  // month in the version keeps its leading digit. A new build number has to be entered here as
  // well.
  EXPECT_EQ(Resource::mqszBuildClient, "8");
  EXPECT_EQ(Resource::mqszBuildVersion, "25.10.03");
  EXPECT_EQ(Resource::mqszBuildTargetName, "Trevana");
  // The loop covers the path entries only and uses value() without testing for the key. It relies
  // on numbers 0 to 63 being registered, which EveryIdentifierIsRegisteredOnce checks.
  for (int id = 0; id <= 63; ++id) {
    // The table's text is passed on unchanged, so this proves that the path resolves in the
    // resources linked into the test program, which the text comparison above cannot show.
    QFile file(ZvResStr::ZvResStrs->value(id)->text());
    // Opening comes first and stops the test on failure, because the size below means nothing for
    // a file that did not open. The message gives both the number and the path.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << id << " " << file.fileName().toStdString();
    // An empty file would open without complaint, so the size is checked too.
    EXPECT_GT(file.size(), 0) << id;
  }
  Resource::DestroyInstance();
}
