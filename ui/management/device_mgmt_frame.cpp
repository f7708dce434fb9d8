/*
 * Shows one device record and lets the user rename or delete the device. The row works on the
 * caller's record through a pointer: a confirmed change is written into its name and status, and
 * UpdateDeviceDetails passes the same pointer on. mqszOperation remembers which change was begun
 * last, and ResetDeviceMgmtFrame uses it to decide what to undo. Whether the row is being edited
 * is kept in a property of the Edit button, not in a member.
 */
#include "ui/management/device_mgmt_frame.h"

#include "appcore/app_state_mgr.h"
#include "appcore/ui_seams.h"
#include "appcore/zvui_strings.h"
#include "ui_device_mgmt_frame.h"

#include <QDateTime>
#include <QIcon>
#include <QKeyEvent>
#include <QPixmap>

namespace {

// Set on the Edit button. Only CANCEL means that editing is under way; EDIT, an empty value or no
// value at all means the next click starts it.
const char* const kModeProperty = "MODE";
const QString kModeCancel = QStringLiteral("CANCEL");
const QString kModeEdit = QStringLiteral("EDIT");
const QString kOpEdit = QStringLiteral("EDIT");
const QString kOpDelete = QStringLiteral("DELETE");

// These two are written to the record's status as the requested change, in the same field that
// statusText reads; it has no text for them and would show "NA".
constexpr int kStatusUpdate = 2;
constexpr int kStatusDelete = 3;

QString statusText(int status) {
  switch (status) {
    case 1:
      return QStringLiteral("ACTIVE");
    case 4:
      return QStringLiteral("INACTIVE");
    case 5:
      return QStringLiteral("BLOCKED");
    case 6:
      return QStringLiteral("SUSPENDED");
    default:
      return QStringLiteral("NA");
  }
}

// Gateway stamps such as 2020-10-21T22:20:46.123Z, shown as they are, without a zone change.
// The gateway's list carries its stamps as milliseconds since 1970; a date-time text is shown as
// it came. Both without a time-zone conversion.
QString stampText(const std::string& stamp) {
  // For example 1603318846123 becomes "2020-10-21 22:20:46".
  const QString text = QString::fromStdString(stamp).trimmed();
  bool number = false;
  const qint64 ms = text.toLongLong(&number);
  if (number && ms >= 0) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  }
  // Nineteen characters are exactly date, blank and time to the second, so ".123Z" falls off.
  // Shorter text stays whole, and an empty stamp stays empty.
  return QString::fromStdString(stamp).replace(QLatin1Char('T'), QLatin1Char(' ')).left(19);
}

}  // namespace

DeviceMgmtFrame::DeviceMgmtFrame(QWidget* parent) : QFrame(parent), ui(new Ui::DeviceMgmtFrame) {
  ui->setupUi(this);
  ui->lblDevTypeIcon->setPixmap(QIcon(zvui::DEVICE_MGMT_DESKTOP_ICON.text()).pixmap(128, 128));
  ui->btnEdit->setIcon(QIcon(zvui::EDIT_DEVICE_ICON.text()));
  ui->btnDelete->setIcon(QIcon(zvui::DELETE_DEVICE_ICON.text()));
  ui->btnSelect->setIcon(QIcon(zvui::TICK_ICON.text()));
  ui->btnSelect->hide();
  ui->leDeviceName->setReadOnly(true);
}

DeviceMgmtFrame::~DeviceMgmtFrame() {
  delete ui;
}

// Keeps the address and not a copy, so the record must not move while the row is in use, as it
// would if a growing vector held it.
void DeviceMgmtFrame::AddDeviceDetails(QORADeviceDetails& device) {
  mpDeviceDetails = &device;
  ui->leDeviceName->setText(QString::fromStdString(device.devName));
  ui->lblStatusVal->setText(statusText(device.status));
  ui->lblCreatedTSVal->setText(stampText(device.createdTs));
  ui->lblLastAccessTSVal->setText(stampText(device.lastAccessedTs));
}

void DeviceMgmtFrame::ToggleEditDeleteDeviceButtonState(bool bEnable) {
  ui->btnEdit->setEnabled(bEnable);
  ui->btnDelete->setEnabled(bEnable);
}

// One button both starts and cancels editing; its mode property decides which.
void DeviceMgmtFrame::on_btnEdit_clicked() {
  ui->btnSelect->show();
  const QString mode = ui->btnEdit->property(kModeProperty).toString().trimmed();
  if (mode != kModeCancel) {
    ui->btnEdit->setProperty(kModeProperty, kModeCancel);
    ui->btnEdit->setIcon(QIcon(zvui::CROSS_ICON.text()));
    ui->leDeviceName->setReadOnly(false);
    ui->leDeviceName->setFocus();
    ui->leDeviceName->selectAll();
    ui->leDeviceName->setStyleSheet(
        QStringLiteral("border-width: 1px; border-style: solid; border-color: white white black white;"));
    return;
  }
  // Cancelling drops the typed text and shows the recorded name again.
  if (mpDeviceDetails) ui->leDeviceName->setText(QString::fromStdString(mpDeviceDetails->devName));
  ui->btnEdit->setProperty(kModeProperty, kModeEdit);
  ui->leDeviceName->setStyleSheet(QStringLiteral("{border-width: 0px;}"));
  ui->btnEdit->setIcon(QIcon(zvui::EDIT_DEVICE_ICON.text()));
  ui->leDeviceName->setReadOnly(true);
  ui->btnSelect->hide();
}

