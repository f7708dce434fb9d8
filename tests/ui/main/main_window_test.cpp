// The main window: its form, the sub-header, the view of every application state, the
// side-panel screens, close, Enter and the completer-hiding events, and the challenge dispatch
// driven by one table of records (screen, host mode, state-store switches, connections, the
// automatic answer and the report step), with the ownership of the records it is given.
#include "appcore/app_state_mgr.h"
#include "platform/login_name.h"
#include "appcore/zvui_strings.h"
#include "app/support/recording_seams.h"
#include "browser/download_manager.h"
#include "form_conformance.h"
#include "ui/challenges/app_widget.h"
#include "ui/challenges/check_user_frame.h"
#include "ui/challenges/chlng_handler_frame.h"
#include "ui/challenges/password_frame.h"
#include "ui/challenges/progress_frame.h"
#include "ui/challenges/toast_message.h"
#include "ui/challenges/widget_manager.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <functional>
#include <optional>
#include <utility>

using form::Fixed;
using form::FixedHeight;
using form::Is;
using form::Limits;

namespace {

using Info = std::vector<QORAChallengeInfo_s>;
using Criteria = QMap<int, QMap<QString, QString>>;

// Looks the widget up through the whole tree below root and ends the run with qFatal if the name
// or the type does not match. Callers therefore use the result without a null check, and a renamed
// form widget stops the whole test program instead of failing one row.
template <class T>
T* child(QWidget* root, const char* name) {
  T* found = root->findChild<T*>(QLatin1String(name));
  if (!found) qFatal("no child %s", name);
  return found;
}

// Reads the host from the window's frame cache, whether or not it is the content on show. The cast
// gives null when the cache has nothing of that type under the id, so a caller that uses the
// result directly relies on a challenge having been dispatched or a host view opened first.
ChlngHandlerFrame* hostOf(AppWidget& w) {
  return qobject_cast<ChlngHandlerFrame*>(w.frameCache()->getWidget(WidgetManager::CHALLENGE_HOST_FRAME));
}

// Answers which challenge screen the user has in front of him, by object name. The result is empty
// both when another frame is the content and when the host is the content without a screen, so an
// empty expectation covers either case.
QString hostedName(AppWidget& w) {
  // The host keeps its last screen while the dashboard or a side-panel frame is shown. Without
  // this comparison that leftover screen would be reported as the current one.
  if (w.currentContentWidget() != hostOf(w)) return QString();
  QWidget* screen = hostOf(w)->currentChallengeFrame();
  return screen ? screen->objectName() : QString();
}

// The part of a recorded message box that a table row compares: icon, code and text. Whether the
// box waited for a permit is recorded too, but dispatch() does not look at it.
struct Box {
  AppTypes::MBIcon icon;
  int code;
  QString text;
};

// One record handed to the dispatch and what must follow from it.
struct DispatchCase {
  // record and surroundings
  int kind = 0;
  // With opMode 0, status 100 and no error, the defaults describe a plain successful challenge for
  // which no box is expected. A row therefore sets only what it changes.
  int opMode = 0;
  AppState state = APP_STATE_CHALLENGE;
  Info info;
  int status = 100;
  std::string statusMessage = "Success";
  int errorId = 0;
  int longCode = 0;
  std::string errorText;
  std::string challengeText;
  QString userId;
  bool autoSubmitLoginId = false;
  bool userOnAutoMode = false;
  bool startForgotLid = false;
  // Differs on purpose from the counts inside the custom challenge texts (3 and 0), so a row can
  // tell whether the record kept this number or took the one from the text.
  int sdkAttempts = 5;

