/*
 * Gives the program locked access to its one shared state: view, connection, session, user,
 * gateway settings and screen flags. Setters store values under the mutex and getters hand back
 * copies, so callers hold no reference into the store. Simple fields go through the templates read
 * and write; fields that belong together are handled under one lock. Three resets of growing reach
 * clear the state: switch of user, log-off and the full reset. Setters leave the URL macros as
 * they are until UpdateKeywordsMap or a log-off rebuilds them.
 */
#include "appcore/app_state_mgr.h"

#include "appcore/app_literals.h"
#include "appcore/app_state_internal.h"
#include "appcore/utils.h"

using app_state_internal::Guard;
using app_state_internal::state;
using app_state_internal::Store;

namespace {

// The member pointer picks the field and fixes the return type, so read(&Store::appName) yields a
// QString. The result is copied before the guard unlocks, which lets the caller use it while
// another thread changes the field. The mutex is not recursive, so this must not be called while
// the same thread has a Guard alive.
template <typename T>
T read(T Store::*member) {
  Guard guard;
  return state().*member;
}

// T comes from the field and V from the argument, so a temporary or a moved parameter is moved
// into the store, while a plain variable is copied. An argument such as v.trimmed() is evaluated
// before the lock is taken, which keeps that work outside it.
template <typename T, typename V>
void write(T Store::*member, V&& value) {
  Guard guard;
  state().*member = std::forward<V>(value);
}

// The resets nest: each works on the store with the lock already held.
void clearOnSwitchUserLocked(Store& s) {
  // This smallest reset leaves the session id, service list and login ids; the log-off reset,
  // which runs it as one step, clears those itself.
  s.isADUser = false;
  s.sessionUserName.clear();
  s.sessionPassword.clear();
  // The failure count starts again at zero, so one user's wrong answers do not count against the
  // next.
  s.pagePasswordFailures = 0;
  s.displayUserName.clear();
  s.primaryGroupName.clear();
  s.secondaryGroupNames.clear();
  // The switch-user flag drops here too, so code that needs IsSwitchUser has to read it before the
  // reset.
  s.switchUser = false;
  // The members are emptied one by one; a member added to GroupDetails_s stays filled until it is
  // cleared here as well.
  s.groupDetails.groupName.clear();
  s.groupDetails.separator.clear();
  s.groupDetails.userId.clear();
}

void resetOnLogOffLocked(Store& s) {
  // Destroys the list, so HasServiceDetails is false until a new one is set.
  s.services.reset();
  clearOnSwitchUserLocked(s);
  s.updatePasswordChallengeCount = 0;
  s.updateSecQaChallengeCount = 0;
  s.updatedPassword.clear();
  s.sessionId.clear();
  s.logOffOnDeviceDelete = false;
  s.controlPanelMode = AppTypes::CP_MODE_NONE;
  s.controlPanelData.clear();
  s.updateUrl.clear();
  s.updatedNotificationUuid.clear();
  s.passExpiryEpochTS.clear();
  s.passExpiryMessage.clear();
  s.notificationFrameActive = false;
  s.loginIds.clear();
  // Back to the default, so that permission to use developer tools does not carry over to the next
  // session.
  s.developerToolsDisabled = true;
  // Must follow the clearing of the user name and session id: the map copies their values, so a
  // rebuild above those lines would keep the old ones in the URL macros.
  app_state_internal::updateKeywordsMapLocked(s);
  s.updateRequestedForChallenge = AppTypes::CHLNG_NONE;
}

}  // namespace

// ---- resets ------------------------------------------------------------------------------------

void AppStateMgr::ResetAppState() {
  // One guard covers the whole reset, so other threads see the state before or after it and not
  // half of it. The Locked helpers take no lock themselves, since this thread already holds it.
  Guard guard;
  Store& s = state();
  s.appState = APP_STATE_START;
  s.sdkInitialized = false;
  s.updateUrl.clear();
  // Of the three resets, only this one clears the two blocks and the forgotten-login-id link; a
  // log-off keeps them.
  s.copyPasteBlocked = false;
  s.printScreenBlocked = false;
  s.forgotLoginIdVisible = false;
  resetOnLogOffLocked(s);
}

