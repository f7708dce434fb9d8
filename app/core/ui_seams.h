// The seams through which code shows a message box, a toast or the Windows-login prompt. Each
// is a small interface with one process-wide instance: the program installs the widget
// presenters of ui/challenges at start-up (ChallengeDialogs::Install), tests install recording
// fakes. Without an installed instance a box answers false, a toast is dropped and the prompt
// is refused, each with a log record, so headless code never blocks on a dialog.
#pragma once

#include "app/core/app_types.h"

#include <QString>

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

// Install (null removes). The caller keeps ownership; uninstall before deleting.
void SetMessageBox(MessageBox* box);
void SetToast(Toast* toast);
void SetIwaPrompt(IwaPrompt* prompt);
MessageBox* GetMessageBox();
Toast* GetToast();
IwaPrompt* GetIwaPrompt();

// What callers use.
bool ShowMessage(AppTypes::MBIcon icon, const QString& text, int code, bool waitForPermit = true);
void ShowToast(const QString& header, const QString& text);
bool RequestIwaCreds(const QString& target, QString& user, QString& password);

}  // namespace uiseam
