// The challenge dispatch of the main window: from the record the SDK raised it chooses the
// screen and the host's mode, records the switches the screens read in the state store, places
// the screen in the challenge host, wires it, reports the record's error or status, and answers
// by itself where the challenge needs no user. Also the login-id screen and the submission.
//
// Records: the SDK controller allocates each record and deletes it once it has passed the answer
// on; a refused answer comes back as the same pointer. The window holds the record of the screen
// it hosts until a new record replaces it, and deletes the records it neither hosts nor submits.
#include "appcore/app_literals.h"
#include "appcore/app_state_mgr.h"
#include "appcore/ui_seams.h"
#include "appcore/utils.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "ui/challenges/app_widget.h"
#include "ui/challenges/check_user_frame.h"
#include "ui/challenges/chlng_handler_frame.h"
#include "ui/challenges/login_id_frame.h"
#include "ui/challenges/mbox.h"
#include "ui/challenges/sec_qna_frame.h"
#include "ui/challenges/signature_connect.h"
#include "ui/challenges/widget_manager.h"
#include "ui_app_widget.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextDocument>

namespace {

QString text(const std::string& value) {
  return QString::fromUtf8(value.c_str(), int(value.size()));
}

bool keyIs(const QORAChallengeInfo_s& pair, const QString& key) {
  return text(pair.key).trimmed().compare(key, Qt::CaseInsensitive) == 0;
}

bool valueIs(const QORAChallengeInfo_s& pair, const QString& value) {
  return text(pair.value).trimmed().compare(value, Qt::CaseInsensitive) == 0;
}

// Whether the first pair with one of the keys has the value true.
bool firstPairIsTrue(const std::vector<QORAChallengeInfo_s>& info, std::initializer_list<QString> keys) {
  for (const QORAChallengeInfo_s& pair : info) {
    for (const QString& key : keys) {
      if (keyIs(pair, key)) return valueIs(pair, AppLiterals::STR_TRUE);
    }
  }
  return false;
}

// Texts from the SDK or the gateway are shown as they are, never as markup.
QString plain(const QString& message) {
  if (!Qt::mightBeRichText(message)) return message;
  return QStringLiteral("<span>%1</span>").arg(message.toHtmlEscaped());
}

}  // namespace

void AppWidget::holdRecord(QORAAuthResponse* response) {
  if (response == mpHeldRecord) return;
  // A record still being dispatched is freed where its dispatch ends.
  if (mpHeldRecord && !mbHeldRecordSubmitted && !mDispatching.contains(mpHeldRecord)) delete mpHeldRecord;
  mpHeldRecord = response;
  mbHeldRecordSubmitted = false;
}

void AppWidget::endDispatch(QORAAuthResponse* response) {
  mDispatching.removeOne(response);
  if (mDispatching.contains(response)) return;
  const bool submitted = mSubmittedInDispatch.removeAll(response) > 0;
  if (response == mpHeldRecord || submitted) return;
  delete response;
}

void AppWidget::handleAuthResponse(QORAAuthResponse* AuthResponse) {
  if (!AuthResponse) return;
  const int kind = AuthResponse->challengeType;
  if (kind != AppTypes::CHLNG_VERIFY_AUTH_OPTIONS && kind != AppTypes::CHLNG_VERIFY_AUTH &&
      kind != AppTypes::CHLNG_VERIFY_AUTH_MANUAL) {
    ShowProgressFrame();
  }
  if (AuthResponse == mpHeldRecord) mbHeldRecordSubmitted = true;
  if (mDispatching.contains(AuthResponse)) mSubmittedInDispatch.append(AuthResponse);
  emit SubmitAuthResponse(AuthResponse);
}

void AppWidget::prepareForgotLoginId(const QORAAuthResponse_s& response) {
  const std::vector<QORAChallengeInfo_s>& info = response.challengeResponse.challengeInfo;
  bool enabled = false;
  for (const QORAChallengeInfo_s& pair : info) {
    if (keyIs(pair, AppLiterals::VISIBLE_FORGOT_LID_KEY) && valueIs(pair, AppLiterals::STR_TRUE)) enabled = true;
  }
  if (!enabled) return;
  QString criteria;
  for (const QORAChallengeInfo_s& pair : info) {
    if (text(pair.key).trimmed() == AppLiterals::LID_SEARCH_CRITRIEA) {
      criteria = text(pair.value).trimmed();
      break;
    }
  }
  if (criteria.isEmpty()) criteria = QStringLiteral("EMAILID:Email-ID");
  AppStateMgr::SetForgotLoginIDVisible(false);
  QMap<int, QMap<QString, QString>> map;
  int index = 0;
  for (const QString& part : criteria.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const QStringList pieces = part.trimmed().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (pieces.isEmpty()) continue;
    const QString key = pieces.at(0).trimmed();
    const QString label = pieces.size() >= 2 ? pieces.at(1).trimmed() : key;
    map[index++].insert(key, label);
  }
  if (!map.isEmpty()) {
    AppStateMgr::SetForgotLoginIDVisible(true);
    AppStateMgr::SetLIDSearchCriteriaList(map);
  }
}