void AppStateMgr::ResetAppStateOnLogOff() {
  Guard guard;
  resetOnLogOffLocked(state());
}

void AppStateMgr::ClearAppStateOnSwitchUser() {
  Guard guard;
  clearOnSwitchUserLocked(state());
}

// ---- view and application ----------------------------------------------------------------------

void AppStateMgr::SetAppState(AppState v) { write(&Store::appState, v); }
AppState AppStateMgr::GetAppState() { return read(&Store::appState); }
void AppStateMgr::SetSdkInitialized(bool v) { write(&Store::sdkInitialized, v); }
bool AppStateMgr::IsSdkInitialized() { return read(&Store::sdkInitialized); }
// WasAppBusy returns the flag as it now stands; reading does not clear it, and the resets leave it
// alone.
void AppStateMgr::SetAppBusyState(bool v) { write(&Store::appBusy, v); }
bool AppStateMgr::WasAppBusy() { return read(&Store::appBusy); }
// The store borrows the widget: it keeps the bare pointer and does not delete it.
void AppStateMgr::SetAppWidget(QWidget* v) { write(&Store::appWidget, v); }
QWidget* AppStateMgr::GetAppWidget() { return read(&Store::appWidget); }

void AppStateMgr::SetIniFile(QString path) {
  // A blank path is ignored and the earlier one stays, so the path cannot be cleared through this
  // setter. The check trims but the stored text is not trimmed: " /a.ini" keeps its leading space.
  if (path.trimmed().isEmpty()) return;
  write(&Store::iniFile, std::move(path));
}
QString AppStateMgr::GetIniFile() { return read(&Store::iniFile); }
void AppStateMgr::SetAppName(QString v) { write(&Store::appName, v.trimmed()); }
QString AppStateMgr::GetAppName() { return read(&Store::appName); }
void AppStateMgr::SetAppVersion(QString v) { write(&Store::appVersion, v.trimmed()); }
QString AppStateMgr::GetAppVersion() { return read(&Store::appVersion); }
void AppStateMgr::SetAppDirPath(QString v) { write(&Store::appDirPath, v.trimmed()); }
QString AppStateMgr::GetAppDirPath() { return read(&Store::appDirPath); }
void AppStateMgr::SetSdkVersion(QString v) { write(&Store::sdkVersion, v.trimmed()); }
QString AppStateMgr::GetSdkVersion() { return read(&Store::sdkVersion); }
void AppStateMgr::SetLoggingLevel(QORALoggingLevel v) { write(&Store::loggingLevel, v); }
QORALoggingLevel AppStateMgr::GetLoggingLevel() { return read(&Store::loggingLevel); }
void AppStateMgr::SetAutoInit(bool v) { write(&Store::autoInit, v); }
bool AppStateMgr::GetAutoInit() { return read(&Store::autoInit); }
void AppStateMgr::SetAskBeforeDownload(bool v) { write(&Store::askBeforeDownload, v); }
bool AppStateMgr::AskBeforeDownload() { return read(&Store::askBeforeDownload); }
// Blank text is stored as empty, which makes the getter fall back to the folder below the
// application directory.
void AppStateMgr::SetDownloadLocation(QString v) { write(&Store::downloadLocation, v.trimmed()); }
QString AppStateMgr::GetDownloadLocation() {
  QString folder;
  {
    Guard guard;
    folder = state().downloadLocation;
    // Until the INI file's choice is applied: "AppDownloads" in the application directory.
    if (folder.isEmpty() && !state().appDirPath.isEmpty()) folder = state().appDirPath + QStringLiteral("/AppDownloads/");
  }
  // Callers can append a file name directly: "/data" becomes "/data/", and "/data/" stays as it
  // is. An empty folder stays empty, as a lone slash would name the root of the file system.
  if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder;
}
void AppStateMgr::SetUpgradeStatus(UpgradeStatus_e v) { write(&Store::upgradeStatus, v); }
UpgradeStatus_e AppStateMgr::GetUpgradeStatus() { return read(&Store::upgradeStatus); }

// ---- connection profile, proxy and services ----------------------------------------------------

