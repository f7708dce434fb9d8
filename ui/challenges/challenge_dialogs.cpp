/*
 * Adapts the application's widget dialogs to the uiseam interfaces, so that callers reach them
 * through a registered pointer and need not know the widget classes. There is one static presenter
 * per interface, and none has data members: a call passes its arguments on to the dialog and hands
 * back what the dialog returns, if anything. Install() registers the five objects and Uninstall()
 * withdraws them; between the two the seams point at objects of this file.
 */
#include "ui/challenges/challenge_dialogs.h"

#include "appcore/app_state_mgr.h"
#include "appcore/ui_seams.h"
#include "ui/challenges/iwa_dialog.h"
#include "ui/challenges/mbox.h"
#include "ui/challenges/toast_message.h"
#include "ui/challenges/user_file_dialog.h"

#include <QFileDialog>
#include <QPointer>
#include <QPrintDialog>

namespace {

class MessageBoxPresenter : public uiseam::MessageBox {
 public:
  bool showMessage(AppTypes::MBIcon icon, const QString& text, int code, bool waitForPermit) override {
    // RunBox() reports the check box through a reference; this box has none, so the value is
    // dropped.
    bool unused = false;
    return MBox::RunBox(icon, text, code, waitForPermit, false, QString(), unused);
  }
  bool showMessageWithPreference(AppTypes::MBIcon icon, const QString& text, int code, bool showCheckBox,
                                 const QString& checkBoxText, bool& checked) override {
    // The caller cannot choose waitForPermit here: it is fixed to true for boxes with a check box.
    return MBox::RunBox(icon, text, code, true, showCheckBox, checkBoxText, checked);
  }
};

class ToastPresenter : public uiseam::Toast {
 public:
  void showMessage(const QString& header, const QString& text) override {
    // Without a toast instance the message is dropped silently; the caller is not told.
    if (ToastMessage* toast = ToastMessage::GetInstance()) toast->showMessage(header, text);
  }
};

class IwaPresenter : public uiseam::IwaPrompt {
 public:
  bool requestIwaCreds(const QString& target, QString& user, QString& password) override {
    // The dialog may go with its parent while it is open: only delete what is still there.
    QPointer<IWADialog> dialog = new IWADialog(AppStateMgr::GetAppWidget());
    const bool submitted = dialog->RequestIwaCreds(target, user, password);
    // QPointer turns null when the dialog is destroyed, and deleting null does nothing, so the
    // dialog is not freed twice.
    delete dialog.data();
    return submitted;
  }
};

// Every file dialog runs as the desktop user (ui/challenges/user_file_dialog.h).
class FileDialogPresenter : public uiseam::FileDialog {
 public:
  QString getOpenFileName(const QString& caption, const QString& folder, const QString& filter,
                          bool /*readOnly: the user's dialog is always read-only*/) override {
    // Ask() returns a list even for one file. value(0) takes the first entry and gives an empty
    // string for an empty list, where at(0) would be out of range. The save and folder dialogs
    // rely on the same.
    return UserFileDialog::Ask(UserFileDialog::Mode::Open, AppStateMgr::GetAppWidget(), caption, folder, filter)
        .value(0);
  }
  QString getSaveFileName(QWidget* parent, const QString& caption, const QString& proposedPath,
                          const QString& filter) override {
    return UserFileDialog::Ask(UserFileDialog::Mode::Save, parent, caption, proposedPath, filter).value(0);
  }
  QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& folder,
                               const QString& filter) override {
    return UserFileDialog::Ask(UserFileDialog::Mode::OpenMany, parent, caption, folder, filter);
  }
  QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& folder) override {
    return UserFileDialog::Ask(UserFileDialog::Mode::Folder, parent, caption, folder, QString()).value(0);
  }
};

class PrintDialogPresenter : public uiseam::PrintDialog {
 public:
  bool setUpPrinter(QPrinter* printer, QWidget* parent) override {
    QPrintDialog dialog(printer, parent);
    // exec() blocks until the user answers. The dialog works on the caller's printer object, so
    // the choices are found there afterwards and only the acceptance is returned.
    return dialog.exec() == QDialog::Accepted;
  }
};

// Static objects, because the seams are given bare addresses: a presenter must outlive its
// registration.
MessageBoxPresenter g_box;
ToastPresenter g_toast;
IwaPresenter g_iwa;
FileDialogPresenter g_fileDialog;
PrintDialogPresenter g_print;

}  // namespace

namespace ChallengeDialogs {

void Install() {
  uiseam::SetMessageBox(&g_box);
  uiseam::SetToast(&g_toast);
  uiseam::SetIwaPrompt(&g_iwa);
  uiseam::SetFileDialog(&g_fileDialog);
  uiseam::SetPrintDialog(&g_print);
}

void Uninstall() {
  // Each seam is cleared only while it still holds this file's presenter. If a test has put its
  // own fake in place of g_box, the comparison fails and the fake stays installed.
  if (uiseam::GetMessageBox() == &g_box) uiseam::SetMessageBox(nullptr);
  if (uiseam::GetToast() == &g_toast) uiseam::SetToast(nullptr);
  if (uiseam::GetIwaPrompt() == &g_iwa) uiseam::SetIwaPrompt(nullptr);
  if (uiseam::GetFileDialog() == &g_fileDialog) uiseam::SetFileDialog(nullptr);
  if (uiseam::GetPrintDialog() == &g_print) uiseam::SetPrintDialog(nullptr);
}

}  // namespace ChallengeDialogs
