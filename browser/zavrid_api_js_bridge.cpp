/*
 * Turns calls from web pages into signals for the application and answers some questions from
 * session state held in AppStateMgr. A button click enters at HandleButtonClick, which unpacks the
 * JSON and calls HandleClick; that picks a branch by action number and emits a signal, except that
 * a web address is opened here by OpenUrl. VerifyUserPassword relies on a failure count that also
 * lives in AppStateMgr, so separate bridge objects share it, and it reads that count before
 * comparing anything.
 */
#include "browser/zavrid_api_js_bridge.h"

#include "appcore/app_literals.h"
#include "appcore/app_state_mgr.h"
#include "appcore/secret_text.h"
#include "appcore/ui_seams.h"
#include "appcore/utils.h"
#include "appcore/zv_logging.h"
#include "platform/user_launcher.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

// utils::GetActionEnum numbers.
enum Action {
  // The numbers must stay equal to those GetActionEnum returns. 8 has no name here, so like 0 it
  // ends in HandleClick's default branch.
  kNone = 0,
  kExternalApp = 1,
  kAccessCode = 2,
  kAppViewer = 3,
  kUpdatePassword = 4,
  kUpdateSecQa = 5,
  kManageDevices = 6,
  kOpenUrl = 7,
  kNotificationHistory = 9,
  kAddLoginId = 10,
  kQuickApp = 11,
};

// Credential-update challenge types.
constexpr int kPasswordChallenge = 4;
constexpr int kSecQaChallenge = 1;
constexpr int kEmptyHandlerData = 1001;

QString memberText(const QJsonObject& object, const QString& name) {
  return object.value(name).toString().trimmed();  // another JSON type reads as empty
}

// "path" and "args" of the parameter JSON; both empty when it is not a JSON object.
void readParams(const QString& params, QString& path, QString& args) {
  path.clear();
  args.clear();
  if (params.trimmed().isEmpty()) return;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(params.trimmed().toUtf8(), &error);
  // The caller is not told: HandleClick still emits its signal, with path and args empty.
  if (error.error != QJsonParseError::NoError) return;
  // For valid JSON that is not an object, such as an array, doc.object() is an empty object, so
  // both texts read as empty.
  path = memberText(doc.object(), AppLiterals::CP_BTN_PARAM_PATH);
  args = memberText(doc.object(), AppLiterals::CP_BTN_PARAM_ARGS);
}

void showError(const QString& message, int code) {
  TSLOG_DEBUG("Error %d, Message: %s", code, qUtf8Printable(message));
  uiseam::ShowMessage(AppTypes::MBICON_ERROR, message, code);
}

// Compares all of both texts whatever the first difference, so the time taken tells nothing
// about how much of a guess was right.
bool sameText(const QString& a, const QString& b) {
  const int length = qMax(a.size(), b.size());
  // Unequal lengths must count on their own, because positions past the end read as 0: a text and
  // the same text plus a NUL character would otherwise match.
  ushort difference = a.size() == b.size() ? 0 : 1;
  for (int i = 0; i < length; ++i) {
    const ushort x = i < a.size() ? a.at(i).unicode() : 0;
    const ushort y = i < b.size() ? b.at(i).unicode() : 0;
    // Differences are only ever added: "abc" against "abd" leaves 0x63 ^ 0x64 = 0x07, and no later
    // equal pair can clear it.
    difference |= static_cast<ushort>(x ^ y);
  }
  return difference == 0;
}

}  // namespace

ZAVRID_APIJSBridge::ZAVRID_APIJSBridge(QObject* parent) : QObject(parent) {}

// A 0 after the dispatch does not mean that the action was known: HandleClick returns nothing and
// merely logs an unknown one.
int ZAVRID_APIJSBridge::HandleButtonClick(QString qszButtonHandlerData) {
  const QString data = qszButtonHandlerData.trimmed();
  if (data.isEmpty()) {
    showError(QStringLiteral("Invalid handler data"), kEmptyHandlerData);
    return kEmptyHandlerData;
  }
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(data.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) {
    showError(error.errorString(), error.error);
    return error.error;
  }
  if (!doc.isObject()) {
    showError(QStringLiteral("Invalid Json Document"), 0);
    return 0;
  }
  const QJsonObject object = doc.object();
  // "params" has to be a string that itself contains JSON, which readParams parses a second time;
  // a nested object would read as empty through memberText.
  HandleClick(memberText(object, AppLiterals::CP_BTN_ACTION), memberText(object, AppLiterals::CP_BTN_PARAMS),
              memberText(object, AppLiterals::CP_BTN_EXE));
  return 0;
}