void AppStateMgr::SetCurrentProfile(QString name, QString host, int port, QString agentInfo,
                                    QString certificateName, QString certificate, QString certificatePassword,
                                    int sslEnable) {
  Guard guard;
  Store& s = state();
  // The braces fill Profile by position, so this order must follow the struct's; swapping two of
  // the texts would still compile.
  s.profile = {std::move(name),        std::move(host),        port,     std::move(agentInfo),
               std::move(certificateName), std::move(certificate), std::move(certificatePassword), sslEnable};
}

void AppStateMgr::GetCurrentProfile(QString& name, QString& host, int& port, QString& agentInfo,
                                    QString& certificateName, QString& certificate, QString& certificatePassword,
                                    int& sslEnable) {
  // All eight outputs come from one locked read, so they belong to the same profile; fetching them
  // through separate calls could mix two profiles.
  Guard guard;
  const auto& p = state().profile;
  name = p.name;
  host = p.host;
  port = p.port;
  agentInfo = p.agentInfo;
  certificateName = p.certificateName;
  certificate = p.certificate;
  certificatePassword = p.certificatePassword;
  sslEnable = p.sslEnable;
}

QString AppStateMgr::GetCurrentProfileName() {
  Guard guard;
  return state().profile.name;
}

// Reads the pair under one lock, so the port belongs to the host even while another thread changes
// the profile.
void AppStateMgr::GetCurrentProfileHostPort(QString& host, int& port) {
  Guard guard;
  host = state().profile.host;
  port = state().profile.port;
}

void AppStateMgr::SetProxySettings(QString host, int port, QString user, QString password, QString exceptions,
                                   QString mode) {
  Guard guard;
  Store& s = state();
  // Filled by position, in the order of Proxy's fields. The texts are trimmed, the password
  // included, so outer spaces do not survive.
  s.proxy = {host.trimmed(), port, user.trimmed(), password.trimmed(), exceptions.trimmed(), mode.trimmed()};
  // Set whatever the values are: an empty host also counts as available settings, until
  // ForgetProxySettings runs.
  s.proxyAvailable = true;
}

void AppStateMgr::GetProxySettings(QString& host, int& port, QString& user, QString& password, QString& exceptions,
                                   QString& mode) {
  Guard guard;
  const auto& p = state().proxy;
  host = p.host;
  port = p.port;
  user = p.user;
  password = p.password;
  exceptions = p.exceptions;
  mode = p.mode;
}

bool AppStateMgr::IsProxySettingAvailable() { return read(&Store::proxyAvailable); }

void AppStateMgr::ForgetProxySettings() {
  Guard guard;
  Store& s = state();
  // Has to come before the reset, while the field still holds the password; afterwards there would
  // be nothing left to wipe.
  SecretQString::wipe(s.proxy.password);
  s.proxy = {};
  s.proxyAvailable = false;
}

void AppStateMgr::SetVuntDetails(bool flag, int port, bool systemWide) {
  // The three values travel as one struct, so a reader gets them all from the same call.
  write(&Store::vunt, VuntDetails_s{flag, port, systemWide});
}
VuntDetails_s AppStateMgr::GetVuntDetails() { return read(&Store::vunt); }

void AppStateMgr::SetServiceDetails(std::unique_ptr<std::vector<QORAService_s>> services) {
  // Declared outside the locked block so that the former list is destroyed after the lock is
  // released; freeing its entries would otherwise keep other threads waiting. A null argument
  // leaves the store without a list.
  std::unique_ptr<std::vector<QORAService_s>> old;
  {
    Guard guard;
    old = std::move(state().services);
    state().services = std::move(services);
  }
}

std::vector<QORAService_s> AppStateMgr::GetServiceDetails() {
  Guard guard;
  // No list and an empty list both give an empty vector here; HasServiceDetails tells them apart.
  // The result is a copy and stays usable after a log-off.
  return state().services ? *state().services : std::vector<QORAService_s>();
}

bool AppStateMgr::HasServiceDetails() {
  Guard guard;
  return state().services != nullptr;
}

