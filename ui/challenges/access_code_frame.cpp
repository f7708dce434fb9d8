/*
 * Runs the access-code screen, which either answers a challenge with a code the user types or
 * fetches a new code over HTTP and displays it. UpdateChallengeFrame picks the view from whether a
 * challenge or a record is held, then UpdateFrame fills and shows the widgets for it. The submit
 * button follows the same mode, handing over the typed code or running generateAccessCode. That
 * request waits in a local event loop, so the screen can be used again or destroyed before the
 * reply is read; mbGenerating and guarded pointers cover those cases.
 */
#include "ui/challenges/access_code_frame.h"

#include "appcore/app_literals.h"
#include "appcore/app_settings.h"
#include "appcore/app_state_mgr.h"
#include "appcore/utils.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "ui/challenges/challenge_info.h"
#include "ui/challenges/chlng_handler_frame.h"
#include "ui/challenges/mbox.h"
#include "services/extra_ca.h"
#include "ui_access_code_frame.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

using challengeinfo::KeyIs;
using challengeinfo::Value;

namespace {

const char kGeneratePath[] = "/WSH/rest/generateOTP.htm";
const char kGenerateFailed[] = "Failed to generate access code, error : %1";

}  // namespace

AccessCodeFrame::AccessCodeFrame(QWidget* parent) : CodeChallengeFrame(parent), ui(new Ui::AccessCodeFrame) {
  ui->setupUi(this);
  setCodeWidgets({ui->btnSubmit, ui->btnCancel, ui->fraAdditionalInfo, ui->lblInfo},
                 {ui->leAccessCodeValue, ui->lblSwitchUser, ui->lblResendActCode}, zvui::PH_ACCESS_CODE.text());
  ui->leValidity->setPlaceHolderMsg(zvui::PH_ACCESS_VALIDITY.text());
  // Only a starting value: UpdateFrame hides this field and moves the proxy to the widget its view
  // uses.
  setFocusProxy(ui->leValidity);
  // The key comes from the record and the code from the service's reply, so neither may be
  // rendered as markup.
  ui->lblAccessCodeKey->setTextFormat(Qt::PlainText);
  ui->lblAccessCodeValue->setTextFormat(Qt::PlainText);
  ui->lblAccessCodeValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

AccessCodeFrame::~AccessCodeFrame() {
  delete ui;
}

void AccessCodeFrame::ClearChallengeFrame() {
  ui->lblAccessCodeKey->clear();
  ui->lblAccessCodeValue->clear();
  ui->leAccessCodeValue->clear();
}

void AccessCodeFrame::UpdateChallengeFrame() {
  // The mode has to be set first, because UpdateFrame and manageLinkVisibility both read it.
  mnViewMode = (mpChallenge || mpAuthResponse) ? CHALLENGE_VIEW : GENERATE_VIEW;
  UpdateFrame();
  utils::CheckCapsLockState();
  manageLinkVisibility();
}

void AccessCodeFrame::UpdateFrame() {
  EnableDisableLineEdit(true);
  QString challengeHeader;
  QString generateHeader;
  for (const QORAChallengeInfo_s& info : challengeinfo::List(mpAuthResponse)) {
    const QString value = Value(info.value);
    if (KeyIs(info.key, AppLiterals::HEADER)) {
      challengeHeader = value;
    } else if (KeyIs(info.key, AppLiterals::PLACEHOLDER)) {
      ui->leAccessCodeValue->setPlaceHolderMsg(value.isEmpty() ? zvui::PH_ACCESS_CODE.text() : value);
    } else if (KeyIs(info.key, AppLiterals::VALIDITY_PLACEHOLDER)) {
      ui->leValidity->setPlaceHolderMsg(value.isEmpty() ? zvui::PH_ACCESS_VALIDITY.text() : value);
    } else if (KeyIs(info.key, AppLiterals::GENERATE_TOTP_HEADER)) {
      generateHeader = value;
    }
  }

  const bool challengeView = mnViewMode == CHALLENGE_VIEW;
  QString header;
  if (challengeView) {
    header = challengeHeader;
    if (header.isEmpty()) {
      // Without a header of its own, the e-mail and SMS codes name their channel, also in the
      // field's hint.
      const int type = mpAuthResponse ? int(mpAuthResponse->challengeType) : -1;
      if (type == AppTypes::CHLNG_SMS_ACCESS_CODE) {
        // Replaces a hint the record may have supplied, since the loop over its entries has
        // already run.
        ui->leAccessCodeValue->setPlaceHolderMsg(zvui::PH_SMS_ACCESS_CODE.text());
        header = zvui::HEADER_SMS_ACCESS_CODE.text();
      } else if (type == AppTypes::CHLNG_EMAIL_ACCESS_CODE) {
        ui->leAccessCodeValue->setPlaceHolderMsg(zvui::PH_EMAIL_ACCESS_CODE.text());
        header = zvui::HEADER_EMAIL_ACCESS_CODE.text();
      } else {
        header = zvui::ACCESS_CODE_VERIFY.text();
      }
    }
    // A challenge without a record also selects this view, so the record can still be null here.
    if (mpAuthResponse) {
      ui->lblAccessCodeKey->setText(QString::fromStdString(mpAuthResponse->verificationKey));
      ui->lblAttempts->setText(zvui::ATTEMPTS_LEFT.text().arg(mpAuthResponse->attemptsLeft));
    }
  } else {
    header = generateHeader.isEmpty() ? zvui::GENERATE_TOTP.text() : generateHeader;
  }

  showKeyLine(ui->lblAccessCode, ui->lblAccessCodeKey, challengeView);
  ui->leAccessCodeValue->setVisible(challengeView);
  ui->lblAttempts->setVisible(challengeView);
  ui->lblAccessCodeValueDisplay->setVisible(!challengeView);
  ui->lblAccessCodeValue->setVisible(!challengeView);
  // The generation request carries no validity, so the field would only mislead.
  ui->lblValidity->hide();
  ui->leValidity->hide();
  // The generate view has no field to type in: the keys (Return, Escape) go to its Submit, not
  // to the hidden validity field, where they would reach nothing.
  setFocusProxy(challengeView ? static_cast<QWidget*>(ui->leAccessCodeValue) : ui->btnSubmit);
  if (!challengeView) ui->btnSubmit->setFocus(Qt::OtherFocusReason);
  if (ChlngHandlerFrame* frameHost = host()) frameHost->SetFrameHeader(header);
}

void AccessCodeFrame::manageLinkVisibility() {
  showLinks(mnViewMode == CHALLENGE_VIEW, zvui::RESEND_ACCESS_CODE_LINK.text());
}

void AccessCodeFrame::on_btnSubmit_clicked() {
  if (mnViewMode == CHALLENGE_VIEW) {
    submitCode(zvui::EMPTY_ACCESS_CODE_VALUE.text());
  } else {
    generateAccessCode();
  }
}

// Posts an empty request and returns only when the reply has finished or failed. A reply whose
// status-code header is 0 carries the code in its body; anything else becomes a message, shown
// after the clean-up.
void AccessCodeFrame::generateAccessCode() {
  // Return in the view while a request runs must not start a second one inside the first loop.
  if (mbGenerating) return;
  mbGenerating = true;
  // The host may be destroyed during the wait, so it is tested again before its progress display
  // is taken down.
  QPointer<ChlngHandlerFrame> frameHost = host();
  if (frameHost) frameHost->HandleProgressFrameReq();

  QString profileHost;
  int profilePort = 0;  // the service has its own port, not the gateway's
  AppStateMgr::GetCurrentProfileHostPort(profileHost, profilePort);
  QUrl url;
  // Scheme and port come from the settings, the host from the current profile. Trimming matters
  // because QUrl rejects a scheme or host with blanks around it.
  url.setScheme(AppSettings::Text("app_access_code_scheme").trimmed());
  url.setHost(profileHost.trimmed());
  url.setPort(int(AppSettings::Integer("app_access_code_port")));
  url.setPath(QLatin1String(kGeneratePath));

  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
  request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
  // A line break in the name would end the header and start another one.
  QString userId = AppStateMgr::GetSessionUsername();
  userId.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
  request.setRawHeader(QByteArrayLiteral("userId"), userId.toLatin1());
  if (url.scheme() == QLatin1String("https")) request.setSslConfiguration(ExtraCa::SslConfiguration());
  // Ends a transfer on which no data moves for this long. A value of 0 switches the limit off, and
  // the loop below could then wait for as long as the connection stays open.
  request.setTransferTimeout(int(AppSettings::Integer("app_access_code_timeout_ms")));

  QPointer<AccessCodeFrame> self(this);
  // The manager is local and owns the reply, so the early return below frees both.
  QNetworkAccessManager manager;
  QEventLoop loop;
  // Quitting the loop is only a wake-up: the while test checks the reply itself, so one that has
  // already finished never enters the loop.
  QObject::connect(&manager, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);
  QNetworkReply* reply = manager.post(request, QByteArray());
  while (!reply->isFinished()) loop.exec();

  // Comes before the check on this screen, because the host can outlive it and would otherwise
  // keep showing progress.
  if (frameHost) frameHost->HandleProgressFrameReqHide();
  // The frame cache may have dropped the screen while the loop ran.
  if (!self) return;

  QString message;
  int code = 0;
  if (reply->error() != QNetworkReply::NoError) {
    QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    // Without an HTTP reply (refused, timed out) the phrase is empty: say what went wrong.
    if (reason.trimmed().isEmpty()) reason = reply->errorString();
    message = QString::fromLatin1(kGenerateFailed).arg(reason);
  } else if (reply->rawHeader(QByteArrayLiteral("status-code")) != QByteArrayLiteral("0")) {
    message = QString::fromLatin1(kGenerateFailed).arg(reply->errorString());
    // A missing header also counts as a failure, since an empty value differs from "0"; toInt then
    // gives 0, while "17" gives 17.
    code = reply->rawHeader(QByteArrayLiteral("status-code")).toInt();
  } else {
    QByteArray body = reply->readAll();
    const int nul = body.indexOf('\0');
    // Whatever follows the first zero byte is dropped: a body of "4711", a zero byte and "xy"
    // shows 4711.
    if (nul >= 0) body.truncate(nul);
    ui->lblAccessCodeValue->setText(QString::fromLatin1(body).trimmed());
  }
  reply->deleteLater();
  // Reset before the error box opens, so that a new attempt is not refused on account of this
  // finished one.
  mbGenerating = false;
  if (!message.trimmed().isEmpty()) {
    TSLOG_NOTIFY("%s", message.toUtf8().constData());
    MBox::ShowMessage(AppTypes::MBICON_ERROR, message, code);
  }
}
