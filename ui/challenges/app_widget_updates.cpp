// The dashboard's own uses of the challenge host and its view page: changing the password or
// the secret question from the dashboard, and showing a generated time-based code.
//
// A credential update runs inside the dashboard: the window asks the SDK to start the update
// sequence, the SDK raises the challenge with the update operation mode, and the dispatch
// hands the record here. The challenge host then sits in the dashboard's view page instead of
// the content area, so the side panel and header stay as they are and Cancel goes back to the
// dashboard home rather than to the login screens.
#include "appcore/app_state_mgr.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "ui/challenges/app_widget.h"
#include "ui/challenges/chlng_handler_frame.h"
#include "ui/challenges/gui_challenge_manager.h"
#include "ui/challenges/mbox.h"
#include "ui/challenges/widget_manager.h"
#include "ui/management/control_panel_frame.h"
#include "ui/management/totp_frame.h"
#include "ui_app_widget.h"

namespace {

// What the window asks the SDK to update for a credential kind, and how it shows that update.
struct UpdateKind {
  int kind;
  const char* credentialName;
  int (*count)();
  int screenId;
  int hostMode;
};

const UpdateKind kUpdateKinds[] = {
    {AppTypes::CHLNG_PASSWORD, "Password", &AppStateMgr::GetUpdatePasswordChallengeCount, WidgetManager::PASSWORD_FRAME,
     6},
    {AppTypes::CHLNG_SEC_QA, "SecQA", &AppStateMgr::GetUpdateSecQaChallengeCount, WidgetManager::SECQNA_FRAME, 2},
};

const UpdateKind* updateKind(int kind) {
  for (const UpdateKind& row : kUpdateKinds) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

}  // namespace

void AppWidget::ShowUpdateFrame(int nChlngType) {
  const UpdateKind* row = updateKind(nChlngType);
  if (!row) return;
  // The dashboard offers the button only when the gateway listed the credential as updatable;
  // a bridge call of the web dashboard may still come without it.
  if (row->count() == 0) return;
  emit InitiateUpdateSequence(QString::fromLatin1(row->credentialName));
}

void AppWidget::handleUpdateChallenge(QORAAuthResponse* response) {
  if (!response) return;
  // The window keeps the record of the update screen, as it does for the login screens; it
  // goes when the next record replaces it.
  holdRecord(response);

  auto* dashboard = qobject_cast<ControlPanelFrame*>(mpWidgetManager->getWidget(WidgetManager::CONTROL_PANEL_FRAME));
  if (dashboard) dashboard->RemoveWidgetFromLayout();

  const UpdateKind* row = updateKind(response->challengeType);
  if (!row) {
    TSLOG_WARN("Credential update challenge %d has no update screen", int(response->challengeType));
    return;
  }
  auto* host = qobject_cast<ChlngHandlerFrame*>(mpWidgetManager->getWidget(WidgetManager::CHALLENGE_HOST_FRAME));
  if (row->kind == AppTypes::CHLNG_SEC_QA) {
    // A fresh secret-question screen: the previous one may still hold the questions of the
    // login or of an earlier update.
    if (host) host->RemoveCurrentChallengeFrame();
    mpWidgetManager->destroyWidget(WidgetManager::SECQNA_FRAME);
  }
  QWidget* screen = mpWidgetManager->getWidget(row->screenId);
  if (!dashboard || !host || !screen) {
    TSLOG_ERROR("Credential update screen %d cannot be shown", row->screenId);
    return;
  }

  disconnect(host, nullptr, nullptr, nullptr);
  disconnect(screen, nullptr, nullptr, nullptr);
  host->addChallengeFrame(screen);
  host->SetMode(row->hostMode);
  host->SetAdditionalInfo(response);
  connect(host, SIGNAL(ChallengeCancelRequested()), this, SLOT(on_btnHome_clicked()), Qt::UniqueConnection);
  connect(screen, SIGNAL(handleAuthResponse(QORAAuthResponse*)), this, SLOT(handleAuthResponse(QORAAuthResponse*)),
          Qt::UniqueConnection);
  if (auto* manager = dynamic_cast<GuiChallengeManager*>(screen)) manager->SetQoraChallenge(nullptr, response);

  // The dispatch reports nothing for a secret-question update, so an answer the SDK refused at
  // once would come back to the same screen without a word: say why here.
  if (row->kind == AppTypes::CHLNG_SEC_QA && response->error.longErrorCode != 0) {
    QString message = QString::fromStdString(response->error.errorString);
    MBox::ShowMessage(AppTypes::MBICON_ERROR, message, response->error.longErrorCode);
  }

  HideProgressFrame();
  dashboard->AddWidgetToLayout(host);
  host->setFocus(Qt::OtherFocusReason);
}

void AppWidget::ShowHideTotpButton() {
  const bool offered = AppStateMgr::GetTotpMode() != TOTP_MODE_OFF;
  ui->btnTotp->setVisible(offered);
  ui->btnTotp->setEnabled(offered);
}

void AppWidget::ShowTOTPFrame(QString qszUserID, QString qszTotp, int nTotpExpiryInSec, QORAError_s err) {
  if (err.longErrorCode != 0) {
    QString message = QString::fromStdString(err.errorString);
    MBox::ShowMessage(AppTypes::MBICON_ERROR, message, err.longErrorCode);
    on_btnHome_clicked();
    HideProgressFrame();
    return;
  }

  RemoveCurrentWidgetFromLayout();
  // Taking the dashboard out of the content area dropped its connections; it is wired again
  // here. A dashboard that the gateway did not configure was built as a button panel for the
  // update buttons alone, and its buttons must keep working after this view.
  AppTypes::ControlPanel_Mode mode = AppStateMgr::GetControlPanelMode();
  if (mode == AppTypes::CP_MODE_NONE) mode = AppTypes::CP_MODE_BUTTON_PANEL;
  auto* dashboard = qobject_cast<ControlPanelFrame*>(GetControlPanel(mode, QString()));
  auto* view = qobject_cast<TotpFrame*>(mpWidgetManager->getWidget(WidgetManager::TOTP_FRAME));
  if (!dashboard || !view) {
    TSLOG_ERROR("The time-based code cannot be shown");
    HideProgressFrame();
    return;
  }
  dashboard->RemoveWidgetFromLayout();
  HideShowSubHeader(AppTypes::CHLNG_NONE, zvui::TOTP_HEADER_ICON.text(), zvui::HEADER_TOTP.text(), true);
  if (AppStateMgr::GetTotpMode() == TOTP_MODE_OFFLINE) {
    ui->lblWelcome->setText(zvui::WELCOME_USER_TEXT.text().arg(qszUserID.trimmed()));
  }
  connect(view, SIGNAL(RegenerateTotpForUser(QString)), this, SIGNAL(RequestTotpForUser(QString)),
          Qt::UniqueConnection);
  view->ShowTotp(qszUserID, qszTotp, nTotpExpiryInSec);
  dashboard->AddWidgetToLayout(view);
  AddWidgetToLayout(dashboard);
  HideProgressFrame();
}
