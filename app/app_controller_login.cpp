// The way from the SDK's initialisation to the dashboard: the initialisation results with the
// gateway's application settings, the login and credentials reports with the user's settings,
// and the step that waits for both before the dashboard is shown.
#include "app/app_controller.h"

#include "appcore/app_literals.h"
#include "appcore/app_state_mgr.h"
#include "appcore/challenge_names.h"
#include "appcore/qora_controller.h"
#include "appcore/secret_text.h"
#include "appcore/session_response.h"
#include "appcore/zv_logging.h"
#include "browser/virtual_keyboard.h"
#include "services/proxy_mgr.h"
#include "ui/challenges/app_widget.h"
#include "ui/challenges/mbox.h"

#include <QJsonDocument>
#include <QTimer>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

// The settings the gateway sends are one JSON object; anything else is no settings at all.
bool readSettingsObject(const QString& text, const char* invalidMessage, QJsonObject& object) {
  // Trimming first makes a text of nothing but white space count as empty, so it is logged as
  // missing rather than as malformed.
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) {
    TSLOG_ERROR("Config json is empty");
    return false;
  }
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
  // Well-formed JSON is not enough: an array such as [1,2] parses without error but is refused
  // here, because the callers look settings up by name.
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    TSLOG_ERROR("%s", invalidMessage);
    return false;
  }
  // The caller's object is written only on success; after a false return it is as the caller
  // passed it.
  object = document.object();
  return true;
}

// "lower" and "upper" in any letter case choose the letter case; any other text leaves it.
void readLetterCase(const QJsonObject& settings, const QString& key, void (*set)(AppLetterCase)) {
  // A missing key or a value that is not a string reads as empty text, matches neither word, and
  // so leaves the setter uncalled and the earlier letter case in force.
  const QString value = settings.value(key).toString().trimmed();
  if (value.compare(AppLiterals::LOWER_CASE, Qt::CaseInsensitive) == 0) {
    set(LETTER_CASE_LOWER);
  } else if (value.compare(AppLiterals::UPPER_CASE, Qt::CaseInsensitive) == 0) {
    set(LETTER_CASE_UPPER);
  }
}

// The login-id screen's details: the members of "LID" in ascending order of name.
std::vector<QORAChallengeInfo_s> loginFrameDetails(const QJsonValue& lid) {
  std::vector<QORAChallengeInfo_s> details;
  // A missing "LID", or one that is not an object, converts to an empty object, and the result is
  // then an empty list.
  const QJsonObject object = lid.toObject();
  for (auto it = object.begin(); it != object.end(); ++it) {
    // A member whose value is not a string keeps its name and gets an empty text.
    details.push_back({it.key().toStdString(), it.value().toString().toStdString()});
  }
  return details;
}

// The gateway-driven items as they are before the gateway's settings are read.
void resetGatewaySettings() {
  // These values stand when the settings text turns out to be unusable. Several of the readers in
  // ApplyAppSettings can only switch an item one way, so they depend on this starting point.
  AppStateMgr::SetForgotLoginIDVisible(false);
  AppStateMgr::SetAutoPopulateUserID(false);
  AppStateMgr::SetUserNameFieldEditableState(true);
  // readLetterCase has no word for "as is", so this reset is what takes back a lower or upper case
  // chosen by an earlier initialisation.
  AppStateMgr::SetUserIDDisplayLetterCase(LETTER_CASE_AS_IS);
  AppStateMgr::SetIsADUser(false);
  AppStateMgr::SetFQDNEnabled(false);
  AppStateMgr::BlockCopyPaste(false);
  AppStateMgr::BlockPrintScreen(false);
  AppStateMgr::SetAutoSubmitLoginID(false);
  AppStateMgr::UrlToBeShown(false);
  AppStateMgr::SetUserIDResponseLetterCase(LETTER_CASE_AS_IS);
  AppStateMgr::SetUserOnAutoMode(false);
  AppStateMgr::SetVirtualKeyboard(true);
  AppStateMgr::SetForgotPswdLinkVisible(false);
  AppStateMgr::SetResendActCodeLinkVisible(false);
  AppStateMgr::EnableServiceFrame(true);
  AppStateMgr::SetTotpMode(TOTP_MODE_OFF);
}

}  // namespace

