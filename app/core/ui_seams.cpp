/*
 * Holds one process-wide pointer each for the message box, the toast and the Windows-login prompt,
 * and sends requests to whichever is installed. The pointers are atomic, so threads may set and
 * read them freely, but that does not keep an object alive while a call into it runs.
 */
#include "app/core/ui_seams.h"

#include "app/core/zv_logging.h"

#include <atomic>

namespace uiseam {

namespace {
std::atomic<MessageBox*> g_box{nullptr};
std::atomic<Toast*> g_toast{nullptr};
std::atomic<IwaPrompt*> g_iwa{nullptr};
}  // namespace

void SetMessageBox(MessageBox* box) { g_box.store(box); }
void SetToast(Toast* toast) { g_toast.store(toast); }
void SetIwaPrompt(IwaPrompt* prompt) { g_iwa.store(prompt); }
MessageBox* GetMessageBox() { return g_box.load(); }
Toast* GetToast() { return g_toast.load(); }
IwaPrompt* GetIwaPrompt() { return g_iwa.load(); }

bool ShowMessage(AppTypes::MBIcon icon, const QString& text, int code, bool waitForPermit) {
  // Loaded once, so the check and the call use the same box even if another thread replaces it in
  // between.
  if (MessageBox* box = g_box.load()) return box->showMessage(icon, text, code, waitForPermit);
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
  // user and password are left untouched here, so callers must check the result before using them.
  return false;
}

}  // namespace uiseam
