// The shared vocabulary: challenge-name lookups, record defaults, literal spot rows, the
// resource-string table (every identifier, spot rows) and the compiled resource paths.
#include "app/core/app_literals.h"
#include "app/core/app_types.h"
#include "app/core/challenge_names.h"
#include "app/core/resource.h"
#include "app/core/sdk_result_records.h"
#include "app/core/zvui_strings.h"

#include <QFile>

#include <gtest/gtest.h>

// Pins the constants, tables and record defaults that the application shares, so that a changed
// row or number fails here first. The string tests read one registry, reached through
// ZvResStr::ZvResStrs, without any setup call, so it has to be filled before a test body runs.
// Identifiers 0 to 63 in it are resource paths and those from 1000 on are other texts; the last
// test opens the paths while the Resource instance exists. Expected values are written out as
// literals rather than taken from the headers, so a deliberate change has to be made here too.
TEST(ChallengeNames, LookupIsExactAndCaseSensitive) {
  const struct {
    const char* name;
    // The expected return value. 27 and 28 are different outcomes: an empty name matches an empty
    // row, while a name found in no row gives 28.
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
  for (const auto& c : cases) EXPECT_EQ(getChallengeByName(QString::fromUtf8(c.name)), c.kind) << c.name;
  // A null QString compares equal to an empty one, so it has to stop at the same row as "".
  EXPECT_EQ(getChallengeByName(QString()), 27);
}

TEST(Records, DefaultsOfTheCarriedRecords) {
  const QORAAuthResponse_s auth;
  // The same number the lookup gives for an empty name, so a fresh record names none of the real
  // challenges.
  EXPECT_EQ(auth.challengeType, 27);
  EXPECT_EQ(auth.attemptsLeft, -1);
  EXPECT_EQ(auth.opMode, 0);
  EXPECT_EQ(auth.error.errorCode, 0);
  EXPECT_EQ(auth.error.errorString, "Success");
  // Two success conventions live side by side in one record: 0 in error and 100 in status, both
  // with the text "Success".
  EXPECT_EQ(auth.challengeResponse.status.statusCode, 100);
  EXPECT_EQ(auth.challengeResponse.status.statusMessage, "Success");
  EXPECT_TRUE(auth.answer.isEmpty());

  const AppTypes::GroupDetails_s group;
  // The default is the word NONE, so an isEmpty() check does not recognise an unset group.
  EXPECT_EQ(group.groupName, "NONE");
  EXPECT_TRUE(group.separator.isEmpty());
  EXPECT_TRUE(group.userId.isEmpty());
  EXPECT_EQ(group.submissionRelative, 1);
  EXPECT_EQ(group.displayRelative, 1);

  const QoraCallBackStatus_s status;
  EXPECT_EQ(status.context, nullptr);
  EXPECT_EQ(status.errorCode, 0);
  // Starts true, so zero-filling the record is no substitute for constructing it.
  EXPECT_TRUE(status.flag);
  EXPECT_EQ(status.responseStatus, nullptr);
  EXPECT_EQ(status.devices, nullptr);
  EXPECT_EQ(status.spare, 0u);

  const QoraNotfDetails_s notf;
  EXPECT_EQ(notf.total, 0);
  EXPECT_EQ(notf.count, 0);
  EXPECT_EQ(notf.notifications, nullptr);
}

TEST(Records, ReleaseFreesWhatTheRecordOwns) {
  // Under the sanitizer build a leak here fails the run.
  auto* status = new QoraCallBackStatus_s;
  // The members are allocated with new because the release call takes them over; a pointer to a
  // local would break it.
  status->responseStatus = new QORAResponseStatus_s{"ok", 0};
  status->devices = new std::vector<QORADeviceDetails>(2);
  status->configText = new std::string("{}");
  // Takes the record itself as well as its members, so status must not be used or deleted
  // afterwards.
  ReleaseCallBackStatus(status);
  auto* notf = new QoraNotfDetails_s;
  notf->notifications = new std::vector<QORANotification>(1);
  notf->history = new std::vector<QORANotificationHistory>(1);
  ReleaseNotfDetails(notf);
  // Null is a permitted argument for both release functions and must do nothing.
  ReleaseCallBackStatus(nullptr);
  ReleaseNotfDetails(nullptr);
}

TEST(Literals, SpotRowsKeepTheirTextsAsTheyAre) {
  // Identifier and text are spelled differently, so neither can be derived from the other.
  EXPECT_EQ(AppLiterals::LID_SEARCH_CRITRIEA, "LID_SEARCH_CRITERIA");
  // The two button properties are crossed on purpose.
  EXPECT_EQ(AppLiterals::CP_BTN_PROP_EXE, "btn_params");
  EXPECT_EQ(AppLiterals::CP_BTN_PROP_PARAMS, "btn_exe");
  EXPECT_EQ(AppLiterals::INI_PXY_PASWORD, "ProxyPassword");
  EXPECT_EQ(AppLiterals::NOTF_TIME_INTERVAL, "NOTIFICATION_POLL_INTERVAL");
  EXPECT_EQ(AppLiterals::CLIP_BOARDACCESS_LEVEL, "CLIP_BOARD_ACCESS_LEVEL");
  EXPECT_EQ(AppLiterals::ENABLE_RESEND_ACT_CODE_LINK, "ENABLE_RESEND_ACT_CODE");
  // A macro token: the dashboard's external-application arguments carry it, and the host takes its
  // place at launch.
  EXPECT_EQ(AppLiterals::__CONNECTEDIP__, "__CONNECTEDIP__");
  EXPECT_EQ(AppLiterals::RESOURCE_FILE, "res");
  EXPECT_EQ(AppLiterals::LINK_DEFAULT_TEXT,
            "<html><body><p align=\"middle\"><span style=\"font-size:medium; color:%1;\">%2</span></p></body></html>");
  // From the shared settings file, shipped with these values.
  EXPECT_EQ(AppLiterals::APP_CIPHER_SPEC, "AES/256/CFB/PKCS7Padding");
  EXPECT_EQ(AppLiterals::APP_CIPHER_SALT, "Qx7-Hv-Lotmaj-Ep");
  EXPECT_EQ(AppLiterals::APP_CIPHER_SALT.size(), 16);
}

TEST(ResourceStrings, EveryIdentifierIsRegisteredOnce) {
  ASSERT_NE(ZvResStr::ZvResStrs, nullptr);
  for (int id = 0; id <= 63; ++id) {
    // ASSERT rather than EXPECT, because the next lines dereference the entry and a missing key
    // would yield a null pointer.
    ASSERT_TRUE(ZvResStr::ZvResStrs->contains(id)) << id;
    EXPECT_TRUE(ZvResStr::ZvResStrs->value(id)->text().startsWith(":/")) << id;
    EXPECT_EQ(ZvResStr::ZvResStrs->value(id)->identifier(), id);
  }
  for (int id = 1000; id <= 1145; ++id) {
    // The two gaps in the numbering: 1000 to 1145 spans 146 identifiers, less these two gives the
    // 144 used below.
    if (id == 1052 || id == 1130) {
      EXPECT_FALSE(ZvResStr::ZvResStrs->contains(id)) << id;
      continue;
    }
    ASSERT_TRUE(ZvResStr::ZvResStrs->contains(id)) << id;
    EXPECT_EQ(ZvResStr::ZvResStrs->value(id)->identifier(), id);
  }
  // Nothing outside the two ranges, and one registration per constant.
  EXPECT_EQ(ZvResStr::ZvResStrs->size(), 64 + 144);
  // A map holds one entry per key, so a reused identifier would not raise its size; the separate
  // total is therefore compared as well.
  EXPECT_EQ(ZvResStr::totalZvResStrs, 64 + 144);
  EXPECT_EQ(ZvResStr::ZvResStrs->firstKey(), 0);
  EXPECT_EQ(ZvResStr::ZvResStrs->lastKey(), 1145);
}

TEST(ResourceStrings, SpotRowsByteForByte) {
  const struct {
    // A reference to the constant itself, so the loop checks what callers use and not the
    // registry's entry.
    const ZvResStr& str;
    int id;
    const char* text;
  } rows[] = {
      {zvui::STYLESHEET_FILE, 0, ":/ZavridStyleNew"},
      {zvui::UPDATE_PASS_ICON, 4, ":/UpdatePIN"},
      {zvui::FONTAWESOME_FONTS, 23, ":/FontAwesome"},
      {zvui::TOTP_BTN_ICON, 62, ":/TOTP_Button"},
      {zvui::TOTP_HEADER_ICON, 63, ":/TOTPHeader"},
      {zvui::WELCOME_TEXT, 1000, "<b>Holvik Bank</b>"},
      {zvui::ATTEMPTS_LEFT, 1004, "Attempts Left : %1"},
      {zvui::APPLICATION_NAME, 1053, "Trevana"},
      {zvui::TT_VERIFY_AUTH, 1070, "Enables activation code option incase if you do not have your device "},
      {zvui::VERIFY_AUTH_AUTO_MODE_MSG, 1072,
       "Have your other activated devices handy?\n Please respond to the notification we just sent \n to easily "
       "activate this device."},
      {zvui::STEP_UP_NOTF_PASS_LBLINFO, 1087, "Note:  Password is required to authorize your notification action"},
      {zvui::EMPTY_NATIONAL_ID, 1093, "National-ID field is empty.Kindly input valid national-id"},
      {zvui::LOGIN_IMG_HEIGHT, 1106, ""},
      {zvui::PASSOWRD_EXPIRED_TOAST_HEADER, 1119, "Passcode Expired!"},
      {zvui::PASSOWRD_EXPIRED_TOAST_MESSAGE, 1120, "Your passcode has expired and must be changed"},
      {zvui::SIDE_PANEL_BUTTON_ACTIVE, 1126, "rgba(0,0,0,.3);"},
      {zvui::COUNT_DOWN_TIMER_REFRESHING_MSG, 1133,
       "<html><body><p align=\"middle\"><span style=\"color:#999999; font-size:18px;\">Refreshing in</span><br><span "
       "style=\"color:#43262E;font: 75 14pt Roboto;\">%1 Sec</span></p></body></html>"},
      {zvui::SMS_OTP_CHLNG_SUB_HEADER, 1143, "SMS OTP"},
      {zvui::UNBLOCK_ACCOUNT_QUESTION, 1144, "Do you want to unblock your account?"},
      {zvui::SECQA_SET_ADDITIONAL_INFO, 1145, "Please remember your answer for authentication on other devices."},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.str.identifier(), r.id);
    // The whole text is compared, so trailing spaces and line breaks count.
    EXPECT_EQ(r.str.text(), QString::fromUtf8(r.text)) << r.id;
  }
}