// ---- initialisation ---------------------------------------------------------------------------------

void AppController::OnSdkInitialized(QORAChallengeResponse response) {
  AppStateMgr::SetAppState(APP_STATE_CHALLENGE);
  AppStateMgr::SetSdkInitialized(true);
  AppStateMgr::UpdateKeywordsMap();
  // A login or credentials report left over from an earlier session must not count as half of the
  // next login.
  ClearDashboardFlags();
  // Has to come before ApplyAppSettings, or it would wipe out what the gateway has just set.
  resetGatewaySettings();
  ProxyMgr().CheckCurrentProxy();
  ModifyAppStateDetails(response);
  ApplyAppSettings(SessionResponse::SettingsText(response));
  // Asked only after the settings are applied, since the reset above cleared both blocks and the
  // access level may have turned them on again.
  if (AppStateMgr::IsCopyPasteBlocked() || AppStateMgr::IsPrintScreenBlocked()) StartMonitoringClipBoard();
  if (AppStateMgr::ShowVirtualKeyboard()) VirtualKeyboard::getInstance();
  if (mainWidget) mainWidget->respectAppState();
  GetGroupDetailsFromIni();
}

// Unusable settings change nothing here. With usable ones a missing key takes the default given at
// its line, which may differ from the reset value.
void AppController::ApplyAppSettings(const QString& settings) {
  QJsonObject o;
  if (!readSettingsObject(settings, "Invalid app settings config json provided", o)) return;

  // The level works like two switches: 1 blocks copy and paste, 2 blocks print screen, 3 blocks
  // both. Other numbers, and a level sent as a string such as "3", reach the default and block
  // nothing.
  switch (o.value(AppLiterals::CLIP_BOARDACCESS_LEVEL).toInt(0)) {
    case 1:
      AppStateMgr::BlockCopyPaste(true);
      break;
    case 2:
      AppStateMgr::BlockPrintScreen(true);
      break;
    case 3:
      AppStateMgr::BlockCopyPaste(true);
      AppStateMgr::BlockPrintScreen(true);
      break;
    default:
      break;
  }
  // The reset leaves the services frame on, but a settings object without this key turns it off:
  // the frame stays on by default only when there are no usable settings.
  AppStateMgr::EnableServiceFrame(o.value(AppLiterals::ENABLE_SERVICES_FRAME).toBool(false));
  AppStateMgr::SetAutoSubmitLoginID(o.value(AppLiterals::AUTO_SUBMIT_LID).toBool(false));
  // Mode 3 selects auto mode and mode 2 fills in the user id, never both; any other value leaves
  // the two as they were.
  const int loginMode = o.value(AppLiterals::LOGIN_MODE).toInt(0);
  if (loginMode == 3) {
    AppStateMgr::SetUserOnAutoMode(true);
  } else if (loginMode == 2) {
    AppStateMgr::SetAutoPopulateUserID(true);
  }
  AppStateMgr::UrlToBeShown(o.value(AppLiterals::SHOW_URL).toBool(false));
  readLetterCase(o, AppLiterals::USER_ID_DISPLAY_CASE, &AppStateMgr::SetUserIDDisplayLetterCase);
  readLetterCase(o, AppLiterals::USER_ID_RESPONSE_CASE, &AppStateMgr::SetUserIDResponseLetterCase);
  readLetterCase(o, AppLiterals::ACT_CODE_OTP_DISPLAY_CASE, &AppStateMgr::SetActCodeOtpDisplayCase);
  readLetterCase(o, AppLiterals::ACT_CODE_OTP_RESPONSE_CASE, &AppStateMgr::SetActCodeOtpResponseCase);
  // Can only turn the keyboard off. A missing key counts as true and keeps the current value.
  if (!o.value(AppLiterals::SHOW_VIRTUAL_KEYBOARD).toBool(true)) AppStateMgr::SetVirtualKeyboard(false);
  AppStateMgr::SetLoginFrameDetails(loginFrameDetails(o.value(QStringLiteral("LID"))));
  AppStateMgr::SetLoginIdRegex(o.value(AppLiterals::LOGIN_ID_REGEX).toString().trimmed());
  AppStateMgr::SetEmailIdRegex(o.value(AppLiterals::EMAIL_ID_REGEX).toString().trimmed());
  // Zero, a negative number, a missing key or a number sent as a string keeps the length already
  // stored.
  const int emailLength = o.value(AppLiterals::EMAIL_INPUT_LENGTH).toInt(0);
  if (emailLength > 0) AppStateMgr::SetEmailInputLength(emailLength);
}

