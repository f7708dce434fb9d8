/*
 * Lets the user choose between the desktop's proxy, a manual one and none, with mAppProxy as the
 * working copy behind the fields. PopulateProxySettings loads it through ProxyMgr and checks a
 * radio button, whose toggled slot then sets which fields can be used. Typed text stays in the
 * widgets until on_btnSubmit_clicked checks it, copies it into mAppProxy, stores it and applies
 * it. Because checking a button runs its slot at once, mAppProxy has to be right before setChecked
 * is called.
 */
#include "ui/management/proxy_settings_frame.h"

#include "appcore/app_state_mgr.h"
#include "appcore/ui_seams.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "services/proxy_mgr.h"
#include "ui_proxy_settings_frame.h"

#include <QKeyEvent>

namespace {

const QString kModeSystem = QStringLiteral("SYSTEM");
const QString kModeManual = QStringLiteral("MANUAL");
const QString kModeNone = QStringLiteral("NONE");

// Ignores case, so a stored "system" counts as SYSTEM.
bool isMode(const QString& mode, const QString& name) {
  return mode.compare(name, Qt::CaseInsensitive) == 0;
}

bool validPort(int port) {
  return port >= 1 && port <= 65535;
}

}  // namespace

ProxySettingsFrame::ProxySettingsFrame(QWidget* parent) : QFrame(parent), ui(new Ui::ProxySettingsFrame) {
  ui->setupUi(this);
  ui->leProxyHnip->setPlaceHolderMsg(zvui::PH_PXY_IP.text());
  ui->leProxyPort->setPlaceHolderMsg(zvui::PH_PXY_PORT.text());
  ui->leProxyUserName->setPlaceHolderMsg(zvui::PH_PXY_USER_NAME.text());
  ui->leProxyPassword->setPlaceHolderMsg(zvui::PH_PXY_PASSWORD.text());
  ui->teProxyBypassList->setPlaceholderText(zvui::PH_PXY_EXP_LIST.text());
  ui->fraProxyHnipPort->setEnabled(true);
  PopulateProxySettings();
}

ProxySettingsFrame::~ProxySettingsFrame() {
  delete ui;
}

// Fills mAppProxy directly; the combined host and port text that the call also returns is not
// needed here.
void ProxySettingsFrame::readSystemProxy() {
  ProxyMgr manager;
  QString hostPort;
  manager.GetSystemProxySpecs(&mAppProxy, hostPort);
}

// Shows the stored settings, or the desktop's proxy when nothing could be loaded. For a stored
// system mode the values are read afresh from the desktop, so a change made there since the last
// save shows up.
void ProxySettingsFrame::PopulateProxySettings() {
  ClearAllFields();
  ProxyMgr manager;
  if (manager.LoadProxySettingFromDatabase(&mAppProxy)) {
    if (isMode(mAppProxy.mode, kModeSystem)) {
      AppProxy_s system;
      QString hostPort;
      ProxyMgr().GetSystemProxySpecs(&system, hostPort);
      manager.ResetProxyCoordinates(&mAppProxy);
      mAppProxy.host = system.host;
      mAppProxy.port = system.port;
      mAppProxy.user = system.user;
      mAppProxy.password = system.password;
      mAppProxy.exceptions = system.exceptions;
      // Set before the radio button is checked: on_rbSystemProxy_toggled skips its own reading of
      // the desktop proxy when the mode is already SYSTEM.
      mAppProxy.mode = kModeSystem;
      ui->rbSystemProxy->setChecked(true);
      SetUiFields();
    } else if (isMode(mAppProxy.mode, kModeManual)) {
      ui->rbManualProxy->setChecked(true);
      SetUiFields();
    } else {
      // Takes NONE and also any mode text that is not recognised.
      ui->rbNoProxy->setChecked(true);
    }
    return;
  }
  TSLOG_NOTIFY("Loading default SYSTEM proxy settings");
  manager.ResetProxyCoordinates(&mAppProxy);
  readSystemProxy();
  ui->rbSystemProxy->setChecked(true);
  SetUiFields();
}

void ProxySettingsFrame::SetUiFields() {
  ui->leProxyHnip->setText(mAppProxy.host);
  // Port 0, which a manual entry without a host is saved with, leaves the field empty instead of
  // showing "0".
  if (validPort(mAppProxy.port)) {
    ui->leProxyPort->setText(QString::number(mAppProxy.port));
  } else {
    ui->leProxyPort->clear();
  }
  ui->leProxyUserName->setText(mAppProxy.user);
  ui->leProxyPassword->setText(mAppProxy.password);
  ui->teProxyBypassList->setPlainText(mAppProxy.exceptions);
}

// Resets mAppProxy as well as the widgets, so it has to run before settings are loaded, not after.
void ProxySettingsFrame::ClearAllFields() {
  ProxyMgr().ResetProxyCoordinates(&mAppProxy);
  ui->leProxyHnip->clear();
  ui->leProxyPort->clear();
  ui->leProxyUserName->clear();
  ui->leProxyPassword->clear();
  ui->teProxyBypassList->clear();
}

void ProxySettingsFrame::setFieldsEnabled(bool address, bool others) {
  ui->leProxyHnip->setEnabled(address);
  ui->leProxyPort->setEnabled(address);
  ui->leProxyUserName->setEnabled(others);
  ui->leProxyPassword->setEnabled(others);
  ui->teProxyBypassList->setEnabled(others);
}

