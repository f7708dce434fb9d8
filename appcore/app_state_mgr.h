// The process-wide memory of the application half: view state, SDK state, connection profile
// and proxy, session and user, the settings the gateway sent, notification and credential-update
// bookkeeping, the URL macros and the registry of JavaScript bridge objects. Everything is
// static. The GUI thread, the SDK worker thread and the runtime's callback thread all reach it,
// so one lock guards every item: each accessor copies values in or out under it and each reset
// runs whole under it, so a reader never sees half a reset.
//
// The session password and the updated password live in secret holders: setters take the
// clear text, getters return it, and the holders are wiped whenever replaced or reset.
#pragma once

#include "appcore/app_types.h"
#include "sdk/qora_enums.h"
#include "sdk/qora_records.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

class QObject;
class QWidget;

// The local proxy of the session: its port (0 when none) and the two flags of its settings.
struct VuntDetails_s {
  bool localProxyFlag = true;
  int localProxyPort = 0;
  bool systemWideProxy = true;
};

class AppStateMgr {
 public:
  AppStateMgr() = delete;

  // ---- resets ----
  static void ResetAppState();              // exit, challenge cancel, termination, expiry
  static void ResetAppStateOnLogOff();      // log-off
  static void ClearAppStateOnSwitchUser();  // another user is chosen

  // ---- view and application ----
  static void SetAppState(AppState state);
  static AppState GetAppState();
  static void SetSdkInitialized(bool on);
  static bool IsSdkInitialized();
  static void SetAppBusyState(bool busy);
  static bool WasAppBusy();
  static void SetAppWidget(QWidget* widget);
  static QWidget* GetAppWidget();
  static void SetIniFile(QString path);  // a blank path leaves the stored one in place
  static QString GetIniFile();
  static void SetAppName(QString name);  // trimmed
  static QString GetAppName();
  static void SetAppVersion(QString version);  // trimmed
  static QString GetAppVersion();
  static void SetAppDirPath(QString path);  // trimmed
  static QString GetAppDirPath();
  static void SetSdkVersion(QString version);  // trimmed
  static QString GetSdkVersion();
  static void SetLoggingLevel(QORALoggingLevel level);
  static QORALoggingLevel GetLoggingLevel();
  static void SetAutoInit(bool on);
  static bool GetAutoInit();
  static void SetAskBeforeDownload(bool on);
  static bool AskBeforeDownload();
  static void SetDownloadLocation(QString folder);  // trimmed
  // The folder, always ending with "/"; "AppDownloads/" in the application directory while
  // none is set.
  static QString GetDownloadLocation();
  static void SetUpgradeStatus(UpgradeStatus_e status);
  static UpgradeStatus_e GetUpgradeStatus();

  // ---- connection profile, proxy and services ----
  static void SetCurrentProfile(QString name, QString host, int port, QString agentInfo, QString certificateName,
                                QString certificate, QString certificatePassword, int sslEnable);
  static void GetCurrentProfile(QString& name, QString& host, int& port, QString& agentInfo, QString& certificateName,
                                QString& certificate, QString& certificatePassword, int& sslEnable);
  static QString GetCurrentProfileName();
  static void GetCurrentProfileHostPort(QString& host, int& port);
  static void SetProxySettings(QString host, int port, QString user, QString password, QString exceptions,
                               QString mode);  // texts trimmed; marks the settings as present
  static void GetProxySettings(QString& host, int& port, QString& user, QString& password, QString& exceptions,
                               QString& mode);
  static bool IsProxySettingAvailable();
  // Test hook: the proxy settings as before the first store of a run (empty, not available).
  static void ForgetProxySettings();
  static void SetVuntDetails(bool localProxyFlag, int localProxyPort, bool systemWideProxy);
  static VuntDetails_s GetVuntDetails();
  // The store owns the list from now on (null: none); the earlier list is released.
  static void SetServiceDetails(std::unique_ptr<std::vector<QORAService_s>> services);
  static std::vector<QORAService_s> GetServiceDetails();  // a copy; empty when none
  static bool HasServiceDetails();
  // Copies the started flag and the local port into the first kept service of the same name.
  static void UpdateServiceDetails(const QORAService_s& service);