void AppStateMgr::UpdateServiceDetails(const QORAService_s& service) {
  Guard guard;
  Store& s = state();
  // Without a list, or with an unnamed service, there is nothing to match and the call has no
  // effect.
  if (!s.services || service.serviceName.empty()) return;
  for (QORAService_s& kept : *s.services) {
    if (kept.serviceName == service.serviceName) {
      // Only these two values are taken over; the entry's other members keep what
      // SetServiceDetails stored. With "mail" and "wiki" in the list, an update for "wiki" changes
      // that entry, and one for "chat" changes nothing, as unknown names are not added.
      kept.accessStarted = service.accessStarted;
      kept.localPort = service.localPort;
      return;
    }
  }
}

// ---- session -------------------------------------------------------------------------------------

void AppStateMgr::SetAgentId(QString v) { write(&Store::agentId, std::move(v)); }
QString AppStateMgr::GetAgentId() { return read(&Store::agentId); }
// Trimmed, unlike the agent id and the device UUID, which are stored as given.
void AppStateMgr::SetSessionID(QString v) { write(&Store::sessionId, v.trimmed()); }
QString AppStateMgr::GetSessionID() { return read(&Store::sessionId); }
void AppStateMgr::SetDeviceUuid(QString v) { write(&Store::deviceUuid, std::move(v)); }
QString AppStateMgr::GetDeviceUuid() { return read(&Store::deviceUuid); }

void AppStateMgr::SetControlPanelInfo(AppTypes::ControlPanel_Mode mode, QString text) {
  // Mode and text change under one lock. A reader that sees the new mode and then asks for the
  // text gets the text of that change or of a later one.
  Guard guard;
  state().controlPanelMode = mode;
  state().controlPanelData = std::move(text);
}
AppTypes::ControlPanel_Mode AppStateMgr::GetControlPanelMode() { return read(&Store::controlPanelMode); }
QString AppStateMgr::GetControlPanelData() { return read(&Store::controlPanelData); }
void AppStateMgr::SetUpdateUrl(QString v) { write(&Store::updateUrl, std::move(v)); }
QString AppStateMgr::GetUpdateUrl() { return read(&Store::updateUrl); }

// ---- user ----------------------------------------------------------------------------------------

void AppStateMgr::SetSessionUserName(QString v) { write(&Store::sessionUserName, std::move(v)); }
QString AppStateMgr::GetSessionUsername() { return read(&Store::sessionUserName); }

void AppStateMgr::SetSessionPassword(QString password) {
  {
    Guard guard;
    state().sessionPassword.set(password);
  }
  // Comes last because set has to read the password first, and outside the lock because it is
  // applied to this method's own parameter.
  SecretQString::wipe(password);
}

QString AppStateMgr::GetSessionPassword() {
  Guard guard;
  // Goes through get rather than the read template because the field is a SecretQString and
  // callers want its text. The call has to finish under the lock, so that a concurrent set or
  // clear cannot change the field meanwhile.
  return state().sessionPassword.get();
}

int AppStateMgr::CountPagePasswordFailure() {
  Guard guard;
  // Adding and reading in one locked step gives each failure its own number: from 2, two threads
  // get 3 and 4, where a separate get and set could give both 3.
  return ++state().pagePasswordFailures;
}
int AppStateMgr::GetPagePasswordFailures() { return read(&Store::pagePasswordFailures); }
void AppStateMgr::ResetPagePasswordFailures() { write(&Store::pagePasswordFailures, 0); }

void AppStateMgr::SetUpdatedPassword(QString password) {
  // The new password loses its outer spaces, which SetSessionPassword does not do. Trimming gives
  // a second string, so both are wiped below, after set has read the text.
  QString trimmed = password.trimmed();
  {
    Guard guard;
    state().updatedPassword.set(trimmed);
  }
  SecretQString::wipe(trimmed);
  SecretQString::wipe(password);
}

QString AppStateMgr::GetUpdatedPassword() {
  Guard guard;
  return state().updatedPassword.get();
}