  // expectations (unset: not checked)
  QString frame;  // object name of the hosted screen; empty: nothing hosted
  std::optional<bool> submitShown;
  // Has three states: unset checks nothing, a null string demands a hidden sub-header, and a text
  // demands a visible sub-header with that title.
  std::optional<QString> subTitle;  // null string: the sub-header is hidden
  std::optional<bool> resendLink;
  std::optional<bool> forgotPswd;
  std::optional<bool> forgotLid;
  // Maps the position in the list to a map with one entry, search key to label. Setting it to an
  // empty Criteria demands an empty list, which is not the same as leaving it unset.
  std::optional<Criteria> criteria;
  // Checked by raising ForgotPassword on the hosted screen: true expects the window to pass it on
  // once, false expects silence. A row that sets it must also host a screen.
  std::optional<bool> forgotPasswordWired;
  std::optional<bool> cancelRelayed;
  // dispatch() looks at whether this is set, not at its value. Set it only in rows that host
  // CheckUserFrame, because the check casts the screen to that type and uses it directly.
  std::optional<bool> totpRelayed;
  std::optional<bool> stepUp;
  std::optional<int> currentKind;
  // Compared by reading the record after the dispatch, so it belongs only in rows where the window
  // still holds the record. In a row that submits its answer the record has been deleted by then.
  std::optional<int> attempts;  // of the hosted record
  // Checked for each row, unlike most of the optional expectations: leaving it unset demands that
  // the window submits nothing.
  std::optional<QString> submitted;  // answer; absent: not submitted
  std::optional<int> submittedKind;
  std::optional<bool> busyAfter;
  // Compared in number and order for each row. An empty list means that no box may appear, so a
  // row that triggers a box must list it.
  std::vector<Box> boxes;
  // Header and text of the expected toast. Unset demands that no toast is shown.
  std::optional<std::pair<QString, QString>> toast;
  bool switchUser = false;
  // The id the window must send with AddLoginId, exactly once. Unset demands that the signal stays
  // silent.
  std::optional<QString> addLoginId;
};

QORAChallengeInfo_s pair(const char* key, const char* value) {
  return {key, value};
}

// Builds the rows in a fixed order. dispatch_data() registers a row by its index and dispatch()
// builds the table again and picks the same index, so the content must not depend on anything that
// changes between the two calls. Names are kept as plain pointers and must outlive the returned
// vector, as literals do.
std::vector<std::pair<const char*, DispatchCase>> dispatchTable() {
  std::vector<std::pair<const char*, DispatchCase>> rows;
  auto add = [&rows](const char* name, DispatchCase c) { rows.emplace_back(name, std::move(c)); };
  const QString passSub = QStringLiteral("Passcode");
  // The criteria expected when the link is enabled but no recognised criteria pair came with it: a
  // single entry at position 0, key EMAILID with the label Email-ID.
  const Criteria byEmail{{0, {{"EMAILID", "Email-ID"}}}};
  {
    DispatchCase c;
    // Both the key and the value are written in the letter case the next row does not use, and
    // both rows must enable the link. Case therefore must not matter for this pair.
    c.info = {pair("enable_forgot_lid", "TRUE")};
    c.frame = "CheckUserFrame";
    c.submitShown = true;
    c.subTitle = QStringLiteral("LOGIN");
    c.forgotLid = true;
    c.criteria = byEmail;
    c.cancelRelayed = true;
    c.totpRelayed = true;
    c.currentKind = 0;
    c.busyAfter = false;
    add("user id, forgot link in lower case, default criteria", c);
  }
  {
    DispatchCase c;
    c.info = {pair("ENABLE_FORGOT_LID", "true"),
              pair("LID_SEARCH_CRITERIA", "MOBILE:Mobile Number;;EMAILID; CIF : Customer Id")};
    c.frame = "CheckUserFrame";
    c.forgotLid = true;
    // The text splits at the semicolons into four parts. The empty part between the two semicolons
    // is dropped without using up a position, EMAILID has no colon and serves as its own label,
    // and the blanks around CIF and Customer Id are trimmed. That leaves positions 0, 1 and 2.
    c.criteria = Criteria{{0, {{"MOBILE", "Mobile Number"}}}, {1, {{"EMAILID", "EMAILID"}}}, {2, {{"CIF", "Customer Id"}}}};
    add("user id, three search criteria", c);
  }
  {
    DispatchCase c;
    c.info = {pair("ENABLE_FORGOT_LID", "true"), pair("lid_search_criteria", "MOBILE:Mobile Number")};
    c.frame = "CheckUserFrame";
    c.forgotLid = true;
    // Unlike the key that enables the link, the criteria key must match in letter case. The pair
    // is passed over here and the list falls back to the default instead of showing Mobile Number.
    c.criteria = byEmail;
    add("user id, criteria key in lower case is not recognised", c);
  }
  {
    DispatchCase c;
    // Starts the store with the link visible. A dispatch that wrote the false value would turn it
    // off, so the expected true shows that nothing was stored. The criteria stay at the empty list
    // dispatch() put there, for the same reason.
    c.startForgotLid = true;
    c.info = {pair("ENABLE_FORGOT_LID", "false"), pair("LID_SEARCH_CRITERIA", "MOBILE:Mobile")};
    c.frame = "CheckUserFrame";
    c.forgotLid = true;
    c.criteria = Criteria();
    add("user id, forgot link false leaves the store alone", c);
  }
  {
    DispatchCase c;
    c.kind = 26;
    c.frame = "CheckUserFrame";
    c.submitShown = true;
    c.totpRelayed = true;
    c.currentKind = 26;
    add("time-based-code user choice", c);
  }
  {
    DispatchCase c;
    c.kind = 4;
    // The later true does not bring the link back: one false among the pairs is enough. The store
    // starts with the link visible, so the expected false must come from this record.
    c.info = {pair("ENABLE_FORGOT_PASSWORD", "False"), pair("ENABLE_FORGOT_PASSWORD", "true")};
    c.frame = "PasswordFrame";
    c.subTitle = passSub;
    c.forgotPswd = false;
    // The connection does not depend on the link being visible. The link is hidden in this row,
    // yet a ForgotPassword from the screen still reaches the window's signal.
    c.forgotPasswordWired = true;
    c.cancelRelayed = true;
    add("password verify, one false pair hides the forgot link", c);
  }
  {
    DispatchCase c;
    c.kind = 25;
    c.info = {pair("ENABLE_FORGOT_PASSWORD", "true")};
    c.frame = "PasswordFrame";
    // The record asks for the link with true and the store starts with it visible, yet it must end
    // hidden. For kind 25 the kind decides, not the pair.
    c.forgotPswd = false;
    c.forgotPasswordWired = false;
    add("time-based code as password never shows the forgot link", c);
  }
  {
    DispatchCase c;
    c.kind = 4;
    c.opMode = 1;
    // The next row sends the same record and differs only in this state. In the dashboard the
    // screen's ForgotPassword is passed on, outside it is not.
    c.state = APP_STATE_DASHBOARD;
    c.frame = "PasswordFrame";
    c.forgotPasswordWired = true;
    add("password set in the dashboard: host mode 4", c);
  }
  {
    DispatchCase c;
    c.kind = 4;
    c.opMode = 1;
    c.frame = "PasswordFrame";
    c.forgotPasswordWired = false;
    add("password set outside the dashboard: host mode 5", c);
  }
  {
    DispatchCase c;
    c.kind = 4;
    c.opMode = 3;
    c.frame = "PasswordFrame";
    c.forgotPswd = false;
    c.stepUp = true;
    // Here the host's cancel must not become RequestChallengeCancel. The user is already logged in
    // and only refuses one notification.
    c.cancelRelayed = false;
    add("notification step-up: cancel does not end the login", c);
  }
  {
    DispatchCase c;
    c.kind = 4;
    c.opMode = 4;
    c.status = 118;
    // An empty status message makes the window fall back to its own wording in the toast. As boxes
    // stays empty, the row also demands that the expiry is not reported a second time in a message
    // box.
    c.statusMessage = "";
    c.frame = "PasswordFrame";
    c.toast = std::make_pair(QStringLiteral("Passcode Expired!"),
                             QStringLiteral("Your passcode has expired and must be changed"));
    add("expired password outside the dashboard: toast only", c);
  }
  {
    DispatchCase c;
    c.kind = 4;
    c.opMode = 4;
    c.status = 118;
    // The record holds a std::string with the UTF-8 bytes of this literal. A conversion byte by
    // byte as Latin-1 would turn the one letter ü into two characters and the comparison with the
    // toast text would fail.
    c.statusMessage = "Ablaufdatum überschritten";
    c.frame = "PasswordFrame";
    c.toast = std::make_pair(QStringLiteral("Passcode Expired!"), QStringLiteral("Ablaufdatum überschritten"));
    add("expired password message is read as UTF-8", c);
  }
  {
    DispatchCase c;
    c.kind = 4;
    c.opMode = 4;
    c.state = APP_STATE_DASHBOARD;
    c.status = 118;
    c.statusMessage = "";
    c.frame = "PasswordFrame";
    // In the dashboard the same status 118 is reported by a box that carries the code, with a
    // general text in place of the empty message. Since toast is unset, no toast may appear beside
    // it.
    c.boxes = {{AppTypes::MBICON_ERROR, 118, QStringLiteral("Request failed")}};
    add("expired password in the dashboard: message box", c);
  }
  {
    DispatchCase c;
    c.kind = 15;
    c.submitted = QStringLiteral("true");
    // The record goes out with kind 16 although it came in as 15, while the window's own current
    // kind stays 15. Anything that looks at the submitted record has to expect the changed kind.
    c.submittedKind = 16;
    c.busyAfter = false;
    c.currentKind = 15;
    c.subTitle = QStringLiteral("VERIFY AUTH");
    c.frame = "VerifyAuthFrame";
    c.submitShown = false;
    add("verification without VA_MANUAL answers by itself", c);
  }
  {
    DispatchCase c;
    c.kind = 15;
    // With this pair the screen shows its submit button and, because submitted is unset, the
    // window must not answer by itself.
    c.info = {pair("VA_MANUAL", "TRUE")};
    c.currentKind = 15;
    c.frame = "VerifyAuthFrame";
    c.submitShown = true;
    add("verification with VA_MANUAL waits for the user", c);
  }
  {
    DispatchCase c;
    c.kind = 18;
    c.challengeText = R"({"chlng_name":"nationalid","attempts_left":3})";
    // The text's attempts_left of 3 replaces the 5 set by the record's default.
    c.attempts = 3;
    // The record arrives as kind 18 and is known to the window as 24 once the name in its text is
    // recognised. The name is matched without regard to case: this row writes nationalid, a later
    // one NationalID.
    c.currentKind = 24;
    c.subTitle = QStringLiteral("NATIONAL-ID");
    c.frame = "NationalId";
    add("custom challenge national id", c);
  }
  {
    DispatchCase c;
    c.kind = 18;
    c.challengeText = R"({"chlng_name":"Selfie"})";
    c.boxes = {{AppTypes::MBICON_ERROR, 0,
                QStringLiteral("Invalid custom challenge, Please try again if issue persists kindly contact admin.")}};
    c.switchUser = true;
    // The refused challenge leaves nothing hosted and resets the current kind, so the window does
    // not go on treating it as the running challenge after the user switch was requested.
    c.currentKind = AppTypes::CHLNG_NONE;
    add("custom challenge of another name ends with a user switch", c);
  }
  {
    DispatchCase c;
    c.kind = 19;
    c.userId = QStringLiteral("jdoe");
    c.autoSubmitLoginId = true;
    // The id is sent through AddLoginId rather than as a submitted answer, so submitted stays
    // unset. No screen is hosted either, which the empty frame checks.
    c.addLoginId = QStringLiteral("jdoe");
    add("login id submitted automatically", c);
  }
  {
    DispatchCase c;
    c.kind = 19;
    // The automatic answer is switched on but neither the record nor the freshly reset session
    // supplies a user id. The window must show the screen instead of sending an empty id.
    c.autoSubmitLoginId = true;
    c.frame = "LoginIDFrame";
    c.currentKind = 19;
    c.subTitle = QStringLiteral("SET ALTERNATE USERNAME");
    add("login id without a stored id asks the user", c);
  }
  {
    DispatchCase c;
    c.errorId = 411;
    c.longCode = 55;
    c.errorText = "Credential updated";
    c.frame = "CheckUserFrame";
    // Error 411 is shown with the information icon and code 0. The record's long code 55 must not
    // reach the user, unlike in the next row.
    c.boxes = {{AppTypes::MBICON_INFO, 0, QStringLiteral("Credential updated")}};
    add("error 411 is information without a code", c);
  }
  {
    DispatchCase c;
    c.errorId = 7;
    c.longCode = 55;
    c.errorText = "Wrong user";
    c.frame = "CheckUserFrame";
    // The box carries the long code 55, not the error id 7.
    c.boxes = {{AppTypes::MBICON_ERROR, 55, QStringLiteral("Wrong user")}};
    add("other errors show their long code", c);
  }
  {
    DispatchCase c;
    c.status = 502;
    c.statusMessage = "  <b>gateway</b> down ";
    c.frame = "CheckUserFrame";
    // The outer blanks are trimmed, the angle brackets are escaped and the result is wrapped in a
    // span. The message box then shows the tags as typed characters instead of reading the
    // server's text as markup.
    c.boxes = {{AppTypes::MBICON_ERROR, 502, QStringLiteral("<span>&lt;b&gt;gateway&lt;/b&gt; down</span>")}};
    add("status text is shown as plain text", c);
  }
  {
    DispatchCase c;
    c.kind = 1;
    c.opMode = 2;
    c.state = APP_STATE_DASHBOARD;
    c.status = 500;
    c.statusMessage = "Failed";
    // Only the update screen's own notice (the record carries no questions); not the status.
    c.boxes = {{AppTypes::MBICON_ERROR, 0,
                QStringLiteral("No secret questions were received. Kindly cancel and try again.")}};
    add("secret question update reports on its own", c);
  }
  {
    DispatchCase c;
    c.kind = 3;
    c.info = {pair("enable_resend_access_code", "true"), pair("ENABLE_RESEND_ACT_CODE", "false")};
    // The first resend pair wins even though the second uses a different key: true from the
    // access-code key stands and the later false is ignored. For this kind both keys count, in any
    // letter case shown here.
    c.resendLink = true;
    c.subTitle = QStringLiteral("DEVICE ACTIVATION");
    c.frame = "ActCodeFrame";
    add("activation code: first resend pair decides", c);
  }
  {
    DispatchCase c;
    c.kind = 11;
    c.info = {pair("ENABLE_RESEND_ACT_CODE", "true")};
    // The activation-code key does not count for an e-mail code, so its true is ignored and the
    // link stays at the false that dispatch() stored beforehand.
    c.resendLink = false;
    c.subTitle = QStringLiteral("Email OTP");
    c.frame = "AccessCodeFrame";
    add("e-mail code reads only its own resend key", c);
  }
  {
    DispatchCase c;
    c.kind = 1;
    c.frame = "SecQnAFrame";
    c.subTitle = QStringLiteral("SECRET QUESTION AND ANSWER");
    c.submitShown = true;
    c.cancelRelayed = true;
    c.currentKind = 1;
    add("secret question at login", c);
  }
  {
    DispatchCase c;
    c.kind = 10;
    c.info = {pair("Enable_Resend_Access_Code", "TRUE")};
    c.resendLink = true;
    c.subTitle = QStringLiteral("Access Code");
    c.frame = "AccessCodeFrame";
    add("one-time code with its resend key in another letter case", c);
  }
  {
    DispatchCase c;
    c.kind = 12;
    c.info = {pair("ENABLE_RESEND_ACCESS_CODE", "false"), pair("ENABLE_RESEND_ACCESS_CODE", "true")};
    // The store starts at false as well, so the point of this row is the second pair: if the last
    // one won, its true would make the link visible.
    c.resendLink = false;
    c.subTitle = QStringLiteral("SMS OTP");
    c.frame = "AccessCodeFrame";
    add("SMS code: the first resend pair decides", c);
  }
  {
    DispatchCase c;
    c.kind = 13;
    c.frame = "DeviceAliasFrame";
    c.submitShown = true;
    c.currentKind = 13;
    c.cancelRelayed = true;
    add("device name", c);
  }
  {
    DispatchCase c;
    c.kind = 22;
    c.frame = "BiometricAuthenticationFrame";
    c.subTitle = QStringLiteral("FINGERPRINT AUTHENTICATION");
    c.submitShown = false;
    c.currentKind = 22;
    add("fingerprint: the screen has no submit of the host", c);
  }
  {
    DispatchCase c;
    c.kind = 18;
    c.challengeText = R"({"chlng_name":"NationalID","attempts_left":0})";
    // A count of 0 in the text is treated as not given, so the record keeps the 5 it came with.
    c.attempts = 5;
    c.frame = "NationalId";
    c.currentKind = 24;
    add("national id without attempts keeps the SDK's count", c);
  }
  {
    DispatchCase c;
    c.kind = 2;
    // A null string, not an unset one: the sub-header must be hidden. The kind is still remembered
    // as current although there is no screen to host.
    c.subTitle = QString();
    c.currentKind = 2;
    add("a kind without a screen only reports", c);
  }
  {
    DispatchCase c;
    c.userOnAutoMode = true;
    c.frame = "CheckUserFrame";
    // The name comes from the FixedLogin object that dispatch() installs, not from the machine's
    // real user, so the row gives the same result on any computer.
    c.submitted = QStringLiteral("mara");
    c.submittedKind = 0;
    // The overlay stays up after this automatic answer, as the window waits for the SDK's
    // reaction. The automatic verification answer of kind 15 leaves no overlay.
    c.busyAfter = true;
    add("user on automatic mode answers with the system user", c);
  }
  return rows;
}

}  // namespace