void DeviceMgmtFrame::on_btnSelect_clicked() {
  if (!mpDeviceDetails) return;
  mqszOperation = kOpEdit;
  // The old name has to be saved before DeviceNameChanged overwrites it in the record, since
  // ResetDeviceMgmtFrame restores it from here.
  mqszPrevDeviceName = QString::fromStdString(mpDeviceDetails->devName);
  ui->btnSelect->hide();
  ui->btnEdit->show();
  ui->btnEdit->setProperty(kModeProperty, QString());
  ui->btnEdit->setIcon(QIcon(zvui::EDIT_DEVICE_ICON.text()));
  ui->leDeviceName->setReadOnly(true);
  ui->leDeviceName->setStyleSheet(QStringLiteral("{border-width: none;}"));

  const QString name = ui->leDeviceName->text().trimmed();
  if (name.isEmpty()) {
    // The reset comes before the message, so the row is already back in editing, with the typed
    // text selected, when the user reads it.
    ResetDeviceMgmtFrame();
    uiseam::ShowMessage(AppTypes::MBICON_ERROR, QStringLiteral("Device name cannot be empty."), 0);
    return;
  }
  static const QString kForbidden = QStringLiteral("<>(){}[]");
  for (const QChar c : kForbidden) {
    if (name.contains(c)) {
      ResetDeviceMgmtFrame();
      uiseam::ShowMessage(
          AppTypes::MBICON_ERROR,
          QStringLiteral("Device name cannot contain any of the following - '<', '>', '(', ')', '{', '}', '[', ']'"), 0);
      return;
    }
  }
  DeviceNameChanged(name);
}

// The comparison is exact, so a change of letter case alone counts as a new name, while an
// unchanged name sends nothing. The record is changed before the signal because the receiver gets
// only its pointer.
void DeviceMgmtFrame::DeviceNameChanged(QString deviceName) {
  if (!mpDeviceDetails || deviceName.isEmpty()) return;
  const std::string utf8 = deviceName.toStdString();
  if (utf8 == mpDeviceDetails->devName) return;
  mpDeviceDetails->devName = utf8;
  mpDeviceDetails->status = kStatusUpdate;
  emit UpdateDeviceDetails(mpDeviceDetails);
}

void DeviceMgmtFrame::on_btnDelete_clicked() {
  if (!mpDeviceDetails) return;
  // Set before the question, because answering no calls ResetDeviceMgmtFrame, which reconnects
  // Delete only for this operation.
  mqszOperation = kOpDelete;
  // Further clicks do nothing until the row is reset or replaced.
  ui->btnDelete->disconnect();
  // The core takes a deletion of this device's identifier in any letter case as the deletion of
  // this device, and logs the user off after it: the question compares the same way, so that the
  // user is always warned first.
  const bool current =
      QString::fromStdString(mpDeviceDetails->devUUID).compare(AppStateMgr::GetDeviceUuid(), Qt::CaseInsensitive) == 0;
  const QString question =
      current ? QStringLiteral("The device you are trying to delete is current logged in device. You will be logged "
                               "out if you delete this device. Are you sure you want to continue?")
              : QStringLiteral("Are you sure you want to delete this device?");
  if (uiseam::ShowMessage(AppTypes::MBICON_QUESTION, question, 0)) {
    mpDeviceDetails->status = kStatusDelete;
    emit UpdateDeviceDetails(mpDeviceDetails);
  } else {
    ResetDeviceMgmtFrame();
  }
}

// Does nothing to the row when no change was begun, or when an earlier reset has already cleared
// the operation.
void DeviceMgmtFrame::ResetDeviceMgmtFrame() {
  if (mqszOperation == kOpEdit) {
    if (mpDeviceDetails) {
      mpDeviceDetails->devName = mqszPrevDeviceName.toStdString();
      mpDeviceDetails->status = kStatusUpdate;
    }
    // With the mode at EDIT, the call below takes the branch that starts editing. That branch
    // leaves the text of the field alone, so the user's input survives while the record gets its
    // old name back.
    ui->btnEdit->setProperty(kModeProperty, kModeEdit);
    on_btnEdit_clicked();
  } else if (mqszOperation == kOpDelete) {
    connect(ui->btnDelete, &QPushButton::clicked, this, &DeviceMgmtFrame::on_btnDelete_clicked, Qt::UniqueConnection);
  }
  mqszOperation.clear();
}

// Enter activates whichever of the three buttons has the focus, by calling its slot directly.
void DeviceMgmtFrame::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (ui->btnEdit->hasFocus() && ui->btnEdit->isEnabled()) {
      on_btnEdit_clicked();
    } else if (ui->btnDelete->hasFocus() && ui->btnDelete->isEnabled()) {
      on_btnDelete_clicked();
    } else if (ui->btnSelect->hasFocus() && ui->btnSelect->isEnabled()) {
      on_btnSelect_clicked();
    }
  }
  // Accepted for every key, so key presses that reach the row do not travel on to its parent
  // widgets.
  event->accept();
}