// What the dispatch chose for one record: the screen and the host's mode, an answer to send
// without the user, and how the dispatch ends.
struct AppWidget::Dispatch {
  int screenId = -1;  // frame id of the screen to host; -1: none
  int hostMode = -1;
  QString autoAnswer;
  bool switchUser = false;  // end with a user switch instead of an answer
  bool handedOver = false;  // another flow took the record and reports on its own
};

// The screen and host mode of each challenge kind, and the step that prepares it (null: none).
// Kinds without a row only have their error or status reported.
const AppWidget::ChallengeScreen AppWidget::kChallengeScreens[] = {
    {AppTypes::CHLNG_CHECK_USER, WidgetManager::CHECK_USER_FRAME, 0, &AppWidget::prepareCheckUser},
    {AppTypes::CHLNG_TOTP_USER, WidgetManager::CHECK_USER_FRAME, 26, nullptr},
    {AppTypes::CHLNG_SEC_QA, WidgetManager::SECQNA_FRAME, 1, &AppWidget::prepareSecretQuestion},
    {AppTypes::CHLNG_ACT_CODE, WidgetManager::ACT_CODE_FRAME, 3, &AppWidget::prepareActivationCode},
    {AppTypes::CHLNG_PASSWORD, WidgetManager::PASSWORD_FRAME, -1, &AppWidget::preparePassword},
    {AppTypes::CHLNG_TOTP, WidgetManager::PASSWORD_FRAME, -1, &AppWidget::preparePassword},
    {AppTypes::CHLNG_OTP, WidgetManager::ACCESS_CODE_FRAME, AppTypes::CHLNG_OTP, &AppWidget::prepareAccessCode},
    {AppTypes::CHLNG_EMAIL_ACCESS_CODE, WidgetManager::ACCESS_CODE_FRAME, AppTypes::CHLNG_EMAIL_ACCESS_CODE,
     &AppWidget::prepareAccessCode},
    {AppTypes::CHLNG_SMS_ACCESS_CODE, WidgetManager::ACCESS_CODE_FRAME, AppTypes::CHLNG_SMS_ACCESS_CODE,
     &AppWidget::prepareAccessCode},
    {AppTypes::CHLNG_DEV_NAME, WidgetManager::DEVICE_ALIAS_FRAME, 13, nullptr},
    {AppTypes::CHLNG_VERIFY_AUTH_OPTIONS, WidgetManager::VERIFY_AUTH_FRAME, 16, &AppWidget::prepareVerifyAuth},
    {AppTypes::CHLNG_CUSTOM, -1, -1, &AppWidget::prepareCustom},
    {AppTypes::CHLNG_LOGIN_ID, -1, -1, &AppWidget::prepareLoginId},
    {AppTypes::CHLNG_USER_BIOMETRIC, WidgetManager::BIOMETRIC_FRAME, 22, nullptr},
};

void AppWidget::handleChallenge(QORAAuthResponse* authResponse) {
  QORAAuthResponse* R = authResponse;
  if (!R) return;
  if (R == mpHeldRecord) mbHeldRecordSubmitted = false;  // a refused answer is back
  mSubmittedInDispatch.removeAll(R);                     // and the window's again
  mDispatching.append(R);

  const int kind = R->challengeType;
  greetChallengeUser(*R);
  // The custom challenge names its own sub-header once it knows which challenge it is.
  if (kind != AppTypes::CHLNG_CUSTOM) {
    HideShowSubHeader(AppTypes::Challenge(kind), QString(), QString(), true);
    mnCurrentChallenge = kind;
  }

  Dispatch d;
  for (const ChallengeScreen& row : kChallengeScreens) {
    if (row.kind != kind) continue;
    d.screenId = row.screenId;
    d.hostMode = row.hostMode;
    if (row.prepare) (this->*row.prepare)(R, d);
    break;
  }
  if (d.handedOver) {
    endDispatch(R);
    return;
  }

  const bool hosted = hostChosenScreen(R, d);
  if (hosted) holdRecord(R);
  reportChallenge(R, hosted ? d.hostMode : kind, d.switchUser, d.autoAnswer);
  endDispatch(R);
}

