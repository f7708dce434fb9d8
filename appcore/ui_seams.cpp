/*
 * Forwards each request for user interaction to whichever presenter is installed at that moment.
 * Six process-wide pointers hold the presenters, and the free functions load the matching one,
 * call it on the caller's own thread and return its answer. When the pointer is null they log a
 * warning and return the answer a user's refusal would give. The setters only swap a pointer: they
 * neither delete the old presenter nor wait for a call still running in it, so its owner must let
 * such calls finish before deleting it.
 */
#include "appcore/ui_seams.h"

#include "appcore/zv_logging.h"

#include <atomic>

namespace uiseam {

namespace {
// Atomic so that installing on one thread and loading on another is no data race. This covers the
// pointer alone, not the presenter's own state.
std::atomic<MessageBox*> g_box{nullptr};
std::atomic<Toast*> g_toast{nullptr};
std::atomic<IwaPrompt*> g_iwa{nullptr};
std::atomic<FileDialog*> g_fileDialog{nullptr};
std::atomic<VirtualKeyboard*> g_keyboard{nullptr};
std::atomic<PrintDialog*> g_print{nullptr};
}  // namespace

void SetMessageBox(MessageBox* box) { g_box.store(box); }
void SetToast(Toast* toast) { g_toast.store(toast); }
void SetIwaPrompt(IwaPrompt* prompt) { g_iwa.store(prompt); }
void SetFileDialog(FileDialog* dialog) { g_fileDialog.store(dialog); }
void SetVirtualKeyboard(VirtualKeyboard* keyboard) { g_keyboard.store(keyboard); }
void SetPrintDialog(PrintDialog* dialog) { g_print.store(dialog); }
MessageBox* GetMessageBox() { return g_box.load(); }
Toast* GetToast() { return g_toast.load(); }
IwaPrompt* GetIwaPrompt() { return g_iwa.load(); }
FileDialog* GetFileDialog() { return g_fileDialog.load(); }
VirtualKeyboard* GetVirtualKeyboard() { return g_keyboard.load(); }
PrintDialog* GetPrintDialog() { return g_print.load(); }

bool ShowMessage(AppTypes::MBIcon icon, const QString& text, int code, bool waitForPermit) {
  // The pointer is loaded once into a local, so a concurrent SetMessageBox(nullptr) cannot make it
  // null between the test and the call.
  if (MessageBox* box = g_box.load()) return box->showMessage(icon, text, code, waitForPermit);
  TSLOG_WARN("No message box to show: %s (code %d)", text.toUtf8().constData(), code);
  return false;
}

bool ShowMessageWithPreference(AppTypes::MBIcon icon, const QString& text, int code, bool showCheckBox,
                               const QString& checkBoxText, bool& checked) {
  // Set before the lookup, so that without a box the caller reads false and not whatever the
  // variable held earlier.
  checked = false;
  if (MessageBox* box = g_box.load()) {
    return box->showMessageWithPreference(icon, text, code, showCheckBox, checkBoxText, checked);
  }
  TSLOG_WARN("No message box to show: %s (code %d)", text.toUtf8().constData(), code);
  return false;
}

void ShowToast(const QString& header, const QString& text) {
  if (Toast* toast = g_toast.load()) {
    toast->showMessage(header, text);
    return;
  }
  TSLOG_WARN("No toast to show: %s", text.toUtf8().constData());
}

bool RequestIwaCreds(const QString& target, QString& user, QString& password) {
  if (IwaPrompt* prompt = g_iwa.load()) return prompt->requestIwaCreds(target, user, password);
  TSLOG_WARN("No Windows-login prompt; request for %s refused", target.toUtf8().constData());
  // user and password keep what the caller passed in, so only the return value tells whether they
  // were filled.
  return false;
}

QString GetOpenFileName(const QString& caption, const QString& folder, const QString& filter, bool readOnly) {
  if (FileDialog* dialog = g_fileDialog.load()) return dialog->getOpenFileName(caption, folder, filter, readOnly);
  TSLOG_WARN("No file dialog to show: %s", caption.toUtf8().constData());
  return QString();
}

void ShowVirtualKeyboard(bool show, const QString& inputType) {
  if (VirtualKeyboard* keyboard = g_keyboard.load()) {
    keyboard->showVirtualKeyboard(show, inputType);
    return;
  }
  // Requests to hide the keyboard end here too when none is installed.
  TSLOG_WARN("No virtual keyboard to show (%s)", inputType.toUtf8().constData());
}

QString GetSaveFileName(QWidget* parent, const QString& caption, const QString& proposedPath, const QString& filter) {
  if (FileDialog* dialog = g_fileDialog.load()) return dialog->getSaveFileName(parent, caption, proposedPath, filter);
  TSLOG_WARN("No file dialog to ask \"%s\"; taken as cancelled", caption.toUtf8().constData());
  return QString();
}

QStringList GetOpenFileNames(QWidget* parent, const QString& caption, const QString& folder, const QString& filter) {
  if (FileDialog* dialog = g_fileDialog.load()) return dialog->getOpenFileNames(parent, caption, folder, filter);
  TSLOG_WARN("No file dialog to ask \"%s\"; taken as cancelled", caption.toUtf8().constData());
  return QStringList();
}

QString GetExistingDirectory(QWidget* parent, const QString& caption, const QString& folder) {
  // Folder choice shares the pointer with the file dialogs, so one SetFileDialog call serves all
  // four functions.
  if (FileDialog* dialog = g_fileDialog.load()) return dialog->getExistingDirectory(parent, caption, folder);
  TSLOG_WARN("No folder dialog to ask \"%s\"; taken as cancelled", caption.toUtf8().constData());
  return QString();
}

bool SetUpPrinter(QPrinter* printer, QWidget* parent) {
  if (PrintDialog* dialog = g_print.load()) return dialog->setUpPrinter(printer, parent);
  TSLOG_WARN("No print dialog; printing cancelled");
  // The printer has not been touched at this point; the caller must not print with it.
  return false;
}

}  // namespace uiseam