// Each slot builds its own AppWidget, drives it through its public methods and slots, and watches
// its signals with spies that stand in for the SDK controller. The application state lives in the
// static AppStateMgr and outlasts the window, so a test must set the state it needs before it
// builds or refreshes the window.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    uitest::InitApplication();
    AppStateMgr::SetAutoInit(false);
  }
  // Qt Test calls this before each test function and again before each data row, so what one row
  // leaves in the shared store does not reach the next.
  void init() {
    uitest::ResetStore();
    // Points the settings at a file in the test's own temporary directory, so no run reads or
    // writes the user's real configuration. The file itself is not removed between tests.
    AppStateMgr::SetIniFile(ini_.filePath(QStringLiteral("app.ini")));
  }

  // Compares the built window with a table of object names, types, size limits and texts, then
  // checks what a form table cannot express: window flags, accessible names, the widgets hidden at
  // the start and the Tab order.
  void form() {
    AppWidget w;
    ToastMessage::DestroyInstance();  // the toast's own form would share names with the window's
    form::CheckForm(&w, {
                            {"AppWidget", Is<AppWidget>("AppWidget"), Fixed(700, 500), "AppWidget"},
                            {"verticalLayout", Is<QVBoxLayout>("QVBoxLayout")},
                            {"fraHeader", Is<QFrame>("QFrame"), Limits({700, 45}, {16777215, 45})},
                            {"horizontalLayout_2", Is<QHBoxLayout>("QHBoxLayout")},
                            {"lblAppImage", Is<QLabel>("QLabel"), Fixed(32, 32), ""},
                            {"lblWelcome", Is<QLabel>("QLabel")},
                            {"btnTotp", Is<QPushButton>("QPushButton"), Fixed(24, 24), ""},
                            {"btnNotification", Is<QPushButton>("QPushButton"), Fixed(28, 28), ""},
                            {"lVerticalLine", Is<QFrame>("QFrame")},
                            {"btnLogout", Is<QPushButton>("QPushButton"), Fixed(80, 30), ""},
                            {"fraContentHolder", Is<QFrame>("QFrame")},
                            {"horizontalLayout", Is<QHBoxLayout>("QHBoxLayout")},
                            {"fraSidePanel", Is<QFrame>("QFrame"), Limits({65, 0}, {65, 16777215})},
                            {"verticalLayout_3", Is<QVBoxLayout>("QVBoxLayout")},
                            {"fraBtnPanel", Is<QFrame>("QFrame")},
                            {"verticalLayout_4", Is<QVBoxLayout>("QVBoxLayout")},
                            {"btnHome", Is<QToolButton>("QToolButton"), Limits({60, 60}, {60, 16777215}), "Home"},
                            {"btnProxySettings", Is<QToolButton>("QToolButton"), {}, "Proxy\nSettings"},
                            {"btnConnectionProfileSettings", Is<QToolButton>("QToolButton"), {}, "Connection\nProfile"},
                            {"btnServices", Is<QToolButton>("QToolButton"), {}, "Services"},
                            {"btnSettings", Is<QToolButton>("QToolButton"), {}, "Settings"},
                            {"btnAboutUs", Is<QPushButton>("QPushButton"), Fixed(65, 25), ""},
                            {"fraMainFrame", Is<QFrame>("QFrame")},
                            {"verticalLayout_2", Is<QVBoxLayout>("QVBoxLayout")},
                            {"fraSubHeader", Is<QFrame>("QFrame"), FixedHeight(40)},
                            {"horizontalLayout_3", Is<QHBoxLayout>("QHBoxLayout")},
                            {"lblHeaderIcon", Is<QLabel>("QLabel"), Fixed(30, 30)},
                            {"lblHeaderTitle", Is<QLabel>("QLabel")},
                            {"label", Is<QLabel>("QLabel"), {}, ""},
                            {"fraHolder", Is<QFrame>("QFrame")},
                            {"verticalLayout_5", Is<QVBoxLayout>("QVBoxLayout")},
                            {"fraContent", Is<QFrame>("QFrame")},
                            {"verticalLayout_6", Is<QVBoxLayout>("QVBoxLayout")},
                        });
    const Qt::WindowFlags flags = w.windowFlags();
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    // Icon-only buttons are announced by their tool tips.
    for (const char* name : {"btnTotp", "btnNotification", "btnLogout", "btnAboutUs"}) {
      auto* button = child<QPushButton>(&w, name);
      QVERIFY2(!button->toolTip().isEmpty() && button->accessibleName() == button->toolTip(), name);
    }
    QVERIFY(child<QPushButton>(&w, "btnNotification")->isHidden());
    QVERIFY(child<QFrame>(&w, "fraSubHeader")->isHidden());
    QCOMPARE(child<QLabel>(&w, "lblWelcome")->text(),
             QStringLiteral("<b>Holvik Bank</b>").arg(QStringLiteral("Trevana")));
    child<QPushButton>(&w, "btnTotp")->hide();  // shown only with time-based codes, and outside the chain
    form::CheckTabOrder(&w, {"btnNotification", "btnLogout", "btnHome", "btnProxySettings",
                             "btnConnectionProfileSettings", "btnServices", "btnSettings", "btnAboutUs"});
    w.hide();
  }

  // The kind is looked at first: some kinds bring their own title, some leave the title alone, and
  // others use the icon and title passed in. EARLIER in shownTitle means the call must not touch
  // the title that subHeader() set before it.
  void subHeader_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("show");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QString>("shownTitle");
    QTest::addColumn<bool>("hasIcon");
    const QString icon = zvui::DASHBOARD_HEADER_ICON.text();
    QTest::newRow("fixed title of a kind") << 0 << "" << "" << true << true << "LOGIN" << true;
    // The icon and the title X passed in are both ignored for this kind. The title label keeps its
    // earlier text, while the earlier icon is cleared.
    QTest::newRow("device binding keeps the earlier title") << 9 << icon << "X" << true << true << "EARLIER" << false;
    QTest::newRow("device name keeps the earlier title") << 13 << icon << "X" << true << true << "EARLIER" << false;
    QTest::newRow("national id has no icon") << 24 << "" << "" << true << true << "NATIONAL-ID" << false;
    QTest::newRow("recover user name") << 20 << "" << "" << true << true << "RECOVER USERNAME" << true;
    // The title is trimmed before use, so the blanks around DASHBOARD disappear. In the same way
    // the two blanks of the empty-title row below count as no title and hide the sub-header.
    QTest::newRow("given icon and title") << 27 << icon << " DASHBOARD " << true << true << "DASHBOARD" << true;
    QTest::newRow("empty icon hides") << 27 << "" << "DASHBOARD" << true << false << "EARLIER" << false;
    QTest::newRow("empty title hides") << 27 << icon << "  " << true << false << "EARLIER" << false;
    QTest::newRow("show false hides whatever the kind") << 0 << icon << "T" << false << false << "EARLIER" << false;
  }
  void subHeader() {
    QFETCH(int, kind);
    QFETCH(QString, icon);
    QFETCH(QString, title);
    QFETCH(bool, show);
    QFETCH(bool, visible);
    QFETCH(QString, shownTitle);
    QFETCH(bool, hasIcon);
    AppWidget w;
    w.show();
    // Fills the sub-header with a known title and icon first. Only then can the checks tell a call
    // that left a label alone from one that cleared or replaced it.
    w.HideShowSubHeader(AppTypes::CHLNG_NONE, zvui::DASHBOARD_HEADER_ICON.text(), QStringLiteral("EARLIER"), true);
    w.HideShowSubHeader(AppTypes::Challenge(kind), icon, title, show);
    QCOMPARE(child<QFrame>(&w, "fraSubHeader")->isVisible(), visible);
    QCOMPARE(child<QLabel>(&w, "lblHeaderTitle")->text(), shownTitle);
    QCOMPARE(!child<QLabel>(&w, "lblHeaderIcon")->pixmap(Qt::ReturnByValue).isNull(), hasIcon);
  }

  // Each row starts from the challenge layout and names the one state to switch to. The column
  // visibleButtons is complete for the checked buttons: one that is not listed must be hidden.
  // KEEP marks states whose sub-header is not checked.
  void viewSwitch_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("frame");  // object name; empty: none
    QTest::addColumn<QString>("visibleButtons");
    QTest::addColumn<QString>("subTitle");  // null: hidden
    QTest::addColumn<int>("stateAfter");
    const QString start = "btnHome btnProxySettings btnConnectionProfileSettings";
    QTest::newRow("0 start") << 0 << "LoginFrame" << start << QString() << 0;
    QTest::newRow("1 challenge") << 1 << "ChlngHandlerFrame" << "btnHome" << "LOGIN" << 1;
    QTest::newRow("2 initialisation failed") << 2 << "LoginFrame" << start << QString() << 2;
    // This state is passed through: with no control panel data there is no frame to show, and the
    // stored state still moves on from 3 to 4.
    QTest::newRow("3 logged in, empty dashboard")
        << 3 << "" << "btnHome btnLogout btnNotification lVerticalLine" << "DASHBOARD" << 4;
    // Reached straight from the challenge layout, this state does not bring up the logout button
    // or the vertical line. State 3 does, which is why the two rows list different buttons.
    QTest::newRow("4 dashboard") << 4 << "ControlPanelFrame" << "btnNotification btnHome" << "DASHBOARD" << 4;
    QTest::newRow("5 services") << 5 << "ServicesFrame" << "btnHome" << "HTTP/HTTPS PROXY DETAILS" << 5;
    QTest::newRow("6 challenge cancelled") << 6 << "" << start << "KEEP" << 6;
    QTest::newRow("7 logged off") << 7 << "" << "btnHome" << "KEEP" << 7;
    QTest::newRow("8 proxy settings") << 8 << "ProxySettingsFrame" << "btnHome" << "CONFIGURE PROXY TO ACCESS THE INTERNET" << 8;
    QTest::newRow("9 connection profiles") << 9 << "ConnectionProfilesFrame" << "btnHome" << "CONNECTION PROFILE SETTINGS" << 9;
    QTest::newRow("10 general settings") << 10 << "SettingsFrame" << "btnHome" << "GENERAL SETTINGS" << 10;
    QTest::newRow("11 registration page") << 11 << "InAppWebView" << "btnHome" << "KEEP" << 11;
  }
  void viewSwitch() {
    QFETCH(int, state);
    QFETCH(QString, frame);
    QFETCH(QString, visibleButtons);
    QFETCH(QString, subTitle);
    QFETCH(int, stateAfter);
    AppWidget w;
    QSignalSpy notifications(&w, &AppWidget::GetNotifications);
    // Start in the challenge layout after a user-id challenge.
    AppStateMgr::SetAppState(APP_STATE_CHALLENGE);
    auto* r = new QORAAuthResponse;
    r->challengeType = AppTypes::CHLNG_CHECK_USER;
    w.handleChallenge(r);
    // The test does not call show() itself. The isVisible() checks further down need a visible
    // window, so they depend on these calls bringing it up.
    w.respectAppState();
    AppStateMgr::SetAppState(AppState(state));
    w.respectAppState();
    QCOMPARE(int(AppStateMgr::GetAppState()), stateAfter);
    QWidget* current = w.currentContentWidget();
    if (frame.isEmpty()) {
      // No frame for these states: an error line and an empty content area.
      QVERIFY(!current || !current->isVisible());
    } else {
      QVERIFY(current);
      QCOMPARE(current->objectName(), frame);
      QVERIFY(current->isVisible() && current->isEnabled());
    }
    const QStringList visible = visibleButtons.split(' ', Qt::SkipEmptyParts);
    // The side-panel screens (5, 8 to 11) leave the header and panel as they were.
    const bool layoutState = state <= 4 || state == 6 || state == 7;
    for (const char* name : {"btnHome", "btnLogout", "btnNotification", "lVerticalLine", "btnProxySettings",
                             "btnConnectionProfileSettings"}) {
      // Leaves the loop at once for the side-panel states, whose visibleButtons entry is therefore
      // not compared.
      if (!layoutState) break;
      QVERIFY2(child<QWidget>(&w, name)->isVisible() == visible.contains(QLatin1String(name)), name);
    }
    QFrame* sub = child<QFrame>(&w, "fraSubHeader");
    if (subTitle.isNull()) {
      QVERIFY(!sub->isVisible());
    } else if (subTitle != QLatin1String("KEEP")) {
      QVERIFY(sub->isVisible());
      QCOMPARE(child<QLabel>(&w, "lblHeaderTitle")->text(), subTitle);
    }
    // The pending notifications are fetched once on the way in from the login. Switching to the
    // dashboard state alone must not ask for them again.
    QCOMPARE(notifications.count(), state == 3 ? 1 : 0);
    QVERIFY(child<QPushButton>(&w, "btnTotp")->isHidden());
  }

  // Covers what the step from login to dashboard adds to the header. The welcome line takes the
  // display name with its outer blanks trimmed, the home button is renamed, and the stored
  // passcode expiry text is shown in one box.
  void loggedInWelcomeAndExpiryNotice() {
    RecordingMessageBox boxes;
    AppStateMgr::SetSessionUserName(QStringLiteral("jdoe#bra"));
    AppStateMgr::SetDisplayUserName(QStringLiteral(" JDOE#BRA "));
    AppStateMgr::SetPassExpiryMessage(QStringLiteral("Your passcode expires soon"));
    AppStateMgr::SetPassExpiryEpochTS(QStringLiteral("1700000000000"));
    AppStateMgr::SetAppState(APP_STATE_LOGGED_IN);
    AppWidget w;
    w.respectAppState();
    QCOMPARE(child<QLabel>(&w, "lblWelcome")->text(), QStringLiteral("Welcome %1").arg("JDOE#BRA"));
    QCOMPARE(child<QToolButton>(&w, "btnHome")->text(), QStringLiteral("Dashboard"));
    QCOMPARE(boxes.boxes().size(), size_t(1));
    QCOMPARE(boxes.boxes()[0].text, QStringLiteral("Your passcode expires soon"));

    // Logging off puts the start-screen header back.
    AppStateMgr::SetAppState(APP_STATE_LOGGED_OFF);
    w.respectAppState();
    QCOMPARE(child<QToolButton>(&w, "btnHome")->text(), QStringLiteral("Home"));
    QCOMPARE(child<QLabel>(&w, "lblWelcome")->text(),
             QStringLiteral("<b>Holvik Bank</b>").arg(QStringLiteral("Trevana")));
    QVERIFY(!w.currentContentWidget());
  }

  // The dashboard after login: a configured panel is drawn from its data, a pending password
  // update alone gives a panel of its own button; the side panel's services screen and Home
  // come back to the same drawn panel.
  void loggedInDashboardPanel_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("data");
    QTest::addColumn<int>("passwordUpdates");
    QTest::addColumn<QStringList>("buttons");
    QTest::newRow("configured panel")
        << int(AppTypes::CP_MODE_BUTTON_PANEL)
        << R"([{"name":"Mail","action":"BTN_BROWSER"},{"name":"Manage Devices","action":"BTN_MANAGE_DEVICES"}])" << 0
        << QStringList{"Mail", "Manage Devices"};
    QTest::newRow("only a password update")
        << int(AppTypes::CP_MODE_BUTTON_PANEL) << QString() << 1 << QStringList{QStringLiteral("Update Passcode")};
  }
  // Enters through the logged-in state, which must end as the dashboard, and then leaves and
  // returns through the side panel. The panel must be the same object afterwards, with the same
  // buttons as before.
  void loggedInDashboardPanel() {
    QFETCH(int, mode);
    QFETCH(QString, data);
    QFETCH(int, passwordUpdates);
    QFETCH(QStringList, buttons);
    RecordingMessageBox boxes;
    AppStateMgr::SetControlPanelInfo(AppTypes::ControlPanel_Mode(mode), data);
    AppStateMgr::SetUpdatePasswordChallengeCount(passwordUpdates);
    AppStateMgr::SetAppState(APP_STATE_LOGGED_IN);
    AppWidget w;
    w.respectAppState();
    QCOMPARE(int(AppStateMgr::GetAppState()), int(APP_STATE_DASHBOARD));
    QWidget* panel = w.currentContentWidget();
    QVERIFY(panel);
    QCOMPARE(panel->objectName(), QStringLiteral("ControlPanelFrame"));
    auto shownButtons = [&] {
      QStringList names;
      for (QToolButton* b : panel->findChildren<QToolButton*>()) names << b->toolTip();
      // findChildren gives the buttons in the order of the widget tree. Sorting makes the
      // comparison independent of it, so the expected lists in the data rows have to be in sorted
      // order too.
      names.sort();
      return names;
    };
    QCOMPARE(shownButtons(), buttons);
    w.on_btnServices_clicked();
    QCOMPARE(w.currentContentWidget()->objectName(), QStringLiteral("ServicesFrame"));
    w.on_btnHome_clicked();
    QCOMPARE(w.currentContentWidget(), panel);
    QVERIFY(panel->isVisible());
    QCOMPARE(shownButtons(), buttons);
    // Puts the stored count back at the end. A failed check returns earlier and skips this line,
    // and then the next init() has to clear the store.
    AppStateMgr::SetUpdatePasswordChallengeCount(0);
  }

  // The side-panel screens only lie over the stored state. It stays at the start state through all
  // four clicks, and that is how Home finds its way back to LoginFrame.
  void sidePanelScreensKeepTheStoredState() {
    AppWidget w;
    AppStateMgr::SetAppState(APP_STATE_START);
    w.respectAppState();
    // The order matters for the checks after the loop: Settings is clicked last, so its title and
    // its highlighted button are the ones expected.
    for (auto click : {&AppWidget::on_btnServices_clicked, &AppWidget::on_btnProxySettings_clicked,
                       &AppWidget::on_btnConnectionProfileSettings_clicked, &AppWidget::on_btnSettings_clicked}) {
      (w.*click)();
      QCOMPARE(int(AppStateMgr::GetAppState()), int(APP_STATE_START));
    }
    QVERIFY(child<QFrame>(&w, "fraSubHeader")->isVisible());
    QCOMPARE(child<QLabel>(&w, "lblHeaderTitle")->text(), QStringLiteral("GENERAL SETTINGS"));
    QVERIFY(child<QToolButton>(&w, "btnSettings")->styleSheet().contains(QStringLiteral("rgba(0,0,0,.3);")));
    w.on_btnHome_clicked();
    QCOMPARE(w.currentContentWidget()->objectName(), QStringLiteral("LoginFrame"));
    QVERIFY(!child<QFrame>(&w, "fraSubHeader")->isVisible());
    QVERIFY(child<QToolButton>(&w, "btnHome")->styleSheet().contains(QStringLiteral("rgba(0,0,0,.3);")));
    QVERIFY(child<QToolButton>(&w, "btnSettings")->styleSheet().contains(QStringLiteral("none")));
  }

  void startButton() {
    AppWidget w;
    QSignalSpy initialize(&w, &AppWidget::Initialize);
    AppStateMgr::SetAppState(APP_STATE_START);
    w.respectAppState();
    auto* start = qobject_cast<QWidget*>(w.currentContentWidget());
    // Raises the start screen's initializeApp by name, so the test needs no knowledge of the
    // frame's class. The window must answer with one Initialize signal and the busy overlay.
    QMetaObject::invokeMethod(start, "initializeApp");
    QCOMPARE(initialize.count(), 1);
    QVERIFY(w.busyOverlay() && w.busyOverlay()->isVisible());
    // Marks the SDK as running so that the direct call below finds nothing to do. The spy's count
    // must stay at 1.
    AppStateMgr::SetSdkInitialized(true);
    w.InitializeSdk();
    QCOMPARE(initialize.count(), 1);  // already initialised
    AppStateMgr::SetSdkInitialized(false);
  }

  void closeQuestions_data() {
    QTest::addColumn<bool>("sdkUp");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("question");  // empty: none asked
    QTest::addColumn<bool>("closeRequested");
    QTest::newRow("SDK not initialised asks nothing") << false << 1 << false << "" << true;
    QTest::newRow("dashboard, yes")
        << true << 4 << true << "This will log you off and exit the application. Do you want to proceed?" << true;
    QTest::newRow("dashboard, no")
        << true << 4 << false << "This will log you off and exit the application. Do you want to proceed?" << false;
    QTest::newRow("challenge, yes") << true << 1 << true << "Are you sure you want to exit the application?" << true;
  }
  // Closing is a request, not an act: the window refuses the close event, asks if the SDK is up,
  // and raises WidgetCloseRequested when nothing was asked or the answer was yes. Whoever receives
  // that signal has to end the application.
  void closeQuestions() {
    QFETCH(bool, sdkUp);
    QFETCH(int, state);
    QFETCH(bool, answer);
    QFETCH(QString, question);
    QFETCH(bool, closeRequested);
    RecordingMessageBox boxes(answer);
    AppStateMgr::SetSdkInitialized(sdkUp);
    AppStateMgr::SetAppState(AppState(state));
    AppWidget w;
    w.show();
    QSignalSpy close(&w, &AppWidget::WidgetCloseRequested);
    QSignalSpy hide(&w, &AppWidget::HideCompleter);
    w.close();
    QVERIFY(w.isVisible());  // the window never closes itself
    QCOMPARE(close.count(), closeRequested ? 1 : 0);
    if (question.isEmpty()) {
      QVERIFY(boxes.boxes().empty());
    } else {
      QCOMPARE(boxes.boxes().size(), size_t(1));
      QCOMPARE(boxes.boxes()[0].text, question);
      QCOMPARE(boxes.boxes()[0].waitForPermit, false);
      // The completer popup is hidden only when the user agrees to leave. After a no the user goes
      // on working in the same screen.
      QCOMPARE(hide.count() > 0, answer);
    }
    AppStateMgr::SetSdkInitialized(false);
  }

  // The log-off button asks first. "Yes" with the SDK running takes the dashboard down (its
  // frame out of the content area, the notification poll stopped), keeps the busy overlay up
  // for the log-off's result and asks the controller to log off; without the SDK there is
  // nothing to log off and the overlay goes again. Either "Yes" does the log-off housekeeping
  // (the Home button as before login, the download window gone); "No" changes nothing.
  void logout_data() {
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("sdkUp");
    QTest::addColumn<bool>("loggedOff");
    QTest::addColumn<bool>("housekeeping");
    QTest::newRow("yes") << true << true << true << true;
    QTest::newRow("yes without the SDK") << true << false << false << true;
    QTest::newRow("no") << false << true << false << false;
  }
  void logout() {
    QFETCH(bool, yes);
    QFETCH(bool, sdkUp);
    QFETCH(bool, loggedOff);
    QFETCH(bool, housekeeping);
    RecordingMessageBox boxes(yes);
    AppStateMgr::SetSdkInitialized(sdkUp);
    // The poller needs a positive interval. With none set, the check after
    // StartNotificationPoller() would find no timer.
    AppStateMgr::SetNotfTimeInterval(60);
    AppStateMgr::SetAppState(APP_STATE_DASHBOARD);
    AppWidget w;
    w.show();
    w.respectAppState();
    QWidget* dashboard = w.currentContentWidget();
    QVERIFY(dashboard);
    QLayout* content = child<QFrame>(&w, "fraContent")->layout();
    QVERIFY(content->indexOf(dashboard) >= 0);
    auto* home = child<QToolButton>(&w, "btnHome");
    // Gives the button its logged-in wording by hand. Entering the dashboard state directly does
    // not go through the login, so without these lines the change back to Home would not show.
    home->setText(QStringLiteral("Dashboard"));
    home->setToolTip(QStringLiteral("Dashboard"));
    // GetInstance() creates the download window if needed, and the QPointer turns null when it is
    // deleted. That is how the housekeeping check below sees that it is gone.
    QPointer<DownloadManager> downloads = DownloadManager::GetInstance();
    w.StartNotificationPoller();
    QVERIFY(w.notificationPollTimer());
    QSignalSpy logOff(&w, &AppWidget::LogOff);

    w.on_btnLogout_clicked();
    QCOMPARE(boxes.boxes().size(), size_t(1));
    QCOMPARE(boxes.boxes()[0].icon, AppTypes::MBICON_QUESTION);
    QCOMPARE(boxes.boxes()[0].text, QStringLiteral("Are you sure you want to logout?"));
    QCOMPARE(boxes.boxes()[0].code, 0);
    QCOMPARE(logOff.count(), loggedOff ? 1 : 0);
    QCOMPARE(AppStateMgr::WasAppBusy(), loggedOff);
    QCOMPARE(bool(w.busyOverlay() && w.busyOverlay()->isVisible()), loggedOff);
    QCOMPARE(content->indexOf(dashboard) >= 0, !loggedOff);
    QCOMPARE(w.notificationPollTimer() == nullptr, loggedOff);
    QCOMPARE(home->text(), housekeeping ? QStringLiteral("Home") : QStringLiteral("Dashboard"));
    QCOMPARE(home->toolTip(), housekeeping ? QStringLiteral("Home") : QStringLiteral("Dashboard"));
    QCOMPARE(downloads.isNull(), housekeeping);
    QCOMPARE(int(AppStateMgr::GetAppState()), int(APP_STATE_DASHBOARD));  // the result decides
    // After a no, the timer and the download window are still there. Both are cleared here so that
    // the next test starts without them.
    w.StopPoller();
    DownloadManager::DestroyInstance();
    AppStateMgr::SetSdkInitialized(false);
  }

  void enterGroups_data() {
    QTest::addColumn<QString>("focused");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("stateSeen");  // the state shown after the key; -1: unchanged view
    QTest::newRow("Enter on Home rebuilds the stored view") << "btnHome" << int(Qt::Key_Return) << 0;
    QTest::newRow("Enter on Services shows services") << "btnServices" << int(Qt::Key_Enter) << 5;
    QTest::newRow("Enter on Settings shows settings") << "btnSettings" << int(Qt::Key_Return) << 10;
    QTest::newRow("a letter does nothing") << "btnSettings" << int(Qt::Key_A) << -1;
  }
  // Sends the key to the window while a side-panel button has the focus, and reads from the
  // sub-header which view came up. The stored state must stay at the start state in each row.
  void enterGroups() {
    QFETCH(QString, focused);
    QFETCH(int, key);
    QFETCH(int, stateSeen);
    AppStateMgr::SetAppState(APP_STATE_START);
    AppWidget w;
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.respectAppState();
    // Puts a marker into the sub-header. A key that does nothing leaves MARK standing, Home hides
    // the sub-header, and the other screens replace the title with their own.
    w.HideShowSubHeader(AppTypes::CHLNG_NONE, zvui::DASHBOARD_HEADER_ICON.text(), QStringLiteral("MARK"), true);
    // The byte array made by toLatin1() lives until the end of this statement, which is long
    // enough because child() uses the name only during the call.
    QWidget* button = child<QWidget>(&w, focused.toLatin1().constData());
    button->show();
    button->setFocus();
    QTest::keyClick(&w, Qt::Key(key));
    const QString title = child<QLabel>(&w, "lblHeaderTitle")->text();
    const bool subVisible = child<QFrame>(&w, "fraSubHeader")->isVisible();
    if (stateSeen == -1) QCOMPARE(title, QStringLiteral("MARK"));
    if (stateSeen == 0) QVERIFY(!subVisible);
    if (stateSeen == 5) QCOMPARE(title, QStringLiteral("HTTP/HTTPS PROXY DETAILS"));
    if (stateSeen == 10) QCOMPARE(title, QStringLiteral("GENERAL SETTINGS"));
    QCOMPARE(int(AppStateMgr::GetAppState()), 0);
  }

  // Sends the move and state-change events directly, so the result does not depend on whether a
  // window manager really moves or minimises the window.
  void moveOrMinimiseHidesTheCompleter() {
    AppWidget w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QSignalSpy hide(&w, &AppWidget::HideCompleter);
    QMoveEvent move(QPoint(10, 10), QPoint(0, 0));
    QApplication::sendEvent(&w, &move);
    QCOMPARE(hide.count(), 1);
    w.setWindowState(Qt::WindowMinimized);
    QWindowStateChangeEvent change(Qt::WindowNoState);
    QApplication::sendEvent(&w, &change);
    // Setting the window state already delivers a state-change event of its own, and the test then
    // sends another. The exact count is therefore left open and only a lower limit is checked.
    QVERIFY(hide.count() >= 2);
    // Remembers the count because it may differ between runs of the window system. Restoring the
    // window must not add to it.
    const int before = hide.count();
    w.setWindowState(Qt::WindowNoState);
    QWindowStateChangeEvent back(Qt::WindowMinimized);
    QApplication::sendEvent(&w, &back);
    QCOMPARE(hide.count(), before);
  }

  void dispatch_data() {
    QTest::addColumn<int>("row");
    const auto rows = dispatchTable();
    // Only the index goes into the test column, so DispatchCase does not have to be registered as
    // a Qt meta type.
    for (size_t i = 0; i < rows.size(); ++i) QTest::newRow(rows[i].first) << int(i);
  }
  // Runs one table row in four steps: set the shared store to known values, attach the spies, hand
  // over the record, then check. The relay checks come last because they raise signals themselves
  // and would disturb the earlier counts.
  void dispatch() {
    QFETCH(int, row);
    const DispatchCase c = dispatchTable()[size_t(row)].second;
    RecordingMessageBox boxes(true);
    RecordingToast toast;
    AppStateMgr::SetAppState(c.state);
    AppStateMgr::SetResendActCodeLinkVisible(false);
    // Starts at true while the resend link starts at false. For both, a row can then tell a value
    // that was written from one that was left alone.
    AppStateMgr::SetForgotPswdLinkVisible(true);
    AppStateMgr::SetForgotLoginIDVisible(c.startForgotLid);
    AppStateMgr::SetLIDSearchCriteriaList(Criteria());
    AppStateMgr::SetAutoSubmitLoginID(c.autoSubmitLoginId);
    AppStateMgr::SetUserOnAutoMode(c.userOnAutoMode);
    AppStateMgr::SetAutoPopulateUserID(false);
    AppStateMgr::SetSwitchUser(false);
    AppStateMgr::SetFQDNEnabled(false);
    struct FixedLogin : LoginName {
      std::string name() override { return "mara"; }
    } login;
    platform_set_login_name(&login);
    // A failed QCOMPARE returns from the function at once, so the login name is restored in a
    // destructor. It is declared after login and thus destroyed before it, which keeps the
    // platform layer from holding a pointer to a dead object.
    struct Restore {
      ~Restore() { platform_set_login_name(nullptr); }
    } restore;
    AppStateMgr::SetStepUpFrameActive(false);

    AppWidget w;
    // The spies and the connection below must exist before handleChallenge(), because automatic
    // answers and user switches are raised during that call.
    QSignalSpy switchUser(&w, &AppWidget::RequestSwitchUser);
    QSignalSpy cancel(&w, &AppWidget::RequestChallengeCancel);
    QSignalSpy forgot(&w, &AppWidget::ForgotPassword);
    QSignalSpy totp(&w, &AppWidget::RequestTotpForUser);
    QSignalSpy addLoginId(&w, &AppWidget::AddLoginId);
    std::optional<QString> answer;
    std::optional<int> answerKind;
    // As the SDK controller does after passing an answer on: the record is released.
    connect(&w, &AppWidget::SubmitAuthResponse, this, [&](QORAAuthResponse* r) {
      // Copies out what the checks need before the record is deleted below. After that, r must not
      // be read in a row that submitted.
      answer = r->answer;
      answerKind = int(r->challengeType);
      delete r;
    });

    auto* r = new QORAAuthResponse;
    r->challengeType = AppTypes::Challenge(c.kind);
    r->opMode = c.opMode;
    r->challengeResponse.challengeInfo = c.info;
    r->challengeResponse.status.statusCode = c.status;
    r->challengeResponse.status.statusMessage = c.statusMessage;
    r->error.errorCode = QORAErrorID(c.errorId);
    r->error.longErrorCode = c.longCode;
    r->error.errorString = c.errorText;
    r->challengeText = c.challengeText;
    r->userId = c.userId;
    r->attemptsLeft = c.sdkAttempts;
    w.handleChallenge(r);
    if (c.attempts) QCOMPARE(r->attemptsLeft, *c.attempts);  // hosted: the window holds it

    QCOMPARE(hostedName(w), c.frame);
    if (c.submitShown) {
      auto* submit = hostOf(w)->findChild<QPushButton*>("btnSubmit");
      // Uses the button's own hidden flag instead of isVisible(), which would also be false if a
      // parent or the window were not shown.
      QCOMPARE(!submit->isHidden(), *c.submitShown);
    }
    if (c.subTitle) {
      QFrame* sub = child<QFrame>(&w, "fraSubHeader");
      if (c.subTitle->isNull()) {
        QVERIFY(sub->isHidden());
      } else {
        QVERIFY(!sub->isHidden());
        QCOMPARE(child<QLabel>(&w, "lblHeaderTitle")->text(), *c.subTitle);
      }
    }
    if (c.resendLink) QCOMPARE(AppStateMgr::IsResendActCodeLinkVisible(), *c.resendLink);
    if (c.forgotPswd) QCOMPARE(AppStateMgr::IsForgotPswdLinkVisible(), *c.forgotPswd);
    if (c.forgotLid) QCOMPARE(AppStateMgr::IsForgotLoginIDLinkVisible(), *c.forgotLid);
    if (c.criteria) QCOMPARE(AppStateMgr::GetLIDSearchCriteriaList(), *c.criteria);
    if (c.stepUp) QCOMPARE(AppStateMgr::IsStepUpFrameActive(), *c.stepUp);
    if (c.currentKind) QCOMPARE(w.currentChallengeKind(), *c.currentKind);
    // Compares presence in both directions, so an unexpected answer fails just like a missing one.
    // The two lines below can then dereference the values.
    QCOMPARE(answer.has_value(), c.submitted.has_value());
    if (c.submitted) QCOMPARE(*answer, *c.submitted);
    if (c.submittedKind) QCOMPARE(*answerKind, *c.submittedKind);
    if (c.busyAfter) QCOMPARE(w.busyOverlay() != nullptr, *c.busyAfter);

    const std::vector<RecordedBox> shown = boxes.boxes();
    // The size is compared first. A mismatch returns here, so the loop cannot index past the end
    // of the expected boxes.
    QCOMPARE(shown.size(), c.boxes.size());
    for (size_t i = 0; i < shown.size(); ++i) {
      QCOMPARE(int(shown[i].icon), int(c.boxes[i].icon));
      QCOMPARE(shown[i].code, c.boxes[i].code);
      QCOMPARE(shown[i].text, c.boxes[i].text);
    }
    if (c.toast) {
      QCOMPARE(toast.headers(), QStringList{c.toast->first});
      QCOMPARE(toast.texts(), QStringList{c.toast->second});
    } else {
      QVERIFY(toast.headers().isEmpty());
    }
    QCOMPARE(switchUser.count(), c.switchUser ? 1 : 0);
    QCOMPARE(addLoginId.count(), c.addLoginId ? 1 : 0);
    if (c.addLoginId) QCOMPARE(addLoginId.at(0).at(0).toString(), *c.addLoginId);

    // The connections of the hosted screen and its host.
    QWidget* screen = hostOf(w)->currentChallengeFrame();
    if (c.forgotPasswordWired) {
      // Raised by name because the row may host different screen classes, and invokeMethod can
      // call a signal like any other method.
      QMetaObject::invokeMethod(screen, "ForgotPassword");
      QCOMPARE(forgot.count(), *c.forgotPasswordWired ? 1 : 0);
    }
    if (c.cancelRelayed) {
      emit hostOf(w)->ChallengeCancelRequested();
      QCOMPARE(cancel.count(), *c.cancelRelayed ? 1 : 0);
    }
    if (c.totpRelayed) {
      emit qobject_cast<CheckUserFrame*>(screen)->GetTotpForUsers(QStringLiteral("anna"));
      QCOMPARE(totp.count(), 1);
    }
  }

  // A record the SDK refused comes back as the same pointer: it is shown again and freed once
  // (the sanitizer build watches this); a new record replaces the held one.
  void refusedAnswerReturnsAsTheSameRecord() {
    RecordingMessageBox boxes(true);
    AppWidget w;
    QORAAuthResponse* submitted = nullptr;
    // Only remembers the pointer and does not delete the record, as if the SDK still held it. The
    // test needs it alive to hand the same record back as refused.
    connect(&w, &AppWidget::SubmitAuthResponse, this, [&](QORAAuthResponse* r) { submitted = r; });
    auto* r = new QORAAuthResponse;
    r->challengeType = AppTypes::CHLNG_CHECK_USER;
    w.handleChallenge(r);
    auto* screen = qobject_cast<CheckUserFrame*>(hostOf(w)->currentChallengeFrame());
    QVERIFY(screen);
    screen->findChild<QLineEdit*>("leUsername")->setText(QStringLiteral("jdoe"));
    screen->on_btnSubmit_clicked();
    QCOMPARE(submitted, r);
    QCOMPARE(r->answer, QStringLiteral("jdoe"));

    r->error.errorCode = QORAErrorID(7);
    r->error.longErrorCode = 7;
    r->error.errorString = "Unknown user";
    w.handleChallenge(r);  // back from the SDK controller
    QCOMPARE(boxes.boxes().size(), size_t(1));
    // The submitted screen must be usable again after the refusal, otherwise the user could not
    // correct the name.
    QVERIFY(screen->findChild<QPushButton*>("btnSubmit")->isEnabled());

    auto* next = new QORAAuthResponse;
    next->challengeType = AppTypes::CHLNG_PASSWORD;
    w.handleChallenge(next);  // frees the refused record, which is no longer the SDK's
    QCOMPARE(hostedName(w), QStringLiteral("PasswordFrame"));
  }

  // A wrong current password: the SDK refuses the dashboard's update and ends the session. The
  // next login's first screen arrives while the box that reports the refusal is open (its event
  // loop runs), or before the refused record comes back at all. Either way the refused record is
  // freed once (the sanitizer build watches this), one box says why, and the login id screen is
  // the one shown.
  void refusedUpdateAndTheNextLogin_data() {
    QTest::addColumn<bool>("duringTheBox");
    QTest::newRow("next screen while the box is open") << true;
    QTest::newRow("next screen before the refused record") << false;
  }
  void refusedUpdateAndTheNextLogin() {
    QFETCH(bool, duringTheBox);
    struct NestedBox : RecordingMessageBox {
      std::function<void()> during;
      bool showMessage(AppTypes::MBIcon icon, const QString& text, int code, bool waitForPermit) override {
        // std::exchange empties the callback before it runs. A further box opened from inside the
        // nested challenge would otherwise start the next login again and recurse.
        if (during) std::exchange(during, nullptr)();
        return RecordingMessageBox::showMessage(icon, text, code, waitForPermit);
      }
    } boxes;
    AppWidget w;
    AppStateMgr::SetAppState(APP_STATE_DASHBOARD);
    auto* update = new QORAAuthResponse;
    update->challengeType = AppTypes::CHLNG_PASSWORD;
    update->opMode = AppTypes::OP_MODE_UPDATE;
    w.handleChallenge(update);
    // From here the window no longer owns the record. Nothing is connected to SubmitAuthResponse
    // in this test, so the record stays alive until it is handed back below.
    w.handleAuthResponse(update);  // submitted: the SDK controller's

    auto* next = new QORAAuthResponse;
    next->challengeType = AppTypes::CHLNG_CHECK_USER;
    const auto nextLogin = [&] {
      AppStateMgr::SetAppState(APP_STATE_CHALLENGE);  // the session ended
      w.handleChallenge(next);
    };
    if (duringTheBox) {
      boxes.during = nextLogin;
    } else {
      nextLogin();
    }
    update->error.errorCode = QORAErrorID(125);
    update->error.longErrorCode = 125;
    update->error.errorString = "Passcode update failed - incorrect current passcode.";
    w.handleChallenge(update);  // back, refused
    QCOMPARE(boxes.boxes().size(), size_t(1));
    // The late refusal belongs to the ended session. It may be reported, but it must not bring
    // PasswordFrame back over the new login.
    QCOMPARE(hostedName(w), QStringLiteral("CheckUserFrame"));
  }

  // Rebuilds by hand the state after an answer was sent: a locked input line and the overlay on
  // top. RestoreHostedChallenge() must undo both and free the submit button without a new record
  // from the SDK.
  void immediateRequestFailureRefillsTheScreen() {
    AppWidget w;
    auto* r = new QORAAuthResponse;
    r->challengeType = AppTypes::CHLNG_CHECK_USER;
    w.handleChallenge(r);
    auto* screen = qobject_cast<CheckUserFrame*>(hostOf(w)->currentChallengeFrame());
    screen->EnableDisableLineEdit(false);
    w.ShowProgressFrame();
    w.RestoreHostedChallenge();
    QVERIFY(!w.busyOverlay());
    QVERIFY(screen->findChild<QPushButton*>("btnSubmit")->isEnabled());
    QVERIFY(!screen->findChild<QLineEdit*>("leUsername")->isReadOnly());
  }

  void welcomeLineAndSessionUser() {
    AppWidget w;
    // Set to a name other than the record's user id, to show that the two go separate ways: the
    // welcome line greets John while the session stores jdoe.
    AppStateMgr::SetDisplayUserName(QStringLiteral("John"));
    auto* r = new QORAAuthResponse;
    r->challengeType = AppTypes::CHLNG_PASSWORD;
    r->userId = QStringLiteral("jdoe");
    w.handleChallenge(r);
    QCOMPARE(child<QLabel>(&w, "lblWelcome")->text(), QStringLiteral("Welcome %1").arg("John"));
    QCOMPARE(AppStateMgr::GetSessionUsername(), QStringLiteral("jdoe"));
    auto* anonymous = new QORAAuthResponse;
    anonymous->challengeType = AppTypes::CHLNG_PASSWORD;
    w.handleChallenge(anonymous);
    QCOMPARE(child<QLabel>(&w, "lblWelcome")->text(),
             QStringLiteral("<b>Holvik Bank</b>").arg(QStringLiteral("Trevana")));
    QCOMPARE(AppStateMgr::GetSessionUsername(), QString());  // an empty id is stored as well

    // The SDK raises the login-id challenge with no user id: it keeps the session's user, and
    // answered by itself it carries that id, not an empty one.
    auto* again = new QORAAuthResponse;
    // Puts jdoe back into the session, since the anonymous record has just emptied it. The
    // login-id record that follows has no user id of its own and must pick this one up.
    again->challengeType = AppTypes::CHLNG_PASSWORD;
    again->userId = QStringLiteral("jdoe");
    w.handleChallenge(again);
    AppStateMgr::SetAutoSubmitLoginID(true);
    QSignalSpy added(&w, &AppWidget::AddLoginId);
    auto* loginId = new QORAAuthResponse;
    loginId->challengeType = AppTypes::CHLNG_LOGIN_ID;
    w.handleChallenge(loginId);
    QCOMPARE(AppStateMgr::GetSessionUsername(), QStringLiteral("jdoe"));
    QCOMPARE(added.count(), 1);
    QCOMPARE(added.at(0).at(0).toString(), QStringLiteral("jdoe"));
    QCOMPARE(child<QLabel>(&w, "lblHeaderTitle")->text(), QStringLiteral("SET ALTERNATE USERNAME"));

    // Without a user in the session there is no id to send: the user is asked on the screen.
    AppStateMgr::SetSessionUserName(QString());
    auto* noUser = new QORAAuthResponse;
    noUser->challengeType = AppTypes::CHLNG_LOGIN_ID;
    w.handleChallenge(noUser);
    // Still 1, the signal from the earlier automatic answer: the record without a user must not
    // add a second one.
    QCOMPARE(added.count(), 1);
    ChlngHandlerFrame* shownHost = hostOf(w);
    QVERIFY(shownHost && shownHost->currentChallengeFrame());
    QCOMPARE(shownHost->currentChallengeFrame()->objectName(), QStringLiteral("LoginIDFrame"));
    AppStateMgr::SetAutoSubmitLoginID(false);
  }

  // The login-id screen after each screen that can come before it: Cancel and Escape end the
  // challenge (set during a login, recover) or go back to the dashboard (add from the dashboard).
  void loginIdScreenLeavesWhateverCameBefore_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("escape");
    // Four starting screens, two modes and two ways out give 16 rows, and the dashboard loop below
    // adds 3 times 2, so the function runs 22 times.
    for (const char* before : {"start", "check user", "password", "login id refused"}) {
      for (int mode : {0, 2}) {
        for (bool escape : {false, true}) {
          QTest::addRow("%s, mode %d, %s", before, mode, escape ? "Escape" : "Cancel")
              << QString(before) << mode << escape;
        }
      }
    }
    for (const char* before : {"dashboard", "login id refused on the dashboard", "generate view"}) {
      for (bool escape : {false, true}) {
        QTest::addRow("%s, mode 1, %s", before, escape ? "Escape" : "Cancel") << QString(before) << 1 << escape;
      }
    }
  }
  void loginIdScreenLeavesWhateverCameBefore() {
    QFETCH(QString, before);
    QFETCH(int, mode);
    QFETCH(bool, escape);
    RecordingMessageBox boxes(true);
    AppStateMgr::EnableServiceFrame(false);
    AppWidget w;
    w.show();
    QSignalSpy cancelled(&w, &AppWidget::RequestChallengeCancel);
    auto host = [&w](int kind) {
      auto* r = new QORAAuthResponse;
      r->challengeType = AppTypes::Challenge(kind);
      r->challengeResponse.status.statusCode = 100;
      w.handleChallenge(r);
    };
    if (before == "check user") host(AppTypes::CHLNG_CHECK_USER);
    if (before == "password") host(AppTypes::CHLNG_PASSWORD);
    // Shows the login-id screen once here and a second time further down, as after a refusal.
    // Leaving must still raise a single cancel, so the second showing must not connect the screen
    // twice.
    if (before == "login id refused") {
      host(AppTypes::CHLNG_PASSWORD);
      w.ShowLoginIDFrame(mode);
    }
    // The password screen is hosted first on purpose. Its cancel ends the challenge, and if that
    // connection survived in the host, leaving the login-id screen would end the session instead
    // of going back to the dashboard.
    if (mode == 1) {
      host(AppTypes::CHLNG_PASSWORD);  // the login's last screen stays in the host
      AppStateMgr::SetAppState(APP_STATE_DASHBOARD);
      w.respectAppState();
      if (before == "generate view") {
        w.DisplayGenerateAccessCodeFrame();
        QCOMPARE(hostedName(w), QStringLiteral("AccessCodeFrame"));
      }
      if (before == "login id refused on the dashboard") w.ShowLoginIDFrame(1);
    }
    QWidget* dashboard = mode == 1 ? w.frameCache()->getWidget(WidgetManager::CONTROL_PANEL_FRAME) : nullptr;

    w.ShowLoginIDFrame(mode);
    QCOMPARE(hostedName(w), QStringLiteral("LoginIDFrame"));
    QVERIFY(!w.busyOverlay());
    QWidget* screen = hostOf(w)->currentChallengeFrame();
    if (escape) {
      QApplication::setActiveWindow(&w);
      QVERIFY(QTest::qWaitForWindowActive(&w));
      // Sends Escape to the widget that really has the focus, as a keyboard would. That needs an
      // active window and also proves that the focus lies inside the new screen.
      QWidget* focused = QApplication::focusWidget();
      QVERIFY(focused && screen->isAncestorOf(focused));
      QTest::keyClick(focused, Qt::Key_Escape);
    } else {
      QTest::mouseClick(screen->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    }
    if (mode == 1) {
      QCOMPARE(cancelled.count(), 0);
      QVERIFY2(w.currentContentWidget() == dashboard, escape ? "Escape" : "Cancel");
      QCOMPARE(int(AppStateMgr::GetAppState()), int(APP_STATE_DASHBOARD));
    } else {
      QCOMPARE(cancelled.count(), 1);
    }
    QCOMPARE(int(boxes.boxes().size()), 0);
  }

  // The generate-access-code view of the dashboard, opened after the login's last screen and
  // again after its own Cancel: Cancel and Escape go back to the dashboard; nothing asks to end
  // the challenge (which would end the session).
  void generateAccessCodeViewCancelKeepsTheSession() {
    AppWidget w;
    w.show();
    QSignalSpy cancelled(&w, &AppWidget::RequestChallengeCancel);
    auto* r = new QORAAuthResponse;
    r->challengeType = AppTypes::CHLNG_EMAIL_ACCESS_CODE;  // the same screen as the view
    r->challengeResponse.status.statusCode = 100;
    w.handleChallenge(r);
    AppStateMgr::SetAppState(APP_STATE_DASHBOARD);
    w.respectAppState();
    QWidget* dashboard = w.currentContentWidget();
    QCOMPARE(dashboard->objectName(), QStringLiteral("ControlPanelFrame"));
    // Opens the view three times and leaves it by Cancel, Escape and Cancel again, so each way out
    // is followed by a fresh opening or follows one. The cancelled count is not reset and must
    // stay 0 over all rounds.
    for (bool escape : {false, true, false}) {
      w.DisplayGenerateAccessCodeFrame();
      QCOMPARE(hostedName(w), QStringLiteral("AccessCodeFrame"));
      QWidget* screen = hostOf(w)->currentChallengeFrame();
      if (escape) {
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
      } else {
        QTest::mouseClick(screen->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
      }
      QCOMPARE(cancelled.count(), 0);
      QVERIFY2(w.currentContentWidget() == dashboard, escape ? "Escape" : "Cancel");
      QCOMPARE(int(AppStateMgr::GetAppState()), int(APP_STATE_DASHBOARD));
    }
  }

  // After a side-panel screen, the log-off and the next login show Home as the active button.
  void homeIsActiveAfterLogOffAndTheNextLogin() {
    AppWidget w;
    // A button counts as active when its style sheet contains the active style. The highlight is
    // not stored in the application state, which is why it has to be checked after each switch.
    auto active = [&w](const char* button) {
      return child<QToolButton>(&w, button)->styleSheet().contains(zvui::SIDE_PANEL_BUTTON_ACTIVE.text());
    };
    AppStateMgr::SetAppState(APP_STATE_DASHBOARD);
    w.respectAppState();
    w.on_btnSettings_clicked();
    QVERIFY(active("btnSettings"));
    // The first round must take the highlight from Settings. The second checks that the next login
    // screen leaves it on Home.
    for (AppState state : {APP_STATE_LOGGED_OFF, APP_STATE_CHALLENGE}) {
      AppStateMgr::SetAppState(state);
      w.respectAppState();
      QVERIFY2(active("btnHome"), qPrintable(QString::number(int(state))));
      QVERIFY(!active("btnSettings"));
    }
    w.on_btnProxySettings_clicked();  // on the login screens
    AppStateMgr::SetAppState(APP_STATE_LOGGED_IN);
    w.respectAppState();
    QVERIFY(active("btnHome"));
    QVERIFY(!active("btnProxySettings"));
  }

  // The button's action depends on how many users are registered: several show the user choice,
  // one is asked for directly, none does nothing visible.
  void totpButtonWithSeveralUsersShowsTheChoice() {
    AppStateMgr::SetAppState(APP_STATE_START);
    AppStateMgr::SetTotpUsernames({"anna", "bert"});
    AppWidget w;
    w.on_btnTotp_clicked();
    QCOMPARE(hostedName(w), QStringLiteral("CheckUserFrame"));
    QCOMPARE(w.currentChallengeKind(), 26);
    AppStateMgr::SetTotpUsernames({"anna"});
    QSignalSpy totp(&w, &AppWidget::RequestTotpForUser);
    w.on_btnTotp_clicked();
    QCOMPARE(totp.count(), 1);
    QCOMPARE(totp.at(0).at(0).toString(), QStringLiteral("anna"));
    AppStateMgr::SetTotpUsernames({});
    w.on_btnTotp_clicked();  // nobody registered: only a log line
    // The count is still 1 from the single-user click, so the click with an empty list raised no
    // request.
    QCOMPARE(totp.count(), 1);
  }

 private:
  // Lives as long as the test object, so the path set in init() stays valid for all tests. The
  // directory is removed when the object is destroyed.
  QTemporaryDir ini_;
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
