#include "ui/challenges/challenge_dialogs.h"

#include "app/core/app_state_mgr.h"
#include "app/core/message_box_permit.h"
#include "app/core/ui_seams.h"
#include "ui/challenges/iwa_dialog.h"
#include "ui/challenges/mbox.h"
#include "ui/challenges/toast_message.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>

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

class FileDialogPresenter : public uiseam::FileDialog {
 public:
  QString getSaveFileName(QWidget* parent, const QString& caption, const QString& proposedPath,
                          const QString& filter) override {
    return QFileDialog::getSaveFileName(parent, caption, proposedPath, filter);
  }
  QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& folder,
                               const QString& filter) override {
    return QFileDialog::getOpenFileNames(parent, caption, folder, filter);
  }
};

class PrintDialogPresenter : public uiseam::PrintDialog {
 public:
  bool setUpPrinter(QPrinter* printer, QWidget* parent) override {
    QPrintDialog dialog(printer, parent);
    return dialog.exec() == QDialog::Accepted;
  }
};

MessageBoxPresenter g_box;
ToastPresenter g_toast;
IwaPresenter g_iwa;
FileDialogPresenter g_files;
PrintDialogPresenter g_print;

}  // namespace

namespace ChallengeDialogs {

void Install() {
  uiseam::SetMessageBox(&g_box);
  uiseam::SetToast(&g_toast);
  uiseam::SetIwaPrompt(&g_iwa);
  uiseam::SetFileDialog(&g_files);
  uiseam::SetPrintDialog(&g_print);
}

void Uninstall() {
  if (uiseam::GetMessageBox() == &g_box) uiseam::SetMessageBox(nullptr);
  if (uiseam::GetToast() == &g_toast) uiseam::SetToast(nullptr);
  if (uiseam::GetIwaPrompt() == &g_iwa) uiseam::SetIwaPrompt(nullptr);
  if (uiseam::GetFileDialog() == &g_files) uiseam::SetFileDialog(nullptr);
  if (uiseam::GetPrintDialog() == &g_print) uiseam::SetPrintDialog(nullptr);
}

}  // namespace ChallengeDialogs