void ProxySettingsFrame::setCredentialFieldsReadOnly(bool readOnly) {
  ui->leProxyUserName->setReadOnly(readOnly);
  ui->leProxyPassword->setReadOnly(readOnly);
  ui->teProxyBypassList->setReadOnly(readOnly);
}

// System mode shows what the desktop uses; what is typed into user, password or exceptions
// would be dropped by Save, so those fields are read-only there.
void ProxySettingsFrame::on_rbSystemProxy_toggled(bool checked) {
  // The signal also comes from the button that loses its check mark; only the newly checked one
  // may set up the fields.
  if (!checked) return;
  ui->fraProxyHnipPort->setEnabled(true);
  setFieldsEnabled(false, true);
  setCredentialFieldsReadOnly(true);
  // Skipped while mAppProxy is already in system mode, as it is when PopulateProxySettings checks
  // the button.
  if (!isMode(mAppProxy.mode, kModeSystem)) {
    ProxyMgr().ResetProxyCoordinates(&mAppProxy);
    readSystemProxy();
    SetUiFields();
  }
}

// Only unlocks the fields. Values already shown, such as the desktop's proxy, stay as a starting
// point for editing.
void ProxySettingsFrame::on_rbManualProxy_toggled(bool checked) {
  if (!checked) return;
  setFieldsEnabled(true, true);
  setCredentialFieldsReadOnly(false);
  ui->leProxyHnip->setFocus();
}

void ProxySettingsFrame::on_rbNoProxy_toggled(bool checked) {
  if (!checked) return;
  // Empties the fields as well as mAppProxy, so a later switch to manual starts blank.
  ClearAllFields();
  setFieldsEnabled(false, false);
}

// Logs and shows the reason but does not stop the caller, which has to return by itself.
void ProxySettingsFrame::refuse(const QString& reason) {
  const QString message = QStringLiteral("Unable to save proxy settings : ") + reason;
  TSLOG_ERROR("%s", qUtf8Printable(message));
  uiseam::ShowMessage(AppTypes::MBICON_ERROR, message, 0);
}

// Checks the chosen mode's input, then stores it and finally applies it. The manual checks come
// before the first write to mAppProxy, so refused input leaves the working copy as it was.
void ProxySettingsFrame::on_btnSubmit_clicked() {
  if (AppStateMgr::IsSdkInitialized()) {
    refuse(QStringLiteral(
        "Application wide proxy settings have already been saved on initialized. These changes will not be applied."));
    return;
  }
  ProxyMgr manager;
  if (ui->rbNoProxy->isChecked()) {
    manager.ResetProxyCoordinates(&mAppProxy);
    // Written after the reset, so the mode is NONE whatever the reset leaves there.
    mAppProxy.mode = kModeNone;
  } else if (ui->rbSystemProxy->isChecked()) {
    mAppProxy.mode = kModeSystem;
  } else if (ui->rbManualProxy->isChecked()) {
    const QString host = ui->leProxyHnip->text().trimmed();
    const QString portText = ui->leProxyPort->text().trimmed();
    const QString user = ui->leProxyUserName->text().trimmed();
    QString password = ui->leProxyPassword->text().trimmed();
    const QString exceptions = ui->teProxyBypassList->toPlainText().trimmed();
    bool isNumber = false;
    // "8080" passes. "80a" gives isNumber false and port 0, and "70000" is a number but fails
    // validPort, so both are refused when a host is given.
    const int port = portText.toInt(&isNumber);
    // A host needs a port the proxy can listen on; without a host the port is dropped anyway.
    if (!host.isEmpty() && (portText.isEmpty() || !isNumber || !validPort(port))) {
      refuse(QStringLiteral("Please enter valid proxy IP and Port"));
      return;
    }
    // A user name needs a password. The reverse case is no error: a password without a user name
    // is dropped just below.
    if (!user.isEmpty() && password.isEmpty()) {
      refuse(QStringLiteral("Please enter proper credentials"));
      return;
    }
    if (user.isEmpty()) password.clear();
    mAppProxy.host = host;
    mAppProxy.port = host.isEmpty() ? 0 : port;
    mAppProxy.user = user;
    mAppProxy.password = password;
    mAppProxy.mode = kModeManual;
    mAppProxy.exceptions = exceptions;
  }
  QString status;
  // Storing comes first, so settings that could not be saved are not applied to the running
  // application either.
  if (!manager.StoreProxySettingInDatabase(status, &mAppProxy)) {
    refuse(status);
    return;
  }
  if (AppStateMgr::IsSdkInitialized()) {
    uiseam::ShowMessage(AppTypes::MBICON_INFO, zvui::SAVE_PARENT_PROXY_APP_RESTART.text(), 0);
    return;
  }
  // The last argument is true only for mode NONE.
  manager.SetApplicationProxy(mAppProxy.host, mAppProxy.port, isMode(mAppProxy.mode, kModeNone));
  uiseam::ShowMessage(AppTypes::MBICON_INFO, zvui::SAVE_PARENT_PROXY.text(), 0);
}

void ProxySettingsFrame::on_btnCancel_clicked() {
  emit CancelClicked();
}

void ProxySettingsFrame::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (ui->btnSubmit->hasFocus()) {
      on_btnSubmit_clicked();
    } else if (ui->btnCancel->hasFocus()) {
      emit CancelClicked();
    }
  }
  // Accepts each key, used or not, so none travels on to the parent widget.
  event->accept();
}