void AppStateMgr::SetDisplayUserName(QString v) { write(&Store::displayUserName, std::move(v)); }
QString AppStateMgr::GetDisplayUserName() { return read(&Store::displayUserName); }
void AppStateMgr::SetLoginIds(QStringList v) { write(&Store::loginIds, std::move(v)); }
QStringList AppStateMgr::GetLoginIds() { return read(&Store::loginIds); }
void AppStateMgr::SetPrimaryGroupName(QString v) { write(&Store::primaryGroupName, v.trimmed()); }
QString AppStateMgr::GetPrimaryGroupName() { return read(&Store::primaryGroupName); }
void AppStateMgr::SetSecondaryGroupNames(QStringList v) { write(&Store::secondaryGroupNames, std::move(v)); }
QStringList AppStateMgr::GetSecondaryGroupNames() { return read(&Store::secondaryGroupNames); }
void AppStateMgr::SetGroupDetails(AppTypes::GroupDetails_s v) { write(&Store::groupDetails, std::move(v)); }
AppTypes::GroupDetails_s AppStateMgr::GetGroupDetails() { return read(&Store::groupDetails); }
void AppStateMgr::SetIsADUser(bool v) { write(&Store::isADUser, v); }
bool AppStateMgr::IsADUser() { return read(&Store::isADUser); }
void AppStateMgr::SetSwitchUser(bool v) { write(&Store::switchUser, v); }
bool AppStateMgr::IsSwitchUser() { return read(&Store::switchUser); }
// The resets do not touch this flag, so the choice outlasts both a log-off and a switch of user.
void AppStateMgr::UsernameToBeRemembered(bool v) { write(&Store::rememberUserName, v); }
bool AppStateMgr::IsUsernameRemembered() { return read(&Store::rememberUserName); }
void AppStateMgr::SetTotpUsernames(std::vector<std::string> v) { write(&Store::totpUsernames, std::move(v)); }
std::vector<std::string> AppStateMgr::GetTotpUsernames() { return read(&Store::totpUsernames); }
void AppStateMgr::SetTotpMode(TotpMode v) { write(&Store::totpMode, v); }
TotpMode AppStateMgr::GetTotpMode() { return read(&Store::totpMode); }

// ---- settings the gateway sends ------------------------------------------------------------------