TEST(ResourceStrings, AboutPageCarriesVersionsAndContacts) {
  // Only fragments are checked, which leaves the rest of the markup free to change; %1 and %2 must
  // survive because the about box shows the two versions there.
  const QString about = zvui::ABOUT_US.text();
  for (const char* part : {"Application Version : %1", "ZAVRID SDK Version : %2", "Contact Number : ",
                           "Contact Email : ", "Website : ", ">Holvik Bank</a>", "white-space: pre-wrap"}) {
    EXPECT_TRUE(about.contains(QString::fromUtf8(part))) << part;
  }
}

TEST(Resources, EveryResourcePathOpens) {
  Resource::GetInstance();
  EXPECT_EQ(Resource::mqszBuildClient, "8");
  EXPECT_EQ(Resource::mqszBuildVersion, "25.10.03");
  EXPECT_EQ(Resource::mqszBuildTargetName, "Trevana");
  for (int id = 0; id <= 63; ++id) {
    // Relies on every identifier from 0 to 63 being registered, since value() gives null for an
    // unknown key.
    QFile file(ZvResStr::ZvResStrs->value(id)->text());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << id << " " << file.fileName().toStdString();
    // An empty file still opens, so the size is checked separately.
    EXPECT_GT(file.size(), 0) << id;
  }
  Resource::DestroyInstance();
}
