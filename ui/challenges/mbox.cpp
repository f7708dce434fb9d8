#include "ui/challenges/mbox.h"

#include "appcore/app_state_mgr.h"
#include "appcore/message_box_permit.h"
#include "appcore/ui_seams.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "platform/user_launcher.h"
#include "ui_mbox.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QList>
#include <QPointer>
#include <QThread>

namespace {

QPointer<QWidget> g_parent;

// One box on the screen at a time. A message asked for while a box is open (a result handled
// inside that box's modal loop) waits for it: the same message again is dropped, another one is
// shown when the open box is closed; a question, whose caller needs the answer, waits there.
struct Message {
  AppTypes::MBIcon icon;
  QString text;
  int code;
  bool operator==(const Message& o) const { return icon == o.icon && code == o.code && text == o.text; }
};
QPointer<MBox> g_open;
Message g_openMessage{AppTypes::MBICON_INFO, QString(), 0};
QList<Message> g_waiting;

// What a screen reader says for the icon.
QString kindName(AppTypes::MBIcon kind) {
  switch (kind) {
    case AppTypes::MBICON_WARN: return QStringLiteral("Warning");
    case AppTypes::MBICON_ERROR: return QStringLiteral("Error");
    case AppTypes::MBICON_CRITICAL: return QStringLiteral("Critical");
    case AppTypes::MBICON_QUESTION: return QStringLiteral("Question");
    default: return QStringLiteral("Information");
  }
}

const ZvResStr& iconOf(AppTypes::MBIcon kind) {
  switch (kind) {
    case AppTypes::MBICON_WARN: return zvui::MB_WARN;
    case AppTypes::MBICON_ERROR: return zvui::MB_ERROR;
    case AppTypes::MBICON_CRITICAL: return zvui::MB_CRITICAL;
    case AppTypes::MBICON_QUESTION: return zvui::MB_QUESTION;
    default: return zvui::MB_INFO;
  }
}

bool onGuiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace

void MBox::SetParentWidget(QWidget* parent) {
  g_parent = parent;
}

QWidget* MBox::ParentWidget() {
  return g_parent.data();
}

bool MBox::ShowMessage(AppTypes::MBIcon aIcon, QString& qszStatusMsg, int nStatusCode) {
  return uiseam::ShowMessage(aIcon, qszStatusMsg, nStatusCode, true);
}

bool MBox::ShowMessageEx(AppTypes::MBIcon aIcon, QString& qszStatusMsg, int nStatusCode) {
  return uiseam::ShowMessage(aIcon, qszStatusMsg, nStatusCode, false);
}

bool MBox::ShowMessageWithUserPreference(AppTypes::MBIcon aIcon, QString& qszStatusMsg, int nStatusCode,
                                         bool bShowCheckBox, QString qszCheckBoxDisplayText,
                                         bool& bOutCBCheckState) {
  return uiseam::ShowMessageWithPreference(aIcon, qszStatusMsg, nStatusCode, bShowCheckBox, qszCheckBoxDisplayText,
                                           bOutCBCheckState);
}

bool MBox::IsBoxOpen() {
  return !g_open.isNull();
}

void MBox::DiscardWaiting() {
  if (!g_waiting.isEmpty()) TSLOG_NOTIFY("%d waiting message(s) dropped", int(g_waiting.size()));
  g_waiting.clear();
}

bool MBox::RunBox(AppTypes::MBIcon aIcon, const QString& qszStatusMsg, int nStatusCode, bool takePermit,
                  bool bShowCheckBox, const QString& qszCheckBoxDisplayText, bool& bOutCBCheckState) {
  bOutCBCheckState = false;
  if (!onGuiThread()) {
    TSLOG_ERROR("A message box was asked for off the GUI thread (code %d); not shown", nStatusCode);
    return false;
  }
  const Message asked{aIcon, qszStatusMsg, nStatusCode};
  if (g_open) {
    if (asked == g_openMessage || g_waiting.contains(asked)) {
      TSLOG_NOTIFY("The same message is on the screen already (code %d); not shown again", nStatusCode);
      return false;
    }
    if (aIcon != AppTypes::MBICON_QUESTION) {
      TSLOG_NOTIFY("A message (code %d) waits for the one on the screen", nStatusCode);
      g_waiting.append(asked);
      return false;
    }
    // The caller needs the answer now: the question comes once the box on the screen is closed.
    QEventLoop wait;
    while (g_open) {
      QMetaObject::Connection done = connect(g_open.data(), &QDialog::finished, &wait, &QEventLoop::quit);
      QMetaObject::Connection gone = connect(g_open.data(), &QObject::destroyed, &wait, &QEventLoop::quit);
      wait.exec();
      disconnect(done);
      disconnect(gone);
    }
  }
  // What the user is told goes to the log as well: a report of a fault names what the user saw.
  TSLOG_NOTIFY("Message box shown (code %d): %s", nStatusCode, qszStatusMsg.toUtf8().constData());
  // Only tried, never waited for: the box that holds the permit can only be closed by this thread.
  const bool held = takePermit && sem.tryAcquire(1);
  QPointer<MBox> box = new MBox(ParentWidget());
  g_open = box;
  g_openMessage = asked;
  // The box counts as gone once it is closed, before its modal loop has unwound.
  connect(box.data(), &QDialog::finished, box.data(), [box] {
    if (g_open == box) g_open.clear();
  });
  QString message = qszStatusMsg;
  const bool answer =
      box->ShowMessageBox(aIcon, message, nStatusCode, bShowCheckBox, qszCheckBoxDisplayText, bOutCBCheckState);
  if (g_open == box) g_open.clear();
  if (held) sem.release(1);
  delete box.data();
  // Messages that came while it was open follow, one at a time.
  while (!g_open && !g_waiting.isEmpty()) {
    const Message next = g_waiting.takeFirst();
    bool unused = false;
    RunBox(next.icon, next.text, next.code, true, false, QString(), unused);
  }
  return answer;
}

MBox::MBox(QWidget* parent) : ApplicationDialog(parent), ui(new Ui::MBox) {
  ui->setupUi(this);
  setDialogButtons(ui->btnSubmit, ui->btnCancel);
  setWindowTitle(QStringLiteral("%1 | V%2 : %3")
                     .arg(AppStateMgr::GetAppName(), AppStateMgr::GetAppVersion(), AppStateMgr::GetSdkVersion()));
  connect(ui->cbRememberUserChoice, &QCheckBox::stateChanged, this, &MBox::ToggleCancelButtonState,
          Qt::UniqueConnection);
  ui->cbRememberUserChoice->hide();
  ui->fraUserConsent->hide();
  // Links open as the desktop user, never as this (privileged) process.
  ui->lblErrMsg->setOpenExternalLinks(false);
  ui->lblErrMsg->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  connect(ui->lblErrMsg, &QLabel::linkActivated, this, &MBox::OpenLink);
}

MBox::~MBox() {
  delete ui;
}

void MBox::Prepare(AppTypes::MBIcon aIcon, const QString& qszStatusMsg, int nStatusCode, bool bShowCheckBox,
                   const QString& qszCheckBoxDisplayText) {
  if (aIcon == AppTypes::MBICON_QUESTION) {
    ui->btnSubmit->setText(QStringLiteral("Yes"));
    ui->btnCancel->setText(QStringLiteral("No"));
    ui->btnSubmit->show();
    ui->btnCancel->show();
    if (bShowCheckBox) {
      ui->cbRememberUserChoice->setText(qszCheckBoxDisplayText);
      ui->cbRememberUserChoice->setChecked(false);
      ui->fraUserConsent->show();
      ui->cbRememberUserChoice->show();
    }
  } else {
    ui->btnSubmit->setText(QStringLiteral("OK"));
    ui->btnSubmit->show();
    ui->btnCancel->hide();
  }
  ui->lblIcon->setStyleSheet(QStringLiteral("image: url(%1);").arg(iconOf(aIcon).text()));
  ui->lblIcon->setAccessibleName(kindName(aIcon));
  ui->lblErrMsg->setText(qszStatusMsg);
  if (nStatusCode != 0) {
    ui->lblErrCode->setText(QStringLiteral("Error Code: %1").arg(nStatusCode));
    ui->lblErrCode->show();
  } else {
    ui->lblErrCode->clear();
    ui->lblErrCode->hide();
  }
  ui->btnSubmit->setFocus(Qt::OtherFocusReason);
}

bool MBox::ShowMessageBox(AppTypes::MBIcon aIcon, QString& qszStatusMsg, int nStatusCode, bool bShowCheckBox,
                          QString qszCheckBoxDisplayText, bool& bOutCBCheckState) {
  Prepare(aIcon, qszStatusMsg, nStatusCode, bShowCheckBox, qszCheckBoxDisplayText);
  QPointer<MBox> self(this);
  exec();
  if (!self) {  // destroyed with its parent while open: nothing was chosen
    bOutCBCheckState = false;
    return false;
  }
  bOutCBCheckState = mbRememberChoice;
  return mbAnswer;
}

void MBox::on_btnSubmit_clicked() {
  mbAnswer = true;
  accept();
}

void MBox::on_btnCancel_clicked() {
  mbAnswer = false;
  reject();
}

void MBox::submitByKey() {
  on_btnSubmit_clicked();
}

void MBox::cancelByKey() {
  on_btnCancel_clicked();
}

void MBox::closeByButton() {
  mbAnswer = false;
  ui->cbRememberUserChoice->setChecked(false);
  reject();
}

void MBox::ToggleCancelButtonState(int bState) {
  if (bState == Qt::Unchecked) mbRememberChoice = false;
  if (bState == Qt::Checked) mbRememberChoice = true;
  ui->btnCancel->setEnabled(!mbRememberChoice);
}

void MBox::OpenLink(const QString& link) {
  const StartResult result = platform_open_with_desktop(link.toStdString());
  if (!result.started) TSLOG_WARN("Could not open the link: %s", result.error.c_str());
}