void AppController::OnInitializedFailure(QORAError error) {
  if (mainWidget) mainWidget->HideProgressFrame();
  // The time-based code needs no session: its button stays for users registered on this device.
  if (!AppStateMgr::GetTotpUsernames().empty()) AppStateMgr::SetTotpMode(TOTP_MODE_OFFLINE);
  // The state is stored before respectAppState is called, so that the window finds the failed
  // state when it adapts itself.
  AppStateMgr::SetAppState(APP_STATE_INIT_FAILED);
  AppStateMgr::SetSdkInitialized(false);
  if (mainWidget) mainWidget->respectAppState();
  QString text = QString::fromStdString(error.errorString);
  MBox::ShowMessage(AppTypes::MBICON_ERROR, text, error.longErrorCode);
}

// Runs after initialisation and again after login, each time bringing the proxy set-up in line
// with the response at hand. A port outside 1 to 65535 means no local proxy: the stored details
// are cleared and the system proxy is reverted.
void AppController::ModifyAppStateDetails(QORAChallengeResponse response) {
  const int port = SessionResponse::LocalProxyPort(response);
  ProxyMgr proxy;
  bool systemProxySet = false;
  if (port < 1 || port > 65535) {
    AppStateMgr::SetVuntDetails(false, 0, false);
    proxy.CheckAndRevertSystemProxy(true);
  } else {
    const bool systemWide = SessionResponse::SystemWideProxy(response);
    AppStateMgr::SetVuntDetails(SessionResponse::LocalProxyFlag(response), port, systemWide);
    proxy.SetApplicationProxy(QStringLiteral("127.0.0.1"), port, false);
    if (systemWide) {
      proxy.SetGlobalSystemProxy(QStringLiteral("127.0.0.1:%1").arg(port), QString(), true, false, QString(),
                                 QString(), QString(), false);
      systemProxySet = true;
    }
  }
  AppStateMgr::SetServiceDetails(qoraController ? qoraController->QoraGetAllServices() : nullptr);
  // True only if this very call set the system proxy, so a later response without a system-wide
  // proxy takes the flag back.
  proxy.SetGlobalProxyEnabled(systemProxySet);
}

// ---- login ----------------------------------------------------------------------------------------------