void AppWidget::greetChallengeUser(const QORAAuthResponse& R) {
  if (!R.userId.isEmpty()) {
    showUserWelcome(R.userId);
  } else {
    showApplicationWelcome();
  }
  // The SDK raises the login-id challenge without a user: it comes after the password, for the
  // user the session already names, and its automatic answer is that name. Clearing the name there
  // would send an empty id and leave the rest of the session without its user.
  if (R.challengeType != AppTypes::CHLNG_LOGIN_ID || !R.userId.isEmpty()) AppStateMgr::SetSessionUserName(R.userId);
}

bool AppWidget::hostChosenScreen(QORAAuthResponse* R, Dispatch& d) {
  if (d.screenId < 0) return false;
  QWidget* screen = mpWidgetManager->getWidget(d.screenId);
  if (!screen) return false;
  hostChallenge(screen, d.hostMode, R, d.autoAnswer);
  return true;
}

void AppWidget::prepareCheckUser(QORAAuthResponse* R, Dispatch&) {
  if (!R->challengeResponse.challengeInfo.empty()) prepareForgotLoginId(*R);
}

void AppWidget::prepareSecretQuestion(QORAAuthResponse* R, Dispatch& d) {
  if (R->opMode != AppTypes::OP_MODE_UPDATE) return;
  // An update record refused once its session had ended (the SDK ends it behind a wrong current
  // password, and the next login's first screen can come first) only has its error reported: the
  // update screen must not take the place of the login's.
  if (AppStateMgr::GetAppState() != APP_STATE_DASHBOARD) {
    d.screenId = -1;
    return;
  }
  handleUpdateChallenge(R);
  d.handedOver = true;
}

void AppWidget::prepareActivationCode(QORAAuthResponse* R, Dispatch&) {
  AppStateMgr::SetResendActCodeLinkVisible(
      firstPairIsTrue(R->challengeResponse.challengeInfo,
                      {AppLiterals::ENABLE_RESEND_ACT_CODE_LINK, AppLiterals::ENABLE_RESEND_ACCESS_CODE_LINK}));
}

void AppWidget::prepareAccessCode(QORAAuthResponse* R, Dispatch&) {
  AppStateMgr::SetResendActCodeLinkVisible(
      firstPairIsTrue(R->challengeResponse.challengeInfo, {AppLiterals::ENABLE_RESEND_ACCESS_CODE_LINK}));
}

// The password screen (also for a time-based code as password): its host mode and links follow
// the operation mode.
void AppWidget::preparePassword(QORAAuthResponse* R, Dispatch& d) {
  const int kind = R->challengeType;
  const bool dashboard = AppStateMgr::GetAppState() == APP_STATE_DASHBOARD;
  switch (R->opMode) {
    case 0: {
      d.hostMode = kind;
      bool link = kind == AppTypes::CHLNG_PASSWORD;
      for (const QORAChallengeInfo_s& pair : R->challengeResponse.challengeInfo) {
        if (keyIs(pair, AppLiterals::ENABLE_FORGOT_PASS_LINK) && valueIs(pair, AppLiterals::STR_FALSE)) link = false;
      }
      AppStateMgr::SetForgotPswdLinkVisible(link);
      break;
    }
    case 1:
      d.hostMode = dashboard ? kind : 5;
      break;
    case 2:
      // The update flow takes the record and its screen; only the report step is left here. A
      // refused update back after its session ended is only reported (as for the secret question).
      if (dashboard) handleUpdateChallenge(R);
      d.screenId = -1;
      break;
    case 3:
      d.hostMode = 7;
      AppStateMgr::SetForgotPswdLinkVisible(false);
      AppStateMgr::SetNotificationFrameActive(false);
      AppStateMgr::SetStepUpFrameActive(true);
      break;
    case 4:
      d.hostMode = dashboard ? kind : 8;
      break;
    default:
      d.hostMode = kind;
      break;
  }
}

