// The seams through which code shows a message box, a toast, the Windows-login prompt, a file
// dialog or a print dialog. Each is a small interface with one process-wide instance: the
// program installs the widget presenters of ui/challenges at start-up
// (ChallengeDialogs::Install), tests install recording fakes. Without an installed instance a
// box answers false, a toast is dropped, the prompt is refused and a file or print dialog counts
// as cancelled, each with a log record, so headless code never blocks on a dialog.
#pragma once

#include "app/core/app_types.h"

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
  // A modal save dialog offering proposedPath; the chosen path, empty when cancelled.
  virtual QString getSaveFileName(QWidget* parent, const QString& caption, const QString& proposedPath,
                                  const QString& filter) = 0;
  // A modal open dialog in which several existing files may be chosen; empty when cancelled.
  virtual QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& folder,
                                       const QString& filter) = 0;
};

class PrintDialog {
 public:
  virtual ~PrintDialog() = default;
  // Lets the user set up printer (destination, pages, ...); true when accepted.
  virtual bool setUpPrinter(QPrinter* printer, QWidget* parent) = 0;
};

// Install (null removes). The caller keeps ownership; uninstall before deleting.
void SetMessageBox(MessageBox* box);
void SetToast(Toast* toast);
void SetIwaPrompt(IwaPrompt* prompt);
void SetFileDialog(FileDialog* dialog);
void SetPrintDialog(PrintDialog* dialog);
MessageBox* GetMessageBox();
Toast* GetToast();
IwaPrompt* GetIwaPrompt();
FileDialog* GetFileDialog();
PrintDialog* GetPrintDialog();

// What callers use.
bool ShowMessage(AppTypes::MBIcon icon, const QString& text, int code, bool waitForPermit = true);
void ShowToast(const QString& header, const QString& text);
bool RequestIwaCreds(const QString& target, QString& user, QString& password);
QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& proposedPath, const QString& filter);
QStringList GetOpenFileNames(QWidget* parent, const QString& caption, const QString& folder, const QString& filter);
bool SetUpPrinter(QPrinter* printer, QWidget* parent);

}  // namespace uiseam
