/*
 * Shows one challenge widget at a time under a header and passes signals both ways: Submit
 * visibility and information text down to the widget, its cancel and link requests up to the
 * host's listeners. addChallengeFrame makes these connections and RemoveCurrentChallengeFrame cuts
 * them, so what SetMode and SetAdditionalInfo send reaches only a widget that has already been
 * added. The information text follows from the challenge type unless the response brings its own.
 */
#include "ui/challenges/chlng_handler_frame.h"

#include "appcore/app_literals.h"
#include "appcore/app_state_mgr.h"
#include "appcore/zvui_strings.h"
#include "ui/challenges/challenge_info.h"
#include "ui/challenges/signature_connect.h"
#include "ui_chlng_handler_frame.h"

#include <QKeyEvent>
#include <QVBoxLayout>

namespace {

QString defaultInfo(const QORAAuthResponse_s& response) {
  switch (int(response.challengeType)) {
    case 0: return zvui::CU_ADDITIONAL_INFO.text();
    case 1:
    case 2:
      if (response.opMode == 0) return zvui::SECQA_VERIFY_ADDITIONAL_INFO.text();
      // The usual hint invites a question of the user's own: not where the gateway forbids them.
      if (!challengeinfo::CustomQuestionsAllowed(response.challengeResponse.challengeInfo)) {
        return zvui::SECQA_SET_ADDITIONAL_INFO.text();
      }
      return zvui::SECQA_ADDITIONAL_INFO.text();
    case 3: return zvui::ACT_CODE_INFO.text();
    case 7: return zvui::STEP_UP_NOTF_PASS_LBLINFO.text();
    case 11:
    case 12: return zvui::ACCESS_CODE_INFO.text();
    case 19:
    case 21: return zvui::SET_GET_LOGIN_ID_LBLINFO.text();
    case 20: {
      // A resource file may give the text a %1 for the application's name.
      QString text = zvui::FORGOT_LOGIN_ID_LBLINFO.text();
      // Unlike QString::arg, replace leaves a text without %1 unchanged and prints no warning.
      return text.replace(QLatin1String("%1"), AppStateMgr::GetAppName());
    }
    default: return QString();
  }
}

QString additionalInfo(const QORAAuthResponse_s* response) {
  if (!response) return QString();
  QString text = defaultInfo(*response);
  const std::string key = AppLiterals::ADDITIONAL_INFO.toStdString();
  for (const QORAChallengeInfo_s& info : response->challengeResponse.challengeInfo) {
    // The key has to match exactly, letter case and spaces included. The first match wins and
    // replaces the default even if its value is empty.
    if (info.key == key) return QString::fromStdString(info.value).trimmed();
  }
  return text;
}

}  // namespace

ChlngHandlerFrame::ChlngHandlerFrame(QWidget* parent) : QFrame(parent), ui(new Ui::ChlngHandlerFrame) {
  ui->setupUi(this);
  // Headers may come from the gateway's challenge information: shown as text, never as markup.
  ui->lblHeader->setTextFormat(Qt::PlainText);
}

ChlngHandlerFrame::~ChlngHandlerFrame() {
  // The hosted frame belongs to the frame cache: hand it back unparented rather than delete it.
  RemoveCurrentChallengeFrame();
  // Deleted last, because taking the frame out reaches the layout through ui.
  delete ui;
}

void ChlngHandlerFrame::addChallengeFrame(QWidget* frame) {
  // Also makes it harmless to add the frame already hosted: its old connections are cut before new
  // ones are made.
  RemoveCurrentChallengeFrame();
  if (!frame) return;
  mpCurrentFrame = frame;
  ui->fraChlng->layout()->addWidget(frame);
  frame->show();
  frame->setEnabled(true);
  ConnectIfDeclared(this, SIGNAL(showSubmitButton(bool)), frame, SLOT(OnShowSubmitButton(bool)));
  ConnectIfDeclared(frame, SIGNAL(cancelClicked()), this, SIGNAL(ChallengeCancelRequested()));
  ConnectIfDeclared(this, SIGNAL(updateAdditionalInfo(QString)), frame, SLOT(OnUpdateAdditionalInfo(QString)));
  ConnectIfDeclared(frame, SIGNAL(switchUserLinkClicked()), this, SLOT(HandleSwitchUserLinkClick()));
  ConnectIfDeclared(frame, SIGNAL(resendActCodeLinkClicked(QString)), this, SLOT(HandleResendActivationCode(QString)));
  setFocusProxy(frame);
}

void ChlngHandlerFrame::RemoveCurrentChallengeFrame() {
  // The pointer turns null by itself if the frame was deleted while hosted; there is nothing left
  // to undo then.
  QWidget* frame = mpCurrentFrame.data();
  mpCurrentFrame = nullptr;
  if (!frame) return;
  ui->fraChlng->layout()->removeWidget(frame);
  frame->setParent(nullptr);
  frame->hide();
  frame->setEnabled(false);
  // This cuts every receiver of the frame's own signals, not just the host, so anyone else
  // listening has to connect again after the frame is hosted anew.
  QObject::disconnect(frame, nullptr, nullptr, nullptr);
  // Nor does the host keep talking to a frame it no longer shows.
  QObject::disconnect(this, nullptr, frame, nullptr);
  if (focusProxy() == frame) setFocusProxy(nullptr);
}

void ChlngHandlerFrame::SetMode(int type) {
  // Starting from everything shown undoes what an earlier type hid: after 22, a call with 0 brings
  // back both Submit and the header.
  emit showSubmitButton(true);
  ui->lblHeader->show();
  switch (type) {
    case 16:
      emit showSubmitButton(false);
      break;
    case 17:
      emit showSubmitButton(true);
      break;
    case 22:
    case 23:
      emit showSubmitButton(false);
      ui->lblHeader->hide();
      break;
    default:
      break;
  }
}

void ChlngHandlerFrame::SetFrameHeader(QString header) {
  ui->lblHeader->setText(header);
}

void ChlngHandlerFrame::SetAdditionalInfo(QORAAuthResponse_s* response) {
  // A null response sends an empty text.
  emit updateAdditionalInfo(additionalInfo(response));
}

void ChlngHandlerFrame::HandleProgressFrameReq() {
  emit RequestProgressFrame();
}

void ChlngHandlerFrame::HandleProgressFrameReqHide() {
  emit RequestHideProgressFrame();
}

void ChlngHandlerFrame::HandleSwitchUserLinkClick() {
  emit SwitchUser();
}

void ChlngHandlerFrame::HandleForgotPswdLinkClick() {
  // Progress is requested first, so directly connected receivers handle it before the action
  // itself starts.
  emit RequestProgressFrame();
  emit ForgotPassword();
}

void ChlngHandlerFrame::HandleRegisterNewUser() {
  emit RegisterNewUser(AppTypes::QAV_REGISTER);
}

void ChlngHandlerFrame::HandleForgotLoginId() {
  emit RequestProgressFrame();
  emit ShowForgotLoginIdframe(2);
}

void ChlngHandlerFrame::HandleResendActivationCode(QString qszChlngType) {
  emit RequestProgressFrame();
  // Any other type, an empty one included, asks for the activation code again.
  if (qszChlngType.trimmed().compare(QLatin1String("ACCESSCODE"), Qt::CaseInsensitive) == 0) {
    emit ResendAccessCode();
  } else {
    emit ResendActivationCode();
  }
}

void ChlngHandlerFrame::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    emit ChallengeCancelRequested();
    // An accepted key press does not travel on to the parent widgets, so Escape is not handled a
    // second time there.
    event->accept();
    return;
  }
  QFrame::keyPressEvent(event);
}