void AppController::OnUserLoggedIn(QORAChallengeResponse response) {
  // One half of the condition in proceedToDashBoard; OnCredsForUpdate supplies the other. The two
  // reports may come in either order, and the later one moves on.
  userLoggedIn = true;
  ModifyAppStateDetails(response);
  HandleOnlineTotpMode();
  AppStateMgr::SetSessionID(QString::fromStdString(response.sessionID).trimmed());
  AppStateMgr::UpdateKeywordsMap();
  if (mainWidget) mainWidget->ShowProgressFrame();
  if (qoraController) AppStateMgr::SetDeviceUuid(qoraController->QoraGetDeviceUuid());

  // The password the password screen accepted during this login is the session's from now on.
  QString updated = AppStateMgr::GetUpdatedPassword();
  if (!updated.isEmpty()) {
    AppStateMgr::SetSessionPassword(updated);
    // Emptied once taken over, so that a later login does not adopt this password again.
    AppStateMgr::SetUpdatedPassword(QString());
  }
  SecretQString::wipe(updated);
  AppStateMgr::ResetPagePasswordFailures();

  // Zeroed first because ApplyUserSettings stores an interval only when it is at least 1;
  // otherwise the previous login's interval would live on.
  AppStateMgr::SetNotfTimeInterval(0);
  ApplyUserSettings(SessionResponse::SettingsText(response));
  RememberUserAndGroup();
  SetGroupDetailsInIni();

  // The mode and update address are cleared before the configuration is parsed, because
  // proceedToDashBoard reads the mode: if it is still CP_MODE_NONE there, the configuration is
  // requested separately.
  AppStateMgr::SetControlPanelInfo(AppTypes::CP_MODE_NONE, QString());
  AppStateMgr::SetUpdateUrl(QString());
  const QString config = SessionResponse::ConfigurationText(response).trimmed();
  if (!config.isEmpty()) ParseConfigData(config);
  // The dashboard's frame is built while the requests that still stand before it are in flight
  // (after this turn of the event loop, so that they go out first).
  if (mainWidget) QTimer::singleShot(0, mainWidget, &AppWidget::PrepareDashboard);
  proceedToDashBoard();
}

void AppController::ApplyUserSettings(const QString& settings) {
  QJsonObject o;
  if (!readSettingsObject(settings, "Invalid user settings config json provided", o)) return;
  const int interval = o.value(AppLiterals::NOTF_TIME_INTERVAL).toInt(0);
  if (interval < 1) {
    TSLOG_WARN("Invalid notf poller interval specified ");
  } else {
    AppStateMgr::SetNotfTimeInterval(interval);
    TSLOG_NOTIFY("Notf poller configured for - %d", interval);
  }
  AppStateMgr::SetPassExpiryMessage(o.value(AppLiterals::PASS_EXP_INFO_MSG).toString().trimmed());
  AppStateMgr::SetPassExpiryEpochTS(o.value(AppLiterals::PASS_EXP_TS).toString().trimmed());
}

void AppController::OnCredsForUpdate(QString /*userId*/, QVector<QString> credentials) {
  if (mainWidget) mainWidget->HideProgressFrame();
  // Counts by kind, repeats included: two password names and one secret question give 2 and 1. An
  // empty list stores two zeros and still completes this half of the login.
  int passwords = 0;
  int secretQuestions = 0;
  for (const QString& name : credentials) {
    const int kind = getChallengeByName(name);
    if (kind == AppTypes::CHLNG_PASSWORD) ++passwords;
    if (kind == AppTypes::CHLNG_SEC_QA) ++secretQuestions;
  }
  AppStateMgr::SetUpdatePasswordChallengeCount(passwords);
  AppStateMgr::SetUpdateUpdateSecQaChallengeCount(secretQuestions);
  credsForUpdateReceived = true;
  proceedToDashBoard();
}

// ---- the dashboard -------------------------------------------------------------------------------------

void AppController::proceedToDashBoard() {
  if (!userLoggedIn || !credsForUpdateReceived) return;
  // Both flags are used up here, so a repeated report of one kind cannot enter the dashboard a
  // second time; it takes a fresh pair.
  ClearDashboardFlags();
  if (AppStateMgr::GetControlPanelMode() == AppTypes::CP_MODE_NONE) {
    // The configuration result goes on to the dashboard (OnConfigReceived).
    emit RequestGetConfig(QStringLiteral("all"));
    return;
  }
  EnterDashboard();
}

void AppController::EnterDashboard() {
  const AppState state = AppStateMgr::GetAppState();
  // Only these two states lead to the logged-in state. In any other, the state and the window are
  // left alone, while the update check below still runs if enabled.
  if (state == APP_STATE_CHALLENGE || state == APP_STATE_LOGGED_OFF) {
    AppStateMgr::SetAppState(APP_STATE_LOGGED_IN);
    if (mainWidget) mainWidget->respectAppState();
  }
  if (IsUpgradeEnabled()) StartUpdateCheck();
}

void AppController::ClearDashboardFlags() {
  userLoggedIn = false;
  credsForUpdateReceived = false;
}