// Verification from another device answers by itself unless the gateway asks for the manual way.
void AppWidget::prepareVerifyAuth(QORAAuthResponse* R, Dispatch& d) {
  R->challengeType = AppTypes::CHLNG_VERIFY_AUTH;
  d.autoAnswer = QStringLiteral("true");
  for (const QORAChallengeInfo_s& pair : R->challengeResponse.challengeInfo) {
    if (!keyIs(pair, AppLiterals::VA_ANS_MODE_MANUALKEY)) continue;
    if (valueIs(pair, AppLiterals::STR_TRUE)) {
      R->challengeType = AppTypes::CHLNG_VERIFY_AUTH_MANUAL;
      d.hostMode = 17;
      d.autoAnswer.clear();
    }
    break;
  }
}

// The only custom challenge with a screen is the national id; any other ends the login attempt
// with a user switch.
void AppWidget::prepareCustom(QORAAuthResponse* R, Dispatch& d) {
  const QJsonObject custom = QJsonDocument::fromJson(QByteArray::fromStdString(R->challengeText)).object();
  const QString name = custom.value(AppLiterals::J_CHLNGNAME).toString();
  const int attempts = custom.value(AppLiterals::J_ATTEMPTS_LEFT).toInt();
  if (name.compare(QLatin1String("NationalID"), Qt::CaseInsensitive) == 0) {
    HideShowSubHeader(AppTypes::CHLNG_NATIONAL_ID, QString(), QString(), true);
    if (attempts > 0) R->attemptsLeft = attempts;
    mnCurrentChallenge = AppTypes::CHLNG_NATIONAL_ID;
    d.screenId = WidgetManager::NATIONAL_ID_FRAME;
    d.hostMode = 18;
  } else {
    QString message = zvui::INVALID_CUSTOM_CHALLENGE.text();
    MBox::ShowMessage(AppTypes::MBICON_ERROR, message, 0);
    d.switchUser = true;
  }
}

void AppWidget::prepareLoginId(QORAAuthResponse*, Dispatch&) {
  if (AppStateMgr::IsAutoSubmitLoginID() && !AppStateMgr::GetSessionUsername().trimmed().isEmpty()) {
    emit AddLoginId(AppStateMgr::GetSessionUsername());
  } else {
    ShowLoginIDFrame(0);
  }
}