  // ---- session ----
  static void SetAgentId(QString agentId);  // stored as given (it arrives scrambled)
  static QString GetAgentId();
  static void SetSessionID(QString sessionId);  // trimmed
  static QString GetSessionID();
  static void SetDeviceUuid(QString uuid);
  static QString GetDeviceUuid();
  static void SetControlPanelInfo(AppTypes::ControlPanel_Mode mode, QString text);
  static AppTypes::ControlPanel_Mode GetControlPanelMode();
  static QString GetControlPanelData();
  static void SetUpdateUrl(QString url);
  static QString GetUpdateUrl();

  // ---- user ----
  static void SetSessionUserName(QString name);
  static QString GetSessionUsername();
  static void SetSessionPassword(QString password);  // clear text into the secret holder
  static QString GetSessionPassword();
  // Wrong answers that pages gave to the session password check since the login; a login, a
  // log-off and a switch of user start again at 0. Counting returns the new number.
  static int CountPagePasswordFailure();
  static int GetPagePasswordFailures();
  static void ResetPagePasswordFailures();
  static void SetUpdatedPassword(QString password);  // trimmed, clear text into the secret holder
  static QString GetUpdatedPassword();
  static void SetDisplayUserName(QString name);
  static QString GetDisplayUserName();
  static void SetLoginIds(QStringList ids);
  static QStringList GetLoginIds();
  static void SetPrimaryGroupName(QString name);  // trimmed
  static QString GetPrimaryGroupName();
  static void SetSecondaryGroupNames(QStringList names);
  static QStringList GetSecondaryGroupNames();
  static void SetGroupDetails(AppTypes::GroupDetails_s details);
  static AppTypes::GroupDetails_s GetGroupDetails();
  static void SetIsADUser(bool on);
  static bool IsADUser();
  static void SetSwitchUser(bool on);
  static bool IsSwitchUser();
  static void UsernameToBeRemembered(bool on);
  static bool IsUsernameRemembered();
  static void SetTotpUsernames(std::vector<std::string> users);
  static std::vector<std::string> GetTotpUsernames();
  static void SetTotpMode(TotpMode mode);
  static TotpMode GetTotpMode();

  // ---- settings the gateway sends, and link flags ----
  static void SetForgotLoginIDVisible(bool on);
  static bool IsForgotLoginIDLinkVisible();
  static void SetForgotPswdLinkVisible(bool on);
  static bool IsForgotPswdLinkVisible();
  static void SetResendActCodeLinkVisible(bool on);
  static bool IsResendActCodeLinkVisible();
  static void SetAutoPopulateUserID(bool on);
  static bool ShouldAutoPopulateUserID();
  static void SetUserNameFieldEditableState(bool on);
  static bool IsUserNameFieldEditable();
  static void SetFQDNEnabled(bool on);
  static bool IsFQDNEnabled();
  static void SetAutoSubmitLoginID(bool on);
  static bool IsAutoSubmitLoginID();
  static void SetUserOnAutoMode(bool on);
  static bool IsUserOnAutoMode();
  static void UrlToBeShown(bool on);
  static bool ShowUrl();
  // True until the user's settings turn developer tools on; a log-off turns them off again.
  static void SetDeveloperToolsDisabled(bool disabled);
  static bool IsDeveloperToolsDisabled();
  static void SetUserIDDisplayLetterCase(AppLetterCase letterCase);
  static AppLetterCase getUserIDDisplayLetterCase();
  static void SetUserIDResponseLetterCase(AppLetterCase letterCase);
  static AppLetterCase GetUserIDResponseLetterCase();
  static void SetActCodeOtpDisplayCase(AppLetterCase letterCase);
  static AppLetterCase getActCodeOtpDisplayCase();
  static void SetActCodeOtpResponseCase(AppLetterCase letterCase);
  static AppLetterCase getActCodeOtpResponseCase();
  static void SetVirtualKeyboard(bool on);
  static bool ShowVirtualKeyboard();
  static void BlockCopyPaste(bool on);
  static bool IsCopyPasteBlocked();
  static void BlockPrintScreen(bool on);
  static bool IsPrintScreenBlocked();
  static void EnableServiceFrame(bool on);
  static bool IsServiceFrameEnabled();
  static void SetLoginFrameDetails(std::vector<QORAChallengeInfo_s> details);
  static std::vector<QORAChallengeInfo_s> GetLoginFrameDetails();
  static void SetLoginIdRegex(QString pattern);
  static QString GetLoginIdRegex();
  static void SetEmailIdRegex(QString pattern);
  static QString GetEmailIdRegex();
  static void SetEmailInputLength(int length);
  static int GetEmailInputLength();
  static void SetMaxUserIDInputLength(int length);
  static int GetMaxUserIDInputLength();
  static void SetLoginIdMode(int mode);
  static int GetLoginIdMode();
  static void SetLIDSearchCriteriaList(QMap<int, QMap<QString, QString>> criteria);
  static QMap<int, QMap<QString, QString>> GetLIDSearchCriteriaList();
  static void SetNotfTimeInterval(int seconds);
  static int GetNotfTimeInterval();
  static void SetPassExpiryEpochTS(QString stamp);
  static QString GetPassExpiryEpochTS();
  static void SetPassExpiryMessage(QString message);
  static QString GetPassExpiryMessage();

