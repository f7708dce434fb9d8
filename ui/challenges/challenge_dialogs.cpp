#include "ui/challenges/challenge_dialogs.h"

#include "app/core/app_state_mgr.h"
#include "app/core/message_box_permit.h"
#include "app/core/ui_seams.h"
#include "ui/challenges/iwa_dialog.h"
#include "ui/challenges/mbox.h"
#include "ui/challenges/toast_message.h"

#include <QMessageBox>

namespace {

class MessageBoxPresenter : public uiseam::MessageBox {
 public:
  bool showMessage(AppTypes::MBIcon icon, const QString& text, int code, bool waitForPermit) override {
    // On the GUI thread the permit is only tried: a box raised while another is open (from its
    // modal loop) must open rather than wait for itself.
    const bool held = waitForPermit && sem.tryAcquire(1);
    QMessageBox box(MBox::ParentWidget());
    box.setObjectName(QStringLiteral("MBox"));
    box.setTextFormat(Qt::PlainText);
    box.setText(code != 0 ? text + QStringLiteral("\n\nError Code: %1").arg(code) : text);
    switch (icon) {
      case AppTypes::MBICON_WARN: box.setIcon(QMessageBox::Warning); break;
      case AppTypes::MBICON_ERROR: box.setIcon(QMessageBox::Critical); break;
      case AppTypes::MBICON_CRITICAL: box.setIcon(QMessageBox::Critical); break;
      case AppTypes::MBICON_QUESTION: box.setIcon(QMessageBox::Question); break;
      default: box.setIcon(QMessageBox::Information); break;
    }
    if (icon == AppTypes::MBICON_QUESTION) {
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    } else {
      box.setStandardButtons(QMessageBox::Ok);
    }
    const int answer = box.exec();
    if (held) sem.release(1);
    return answer == QMessageBox::Ok || answer == QMessageBox::Yes;
  }
};

class ToastPresenter : public uiseam::Toast {
 public:
  void showMessage(const QString& header, const QString& text) override {
    if (ToastMessage* toast = ToastMessage::GetInstance()) toast->showMessage(header, text);
  }
};

class IwaPresenter : public uiseam::IwaPrompt {
 public:
  bool requestIwaCreds(const QString& target, QString& user, QString& password) override {
    IWADialog dialog(AppStateMgr::GetAppWidget());
    return dialog.RequestIwaCreds(target, user, password);
  }
};

MessageBoxPresenter g_box;
ToastPresenter g_toast;
IwaPresenter g_iwa;

}  // namespace

namespace ChallengeDialogs {

void Install() {
  uiseam::SetMessageBox(&g_box);
  uiseam::SetToast(&g_toast);
  uiseam::SetIwaPrompt(&g_iwa);
}

void Uninstall() {
  if (uiseam::GetMessageBox() == &g_box) uiseam::SetMessageBox(nullptr);
  if (uiseam::GetToast() == &g_toast) uiseam::SetToast(nullptr);
  if (uiseam::GetIwaPrompt() == &g_iwa) uiseam::SetIwaPrompt(nullptr);
}

}  // namespace ChallengeDialogs