void AppWidget::hostChallenge(QWidget* S, int hostMode, QORAAuthResponse* R, QString& autoAnswer) {
  RemoveCurrentWidgetFromLayout();
  auto* H = qobject_cast<ChlngHandlerFrame*>(mpWidgetManager->getWidget(WidgetManager::CHALLENGE_HOST_FRAME));
  if (!H) return;
  disconnect(H, nullptr, nullptr, nullptr);
  disconnect(S, nullptr, nullptr, nullptr);
  H->addChallengeFrame(S);
  H->SetMode(hostMode);
  H->SetAdditionalInfo(R);

  ConnectIfDeclared(S, SIGNAL(handleAuthResponse(QORAAuthResponse*)), this, SLOT(handleAuthResponse(QORAAuthResponse*)));
  connect(H, SIGNAL(RequestProgressFrame()), this, SLOT(ShowProgressFrame()), Qt::UniqueConnection);
  ConnectIfDeclared(S, SIGNAL(RequestProgressFrame()), this, SLOT(ShowProgressFrame()));
  if (R->opMode == AppTypes::OP_MODE_STEP_UP) {
    ConnectIfDeclared(H, SIGNAL(ChallengeCancelRequested()), this, SLOT(Notification_StepUpAuth_Cancelled()));
  } else {
    connect(H, SIGNAL(ChallengeCancelRequested()), this, SIGNAL(RequestChallengeCancel()), Qt::UniqueConnection);
  }
  connect(H, SIGNAL(SwitchUser()), this, SIGNAL(RequestSwitchUser()), Qt::UniqueConnection);
  if (hostMode == 4) ConnectIfDeclared(S, SIGNAL(ForgotPassword()), this, SIGNAL(ForgotPassword()));
  connect(H, SIGNAL(ResendActivationCode()), this, SIGNAL(ResendActivationCode()), Qt::UniqueConnection);
  ConnectIfDeclared(H, SIGNAL(RegisterNewUser(AppTypes::QuickAppView)), this,
                    SLOT(RegisterNewUser(AppTypes::QuickAppView)));
  if (hostMode >= 15 && hostMode <= 17) {
    ConnectIfDeclared(S, SIGNAL(RequestActivateDeviceFallbackOption()), this, SLOT(ShowProgressFrame()));
    ConnectIfDeclared(S, SIGNAL(RequestActivateDeviceFallbackOption()), this,
                      SIGNAL(InitiateActivateDeviceFallbackOption()));
  }

  if (auto* manager = dynamic_cast<GuiChallengeManager*>(S)) manager->SetQoraChallenge(nullptr, R);

  if (hostMode == 0 || hostMode == 26) {
    auto* checkUser = qobject_cast<CheckUserFrame*>(S);
    connect(this, SIGNAL(HideCompleter()), S, SLOT(HideUserNameCompleter()), Qt::UniqueConnection);
    connect(S, SIGNAL(ShowForgotLoginIdframe(int)), this, SLOT(ShowLoginIDFrame(int)), Qt::UniqueConnection);
    connect(S, SIGNAL(GetTotpForUsers(QString)), this, SIGNAL(RequestTotpForUser(QString)), Qt::UniqueConnection);
    connect(S, SIGNAL(ForgotPasswsordByUserID(QString)), this, SIGNAL(AppWidgetForgotPasswsordByUserID(QString)),
            Qt::UniqueConnection);
    if (AppStateMgr::IsSwitchUser()) {
      AppStateMgr::SetSwitchUser(false);
    } else if (AppStateMgr::ShouldAutoPopulateUserID()) {
      QString remembered, error;
      utils::getIniConfigStr(QStringLiteral("CACHE"), QStringLiteral("REMEMBEREDGRP"), QString(), remembered, error);
      const QStringList names = remembered.split(QLatin1Char(';'), Qt::SkipEmptyParts);
      const QString user = text(R->userText);
      if (!names.isEmpty() && names.contains(user) && checkUser) checkUser->SetRememberedUserID(user);
    } else if (AppStateMgr::IsUserOnAutoMode()) {
      AppStateMgr::SetUserNameFieldEditableState(false);
      QString name = utils::getSystemUserName().trimmed();
      const QString domain = utils::getUserDnsDomain().trimmed();
      if (AppStateMgr::IsFQDNEnabled() && !domain.isEmpty()) name = name + QLatin1Char('@') + domain;
      if (checkUser) checkUser->SetUserID(name);
      if (R->challengeResponse.status.statusCode == 100) autoAnswer = name;
    }
  }

  placeHost(H);
  if (hostMode == 1 && R->opMode == 0) {
    if (auto* secQna = qobject_cast<SecQnAFrame*>(S)) secQna->ResetCursor();
  }
}

void AppWidget::reportChallenge(QORAAuthResponse* R, int mode, bool switchUser, const QString& autoAnswer) {
  const QORAError_s& error = R->error;
  const int status = R->challengeResponse.status.statusCode;
  const QString statusMessage = text(R->challengeResponse.status.statusMessage);
  bool statusReported = false;
  if (error.longErrorCode != 0) {
    TSLOG_WARN("Challenge auth error %d, %s", error.longErrorCode, error.errorString.c_str());
    QString message = plain(text(error.errorString));
    const bool information = error.errorCode == 410 || error.errorCode == 411;
    MBox::ShowMessage(information ? AppTypes::MBICON_INFO : AppTypes::MBICON_ERROR, message,
                      information ? 0 : error.longErrorCode);
  } else if (mode != 8 && status != 100) {
    TSLOG_WARN("Challenge auth status invalid %d, %s", status, R->challengeResponse.status.statusMessage.c_str());
    QString message = statusMessage.trimmed();
    if (message.isEmpty()) message = QStringLiteral("Request failed");
    message = plain(message);
    MBox::ShowMessage(AppTypes::MBICON_ERROR, message, status);
    statusReported = true;
  }
  if (!statusReported && mode == 8 && status != 0 && status != 100) {
    if (status == 118) {
      uiseam::ShowToast(zvui::PASSOWRD_EXPIRED_TOAST_HEADER.text(),
                        statusMessage.isEmpty() ? zvui::PASSOWRD_EXPIRED_TOAST_MESSAGE.text() : statusMessage);
    } else {
      QString message = plain(statusMessage);
      MBox::ShowMessage(AppTypes::MBICON_ERROR, message, status);
    }
  }
  if (switchUser) {
    emit RequestSwitchUser();
    return;
  }
  if (!autoAnswer.trimmed().isEmpty()) {
    R->answer = autoAnswer;
    handleAuthResponse(R);
  }
}

