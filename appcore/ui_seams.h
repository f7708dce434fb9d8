// The seams through which code shows a message box, a toast, the Windows-login prompt, a
// file dialog, a print dialog or the virtual keyboard. Each is a small interface with one process-wide
// instance: the program installs the widget presenters of ui/challenges at start-up
// (ChallengeDialogs::Install) and the browser its keyboard; tests install recording fakes.
// Without an installed instance a box answers false, a toast is dropped, the prompt is refused,
// a file or print dialog counts as cancelled and the keyboard stays hidden, each with a log record, so
// headless code never blocks on a dialog.
#pragma once

#include "appcore/app_types.h"

#include <QString>
#include <QStringList>

class QPrinter;
class QWidget;

namespace uiseam {

class MessageBox {
 public:
  virtual ~MessageBox() = default;
  // Shows the modal box; true when the user chose OK or "Yes". waitForPermit: take the
  // message-box permit `sem` as MBox::ShowMessage does (false for MBox::ShowMessageEx).
  virtual bool showMessage(AppTypes::MBIcon icon, const QString& text, int code, bool waitForPermit) = 0;
  // The question box with the remember-choice checkbox (MBox::ShowMessageWithUserPreference),
  // which holds the permit like showMessage. `checked` receives whether the checkbox was
  // ticked when the box closed (false when it was not shown). A presenter without a checkbox
  // answers through showMessage.
  virtual bool showMessageWithPreference(AppTypes::MBIcon icon, const QString& text, int code, bool showCheckBox,
                                         const QString& checkBoxText, bool& checked) {
    (void)showCheckBox;
    (void)checkBoxText;
    checked = false;
    return showMessage(icon, text, code, true);
  }
};

class Toast {
 public:
  virtual ~Toast() = default;
  virtual void showMessage(const QString& header, const QString& text) = 0;
};

class IwaPrompt {
 public:
  virtual ~IwaPrompt() = default;
  // Asks for Windows credentials for the target; true with both filled when the user submits.
  virtual bool requestIwaCreds(const QString& target, QString& user, QString& password) = 0;
};

class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // Asks for one existing file to open, starting in folder and offering the one filter
  // ("Name (pattern)"); readOnly opens the dialog read-only. Empty when the user cancelled.
  virtual QString getOpenFileName(const QString& caption, const QString& folder, const QString& filter,
                                  bool readOnly) = 0;
  // A modal save dialog offering proposedPath; the chosen path, empty when cancelled. A fake
  // that does not answer it counts as cancelled.
  virtual QString getSaveFileName(QWidget* parent, const QString& caption, const QString& proposedPath,
                                  const QString& filter) {
    (void)parent, (void)caption, (void)proposedPath, (void)filter;
    return QString();
  }
  // A modal open dialog in which several existing files may be chosen; empty when cancelled.
  virtual QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& folder,
                                       const QString& filter) {
    (void)parent, (void)caption, (void)folder, (void)filter;
    return QStringList();
  }
  // A modal dialog choosing one existing folder, starting in folder; empty when cancelled.
  virtual QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& folder) {
    (void)parent, (void)caption, (void)folder;
    return QString();
  }
};

class PrintDialog {
 public:
  virtual ~PrintDialog() = default;
  // Lets the user set up printer (destination, pages, ...); true when accepted.
  virtual bool setUpPrinter(QPrinter* printer, QWidget* parent) = 0;
};

class VirtualKeyboard {
 public:
  virtual ~VirtualKeyboard() = default;
  // Shows (true) or hides the on-screen keyboard; inputType "password" or "text".
  virtual void showVirtualKeyboard(bool show, const QString& inputType) = 0;
};

// Install (null removes). The caller keeps ownership; uninstall before deleting.
void SetMessageBox(MessageBox* box);
void SetToast(Toast* toast);
void SetIwaPrompt(IwaPrompt* prompt);
void SetFileDialog(FileDialog* dialog);
void SetVirtualKeyboard(VirtualKeyboard* keyboard);
void SetPrintDialog(PrintDialog* dialog);
MessageBox* GetMessageBox();
Toast* GetToast();
IwaPrompt* GetIwaPrompt();
FileDialog* GetFileDialog();
VirtualKeyboard* GetVirtualKeyboard();
PrintDialog* GetPrintDialog();

// What callers use.
bool ShowMessage(AppTypes::MBIcon icon, const QString& text, int code, bool waitForPermit = true);
bool ShowMessageWithPreference(AppTypes::MBIcon icon, const QString& text, int code, bool showCheckBox,
                               const QString& checkBoxText, bool& checked);
void ShowToast(const QString& header, const QString& text);
bool RequestIwaCreds(const QString& target, QString& user, QString& password);
QString GetOpenFileName(const QString& caption, const QString& folder, const QString& filter, bool readOnly);
void ShowVirtualKeyboard(bool show, const QString& inputType);
QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& proposedPath, const QString& filter);
QStringList GetOpenFileNames(QWidget* parent, const QString& caption, const QString& folder, const QString& filter);
QString GetExistingDirectory(QWidget* parent, const QString& caption, const QString& folder);
bool SetUpPrinter(QPrinter* printer, QWidget* parent);

}  // namespace uiseam