void AppStateMgr::SetForgotLoginIDVisible(bool v) { write(&Store::forgotLoginIdVisible, v); }
bool AppStateMgr::IsForgotLoginIDLinkVisible() { return read(&Store::forgotLoginIdVisible); }
void AppStateMgr::SetForgotPswdLinkVisible(bool v) { write(&Store::forgotPswdVisible, v); }
bool AppStateMgr::IsForgotPswdLinkVisible() { return read(&Store::forgotPswdVisible); }
void AppStateMgr::SetResendActCodeLinkVisible(bool v) { write(&Store::resendActCodeVisible, v); }
bool AppStateMgr::IsResendActCodeLinkVisible() { return read(&Store::resendActCodeVisible); }
void AppStateMgr::SetAutoPopulateUserID(bool v) { write(&Store::autoPopulateUserId, v); }
bool AppStateMgr::ShouldAutoPopulateUserID() { return read(&Store::autoPopulateUserId); }
void AppStateMgr::SetUserNameFieldEditableState(bool v) { write(&Store::userNameEditable, v); }
bool AppStateMgr::IsUserNameFieldEditable() { return read(&Store::userNameEditable); }
void AppStateMgr::SetFQDNEnabled(bool v) { write(&Store::fqdnEnabled, v); }
bool AppStateMgr::IsFQDNEnabled() { return read(&Store::fqdnEnabled); }
void AppStateMgr::SetAutoSubmitLoginID(bool v) { write(&Store::autoSubmitLoginId, v); }
bool AppStateMgr::IsAutoSubmitLoginID() { return read(&Store::autoSubmitLoginId); }
void AppStateMgr::SetUserOnAutoMode(bool v) { write(&Store::userOnAutoMode, v); }
bool AppStateMgr::IsUserOnAutoMode() { return read(&Store::userOnAutoMode); }
void AppStateMgr::UrlToBeShown(bool v) { write(&Store::showUrl, v); }
bool AppStateMgr::ShowUrl() { return read(&Store::showUrl); }
void AppStateMgr::SetDeveloperToolsDisabled(bool v) { write(&Store::developerToolsDisabled, v); }
bool AppStateMgr::IsDeveloperToolsDisabled() { return read(&Store::developerToolsDisabled); }
// These letter cases are stored choices only: the store converts no text itself, and displayed
// text and responses have separate settings.
void AppStateMgr::SetUserIDDisplayLetterCase(AppLetterCase v) { write(&Store::userIdDisplayCase, v); }
AppLetterCase AppStateMgr::getUserIDDisplayLetterCase() { return read(&Store::userIdDisplayCase); }
void AppStateMgr::SetUserIDResponseLetterCase(AppLetterCase v) { write(&Store::userIdResponseCase, v); }
AppLetterCase AppStateMgr::GetUserIDResponseLetterCase() { return read(&Store::userIdResponseCase); }
void AppStateMgr::SetActCodeOtpDisplayCase(AppLetterCase v) { write(&Store::codeDisplayCase, v); }
AppLetterCase AppStateMgr::getActCodeOtpDisplayCase() { return read(&Store::codeDisplayCase); }
void AppStateMgr::SetActCodeOtpResponseCase(AppLetterCase v) { write(&Store::codeResponseCase, v); }
AppLetterCase AppStateMgr::getActCodeOtpResponseCase() { return read(&Store::codeResponseCase); }
void AppStateMgr::SetVirtualKeyboard(bool v) { write(&Store::virtualKeyboard, v); }
bool AppStateMgr::ShowVirtualKeyboard() { return read(&Store::virtualKeyboard); }
// Records the choice and no more: the code that handles copying and pasting has to ask for it.
void AppStateMgr::BlockCopyPaste(bool v) { write(&Store::copyPasteBlocked, v); }
bool AppStateMgr::IsCopyPasteBlocked() { return read(&Store::copyPasteBlocked); }
void AppStateMgr::BlockPrintScreen(bool v) { write(&Store::printScreenBlocked, v); }
bool AppStateMgr::IsPrintScreenBlocked() { return read(&Store::printScreenBlocked); }
void AppStateMgr::EnableServiceFrame(bool v) { write(&Store::serviceFrameEnabled, v); }
bool AppStateMgr::IsServiceFrameEnabled() { return read(&Store::serviceFrameEnabled); }
void AppStateMgr::SetLoginFrameDetails(std::vector<QORAChallengeInfo_s> v) {
  // The list is moved in, and the getter copies all of it, so changes to a returned list do not
  // reach the store.
  write(&Store::loginFrameDetails, std::move(v));
}
std::vector<QORAChallengeInfo_s> AppStateMgr::GetLoginFrameDetails() { return read(&Store::loginFrameDetails); }
void AppStateMgr::SetLoginIdRegex(QString v) { write(&Store::loginIdRegex, std::move(v)); }
QString AppStateMgr::GetLoginIdRegex() { return read(&Store::loginIdRegex); }
void AppStateMgr::SetEmailIdRegex(QString v) { write(&Store::emailIdRegex, std::move(v)); }
QString AppStateMgr::GetEmailIdRegex() { return read(&Store::emailIdRegex); }
// Stored without a range check, so zero or a negative length comes back unchanged. Until the
// setters run, the limits are 50 for the email input and 30 for the user id.
void AppStateMgr::SetEmailInputLength(int v) { write(&Store::emailInputLength, v); }
int AppStateMgr::GetEmailInputLength() { return read(&Store::emailInputLength); }
void AppStateMgr::SetMaxUserIDInputLength(int v) { write(&Store::maxUserIdInputLength, v); }
int AppStateMgr::GetMaxUserIDInputLength() { return read(&Store::maxUserIdInputLength); }
void AppStateMgr::SetLoginIdMode(int v) { write(&Store::loginIdMode, v); }
int AppStateMgr::GetLoginIdMode() { return read(&Store::loginIdMode); }
void AppStateMgr::SetLIDSearchCriteriaList(QMap<int, QMap<QString, QString>> v) {
  write(&Store::lidSearchCriteria, std::move(v));
}
QMap<int, QMap<QString, QString>> AppStateMgr::GetLIDSearchCriteriaList() { return read(&Store::lidSearchCriteria); }
void AppStateMgr::SetNotfTimeInterval(int v) { write(&Store::notfTimeInterval, v); }
int AppStateMgr::GetNotfTimeInterval() { return read(&Store::notfTimeInterval); }
// The time stays text and is not parsed here; a log-off clears it together with the message.
void AppStateMgr::SetPassExpiryEpochTS(QString v) { write(&Store::passExpiryEpochTS, std::move(v)); }
QString AppStateMgr::GetPassExpiryEpochTS() { return read(&Store::passExpiryEpochTS); }
void AppStateMgr::SetPassExpiryMessage(QString v) { write(&Store::passExpiryMessage, std::move(v)); }
QString AppStateMgr::GetPassExpiryMessage() { return read(&Store::passExpiryMessage); }