void AppWidget::ShowLoginIDFrame(int nOpmode) {
  ShowProgressFrame();
  if (QLayoutItem* item = ui->fraContent->layout()->itemAt(0)) {
    if (QWidget* first = item->widget()) {
      first->hide();
      first->setEnabled(false);
    }
  }
  QWidget* L = mpWidgetManager->getWidget(WidgetManager::LOGIN_ID_FRAME);
  if (!L) return;
  // Out of the content area before the host is wired again: after a hosted challenge the host
  // is the current widget, and taking it out drops every connection it has.
  RemoveCurrentWidgetFromLayout();
  L->setEnabled(true);
  ConnectIfDeclared(L, SIGNAL(RequestProgressFrame()), this, SLOT(ShowProgressFrame()));
  ConnectIfDeclared(L, SIGNAL(RequestHideProgressFrame()), this, SLOT(HideProgressFrame()));
  if (auto* loginId = qobject_cast<LoginIDFrame*>(L)) loginId->SetMode(nOpmode);

  auto* H = qobject_cast<ChlngHandlerFrame*>(mpWidgetManager->getWidget(WidgetManager::CHALLENGE_HOST_FRAME));
  if (!H) return;
  disconnect(H, nullptr, nullptr, nullptr);
  H->addChallengeFrame(L);
  connect(H, SIGNAL(RequestProgressFrame()), this, SLOT(ShowProgressFrame()), Qt::UniqueConnection);
  connect(H, SIGNAL(RequestHideProgressFrame()), this, SLOT(HideProgressFrame()), Qt::UniqueConnection);

  QString setHeader, recoverHeader;
  for (const QORAChallengeInfo_s& pair : AppStateMgr::GetLoginFrameDetails()) {
    if (keyIs(pair, AppLiterals::HEADER)) setHeader = text(pair.value).trimmed();
    if (keyIs(pair, AppLiterals::FORGOT_LID_HEADER)) recoverHeader = text(pair.value).trimmed();
  }
  if (setHeader.isEmpty()) setHeader = zvui::HEADER_LOGIN_ID.text();

  QORAAuthResponse_s local;
  QString header;
  if (nOpmode == 2) {
    HideShowSubHeader(AppTypes::CHLNG_NONE, zvui::LOGIN_HEADER_ICON.text(), QStringLiteral("RECOVER USERNAME"), true);
    local.challengeType = AppTypes::Challenge(20);
    header = recoverHeader;
    ConnectIfDeclared(L, SIGNAL(InitiateForgotLoginID(QString, QString)), this, SIGNAL(ForgotLoginId(QString, QString)));
    connect(H, SIGNAL(ChallengeCancelRequested()), this, SIGNAL(RequestChallengeCancel()), Qt::UniqueConnection);
  } else {
    HideShowSubHeader(AppTypes::CHLNG_NONE, zvui::LOGIN_HEADER_ICON.text(), QStringLiteral("SET ALTERNATE USERNAME"),
                      true);
    AppStateMgr::SetLoginIdMode(nOpmode == 1 ? 1 : 0);
    local.challengeType = AppTypes::Challenge(nOpmode == 1 ? 21 : 19);
    header = setHeader;
    ConnectIfDeclared(L, SIGNAL(InitiateAddLoginId(QString)), this, SIGNAL(AddLoginId(QString)));
    if (nOpmode == 1) {
      connect(H, SIGNAL(ChallengeCancelRequested()), this, SLOT(on_btnHome_clicked()), Qt::UniqueConnection);
    } else {
      connect(H, SIGNAL(ChallengeCancelRequested()), this, SIGNAL(RequestChallengeCancel()), Qt::UniqueConnection);
    }
  }
  mnCurrentChallenge = local.challengeType;
  H->SetFrameHeader(header);
  H->SetAdditionalInfo(&local);
  H->SetMode(19);
  if (auto* manager = dynamic_cast<GuiChallengeManager*>(L)) manager->SetQoraChallenge(nullptr, nullptr);
  placeHost(H);
}

void AppWidget::RestoreHostedChallenge() {
  HideProgressFrame();
  auto* H = qobject_cast<ChlngHandlerFrame*>(mpWidgetManager->getWidget(WidgetManager::CHALLENGE_HOST_FRAME));
  QWidget* screen = H ? H->currentChallengeFrame() : nullptr;
  auto* manager = dynamic_cast<GuiChallengeManager*>(screen);
  if (!manager || !mpHeldRecord || mbHeldRecordSubmitted) return;
  manager->SetQoraChallenge(nullptr, mpHeldRecord);
  screen->setEnabled(true);
}