void ZAVRID_APIJSBridge::HandleClick(QString qszAction, QString qszParams, QString qszExecutable) {
  QString path;
  QString args;
  switch (utils::GetActionEnum(qszAction)) {
    case kExternalApp:
      readParams(qszParams, path, args);
      // Only the arguments get macro replacement here; the path and the executable go out as the
      // page gave them.
      if (!args.isEmpty()) args = AppStateMgr::ReplaceMacrosFromString(args);
      emit CP_RequestOpenExternalApp(path, qszExecutable, args);
      break;
    case kAccessCode: emit CP_RequestGenerateAccessCodeFrame(); break;
    case kAppViewer:
      readParams(qszParams, path, args);
      // The reverse of the external-app case: the path is an address and takes the URL form of the
      // replacement, while args passes unchanged.
      if (!path.isEmpty()) path = AppStateMgr::ReplaceMacrosInUrl(path);
      emit CP_RequestHandleBrowser(path, args);
      break;
    case kUpdatePassword: emit CP_RequestShowUpdateCredentialsFrame(kPasswordChallenge); break;
    case kUpdateSecQa: emit CP_RequestShowUpdateCredentialsFrame(kSecQaChallenge); break;
    case kManageDevices: emit CP_RequestShowDeviceMgmtFrame(); break;
    case kOpenUrl: OpenUrl(qszExecutable); break;
    case kNotificationHistory: emit CP_RequestGetNotificationHistory(); break;
    case kAddLoginId: emit CP_RequestRequestLoginIDFrame(1); break;
    // Here the parameter text is not parsed as JSON; it goes out whole as the signal's one
    // argument.
    case kQuickApp: emit CP_RequestQuickApp(qszParams); break;
    default: TSLOG_WARN("No handler associated with this action - %s", qUtf8Printable(qszAction)); break;
  }
}

void ZAVRID_APIJSBridge::OpenUrl(const QString& qszExecutable) {
  // Macros go in first, so that the scheme test below judges the final address. fromUserInput then
  // completes loose input: a bare host name gets http, while an absolute file path becomes a file
  // URL and fails that test.
  const QUrl url = QUrl::fromUserInput(AppStateMgr::ReplaceMacrosInUrl(qszExecutable));
  // Only web addresses: anything else would hand the desktop a file or a program to run.
  const QString scheme = url.scheme().toLower();
  bool opened = false;
  if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
    opened = platform_open_with_desktop(url.toString(QUrl::FullyEncoded).toStdString()).started;
  }
  // The text as the page gave it: the values put in may hold the session's secrets.
  TSLOG_NOTIFY("Open URL status %d for (%s)", opened ? 1 : 0, qUtf8Printable(qszExecutable));
}

QString ZAVRID_APIJSBridge::ReplaceMacrosFromURL(QString qszUrl) {
  return AppStateMgr::ReplaceMacrosInUrl(qszUrl.trimmed());
}

QString ZAVRID_APIJSBridge::GetStringValue(QString qszKey) {
  return AppStateMgr::ReplaceMacrosFromString(qszKey.trimmed());
}

bool ZAVRID_APIJSBridge::VerifyUserPassword(QString qszUserPass) {
  // A page could otherwise try guesses against the session's password without end: after a
  // few wrong answers every answer is refused until the next login.
  if (AppStateMgr::GetPagePasswordFailures() >= kPagePasswordAttempts) {
    SecretQString::wipe(qszUserPass);
    TSLOG_WARN("Password check refused: %d wrong answers in this session", kPagePasswordAttempts);
    return false;
  }
  QString given = qszUserPass.trimmed();
  SecretQString::wipe(qszUserPass);
  QString stored = AppStateMgr::GetSessionPassword();
  // Both emptiness tests are needed, since sameText finds two empty texts equal: a blank guess
  // would pass whenever no password is stored.
  const bool same = !given.isEmpty() && !stored.isEmpty() && sameText(given, stored);
  SecretQString::wipe(given);
  SecretQString::wipe(stored);
  // A blank guess counts as a wrong answer, and a right one leaves the count alone. The && keeps
  // the counter call from running after a match, and == rather than >= ties the warning to the
  // answer that reaches the limit.
  if (!same && AppStateMgr::CountPagePasswordFailure() == kPagePasswordAttempts) {
    TSLOG_WARN("Password check: %d wrong answers, refused until the next login", kPagePasswordAttempts);
  }
  return same;
}

void ZAVRID_APIJSBridge::TransactionAuthorization() { emit CP_CheckForNotifications(); }

void ZAVRID_APIJSBridge::SwitchToControlPanel() { emit CP_ShowDashBoard(); }

// True means that the matching challenge count is not zero; an unknown type gives false.
bool ZAVRID_APIJSBridge::HideUpdateCredButton(QString CredentialType) {
  if (CredentialType.compare(QLatin1String("password"), Qt::CaseInsensitive) == 0) {
    return AppStateMgr::GetUpdatePasswordChallengeCount() != 0;
  }
  if (CredentialType.compare(QLatin1String("secqa"), Qt::CaseInsensitive) == 0) {
    return AppStateMgr::GetUpdateSecQaChallengeCount() != 0;
  }
  return false;
}

QString ZAVRID_APIJSBridge::captureUsersBiometrics(QString aUserId, QString /*nBioModality*/,
                                                   QStringList /*nBioIndex*/, QString /*aImgReq*/) {
  // The user id goes in as a JSON string, so no quote or backslash in it can break the answer.
  const QByteArray quoted = QJsonDocument(QJsonArray{aUserId.trimmed()}).toJson(QJsonDocument::Compact);
  // Strips the leading [" and the trailing "] from the compact array: ["bob"] is 7 bytes, so 3 are
  // taken from offset 2, leaving bob. Escapes inside stay, as the text goes between quotes again
  // below.
  const QString userId = QString::fromUtf8(quoted.mid(2, quoted.size() - 4));
  return QStringLiteral("{ \"UserID\" : \"") + userId +
         QStringLiteral("\", \"ReturnCode\" : \"82\", \"ReturnMsg\" : \"Biometric authentication not supported\"}");
}
