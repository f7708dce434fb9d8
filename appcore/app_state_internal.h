// Inside the state store: its items and its one lock. Only the store's own sources include this.
#pragma once

#include "appcore/app_state_mgr.h"
#include "appcore/secret_text.h"

#include <mutex>

namespace app_state_internal {

struct Profile {
  QString name;
  QString host;
  int port = 0;
  QString agentInfo;
  QString certificateName;
  QString certificate;
  QString certificatePassword;
  int sslEnable = 0;
};

struct Proxy {
  QString host;
  int port = 0;
  QString user;
  QString password;
  QString exceptions;
  QString mode;
};

struct Store {
  // view and application
  AppState appState = APP_STATE_START;
  bool sdkInitialized = false;
  bool appBusy = false;
  QWidget* appWidget = nullptr;
  QString iniFile;
  QString appName;
  QString appVersion;
  QString appDirPath;
  QString sdkVersion;
  QString language = QStringLiteral("en-us");
  QORALoggingLevel loggingLevel = QORA_LOG_NONE;
  bool autoInit = false;
  bool askBeforeDownload = false;
  QString downloadLocation;
  UpgradeStatus_e upgradeStatus = UPGRADE_NONE;
  // profile, proxy, services
  Profile profile;
  Proxy proxy;
  bool proxyAvailable = false;
  VuntDetails_s vunt;
  std::unique_ptr<std::vector<QORAService_s>> services;
  // session
  QString agentId;
  QString sessionId;
  QString deviceUuid;
  AppTypes::ControlPanel_Mode controlPanelMode = AppTypes::CP_MODE_NONE;
  QString controlPanelData;
  QString updateUrl;
  // user
  QString sessionUserName;
  SecretQString sessionPassword;
  SecretQString updatedPassword;
  int pagePasswordFailures = 0;  // wrong answers to the pages' password check this session
  QString displayUserName;
  QStringList loginIds;
  QString primaryGroupName;
  QStringList secondaryGroupNames;
  AppTypes::GroupDetails_s groupDetails;
  bool isADUser = false;
  bool switchUser = false;
  bool rememberUserName = false;
  std::vector<std::string> totpUsernames;
  TotpMode totpMode = TOTP_MODE_OFF;
  // gateway settings and link flags
  bool forgotLoginIdVisible = false;
  bool forgotPswdVisible = false;
  bool resendActCodeVisible = false;
  bool autoPopulateUserId = false;
  bool userNameEditable = true;
  bool fqdnEnabled = false;
  bool autoSubmitLoginId = true;
  bool userOnAutoMode = false;
  bool showUrl = false;
  bool developerToolsDisabled = true;  // only the user's settings turn developer tools on
  AppLetterCase userIdDisplayCase = LETTER_CASE_AS_IS;
  AppLetterCase userIdResponseCase = LETTER_CASE_AS_IS;
  AppLetterCase codeDisplayCase = LETTER_CASE_AS_IS;
  AppLetterCase codeResponseCase = LETTER_CASE_AS_IS;
  bool virtualKeyboard = false;
  bool copyPasteBlocked = false;
  bool printScreenBlocked = false;
  bool serviceFrameEnabled = false;
  std::vector<QORAChallengeInfo_s> loginFrameDetails;
  QString loginIdRegex;
  QString emailIdRegex;
  int emailInputLength = 50;
  int maxUserIdInputLength = 30;
  int loginIdMode = 0;
  QMap<int, QMap<QString, QString>> lidSearchCriteria;
  int notfTimeInterval = 0;
  QString passExpiryEpochTS;
  QString passExpiryMessage;
  // notifications and screens
  int startRecord = 1;
  bool initialGetNotificationInProgress = false;
  QString updatedNotificationUuid;
  bool notificationFrameActive = false;
  bool stepUpFrameActive = false;
  bool logOffOnDeviceDelete = false;
  // credential updates
  int updatePasswordChallengeCount = 0;
  int updateSecQaChallengeCount = 0;
  AppTypes::Challenge updateRequestedForChallenge = AppTypes::CHLNG_NONE;
  // URL macros and bridge objects
  QMap<QString, QString> macros;
  QMap<AppTypes::JSBridge, QHash<QString, QObject*>> bridges;
};

Store& state();
// A standard mutex rather than QMutex: Qt's lock waits inside the Qt library, which the thread
// sanitizer build cannot see into, so it would take the store's well-ordered accesses for races.
std::mutex& lock();

class Guard {
 public:
  Guard() { lock().lock(); }
  ~Guard() { lock().unlock(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
};

// Rebuilds the macro map; the caller holds the lock.
void updateKeywordsMapLocked(Store& s);

}  // namespace app_state_internal