// ---- notifications and screens -----------------------------------------------------------------

void AppStateMgr::SetStartRecord(int v) { write(&Store::startRecord, v); }
// Gives 1 until SetStartRecord changes it; the resets do not set it back.
int AppStateMgr::GetStartRecord() { return read(&Store::startRecord); }
void AppStateMgr::SetInitialGetNotificationInProgress(bool v) { write(&Store::initialGetNotificationInProgress, v); }
bool AppStateMgr::IsInitialGetNotificationInProgress() { return read(&Store::initialGetNotificationInProgress); }
void AppStateMgr::SetUUIDOfUpdatedNotification(QString v) { write(&Store::updatedNotificationUuid, v.trimmed()); }
QString AppStateMgr::GetUUIDOfUpdatedNotification() { return read(&Store::updatedNotificationUuid); }
void AppStateMgr::SetNotificationFrameActive(bool v) { write(&Store::notificationFrameActive, v); }
bool AppStateMgr::IsNotificationFrameActive() { return read(&Store::notificationFrameActive); }
void AppStateMgr::SetStepUpFrameActive(bool v) { write(&Store::stepUpFrameActive, v); }
bool AppStateMgr::IsStepUpFrameActive() { return read(&Store::stepUpFrameActive); }
// This only sets a flag and starts no log-off by itself. The log-off reset lowers the flag, so it
// has to be read before that reset.
void AppStateMgr::InitiateLogOffOnDeviceDelete(bool v) { write(&Store::logOffOnDeviceDelete, v); }
bool AppStateMgr::IsLogOffOnDeviceDeleteInitiated() { return read(&Store::logOffOnDeviceDelete); }

// ---- credential updates ---------------------------------------------------------------------------

void AppStateMgr::SetUpdatePasswordChallengeCount(int v) { write(&Store::updatePasswordChallengeCount, v); }
int AppStateMgr::GetUpdatePasswordChallengeCount() { return read(&Store::updatePasswordChallengeCount); }
// Pairs with GetUpdateSecQaChallengeCount: both use the same field, though the names differ.
void AppStateMgr::SetUpdateUpdateSecQaChallengeCount(int v) { write(&Store::updateSecQaChallengeCount, v); }
int AppStateMgr::GetUpdateSecQaChallengeCount() { return read(&Store::updateSecQaChallengeCount); }
void AppStateMgr::SetUpdateRequestedForChallenge(AppTypes::Challenge v) {
  // A log-off returns this to CHLNG_NONE and sets both challenge counts to zero.
  write(&Store::updateRequestedForChallenge, v);
}
AppTypes::Challenge AppStateMgr::GetUpdateRequestedForChallenge() { return read(&Store::updateRequestedForChallenge); }

QString AppStateMgr::GetDownloadListIniName() {
  QString user;
  QString agent;
  {
    // Both parts are copied under one lock, so they come from the same moment; scrambling and
    // joining run after it is released.
    Guard guard;
    user = state().sessionUserName;
    agent = state().agentId;
  }
  // For the agent "gw1" the name is the scrambled user name, then "_gw1_", then the
  // DOWNLOAD_ITEM_LIST text. A log-off clears the user name but not the agent id, so the name has
  // to be fetched before that reset to match the user who was signed in.
  return utils::Scramble(user) + QLatin1Char('_') + agent + QLatin1Char('_') + AppLiterals::DOWNLOAD_ITEM_LIST;
}