  // ---- notifications and screens ----
  static void SetStartRecord(int record);
  static int GetStartRecord();
  static void SetInitialGetNotificationInProgress(bool on);
  static bool IsInitialGetNotificationInProgress();
  static void SetUUIDOfUpdatedNotification(QString uuid);  // trimmed
  static QString GetUUIDOfUpdatedNotification();
  static void SetNotificationFrameActive(bool on);
  static bool IsNotificationFrameActive();
  static void SetStepUpFrameActive(bool on);
  static bool IsStepUpFrameActive();
  static void InitiateLogOffOnDeviceDelete(bool on);
  static bool IsLogOffOnDeviceDeleteInitiated();

  // ---- credential updates ----
  static void SetUpdatePasswordChallengeCount(int count);
  static int GetUpdatePasswordChallengeCount();
  static void SetUpdateUpdateSecQaChallengeCount(int count);
  static int GetUpdateSecQaChallengeCount();
  static void SetUpdateRequestedForChallenge(AppTypes::Challenge challenge);
  static AppTypes::Challenge GetUpdateRequestedForChallenge();

  // Group name of the download list in its list file: scrambled session user name, "_", agent
  // identifier, "_", "DownloadItemList".
  static QString GetDownloadListIniName();

  // ---- URL macros ----
  // Rebuilds the macro map from the store's current values (a snapshot).
  static void UpdateKeywordsMap();
  // Replaces every macro of the map, names in ascending order, each occurrence searched from the
  // start and the search continued after the inserted text.
  static QString ReplaceMacrosFromString(const QString& text);
  // The same replacement for a text that becomes a URL: each substituted value is
  // percent-encoded, and substituted values are never searched for macros again.
  static QString ReplaceMacrosInUrl(const QString& url);

  // ---- JavaScript bridge registry (GUI thread) ----
  // The registry owns registered objects; an object replaced under the same name is not deleted.
  static void addJavascriptAPIObject(AppTypes::JSBridge kind, QString name, QObject* object);
  static QHash<QString, QObject*> getJavascriptAPIObjects(AppTypes::JSBridge kind);
  // Deletes every object of the kind (outside the lock) and forgets the kind.
  static void RemoveJsBridgeObject(AppTypes::JSBridge kind);
  // Forgets the entry of the kind stored under name when it is object, without deleting it (an
  // object that goes away by itself takes its own entry out); the kind's map stays.
  static void takeJavascriptAPIObject(AppTypes::JSBridge kind, const QString& name, QObject* object);
};
