/*
 * Fills the screen with one row per device, below a red notice when the status is the
 * cooling-period one, and frees the list with the screen. A change requested in a row passes
 * through onUpdateDeviceDetails, which remembers the row and emits a copy of its record;
 * onDeviceMgmtFrameReset then resets that same row. The copies sit in a static ring shared by all
 * frames, so they outlast the frame that emitted them.
 */
#include "ui/management/ssdm_frame.h"

#include "appcore/zv_logging.h"
#include "ui/management/device_mgmt_frame.h"
#include "ui_ssdm_frame.h"

#include <QDateTime>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <array>
#include <memory>

namespace {

constexpr int kCoolingPeriodStatus = 46;

// The copies that update requests carry to the SDK worker. The worker copies the record as
// soon as its slot runs and only one request is in flight at a time (the busy overlay covers
// the window until the answer), so a short ring outlives every reader by far.
QORADeviceDetails* keepCopy(const QORADeviceDetails& device) {
  static std::array<std::unique_ptr<QORADeviceDetails>, 16> ring;
  static size_t next = 0;
  // Storing here frees the record handed out 16 calls earlier, so a returned pointer holds until
  // the sixteenth call after its own. Neither slot nor index is locked: call this from one thread
  // only.
  ring[next] = std::make_unique<QORADeviceDetails>(device);
  QORADeviceDetails* copy = ring[next].get();
  next = (next + 1) % ring.size();
  return copy;
}

// When the end is empty, not a number or not a valid date, the text comes back with its
// placeholder still in it. Otherwise "1700000000000" becomes 14 November 2023, 22:13:20 UTC,
// written in local time.
QString coolingMessage(QString message, const QString& coolingEnd) {
  bool isNumber = false;
  const double milliseconds = coolingEnd.toDouble(&isNumber);
  if (!isNumber) {
    TSLOG_ERROR("Unable to translate epoch");
    return message;
  }
  const QDateTime end = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(milliseconds));
  if (!end.isValid()) {
    TSLOG_ERROR("Unable to translate cooling expiry time left, date invalid");
    return message;
  }
  return message.replace(QStringLiteral("__TIME__"), end.toLocalTime().toString(Qt::TextDate).trimmed());
}

}  // namespace

SSDMFrame::SSDMFrame(QWidget* parent) : QFrame(parent), ui(new Ui::SSDMFrame) {
  ui->setupUi(this);
}

SSDMFrame::~SSDMFrame() {
  delete ui;
  delete mpDeviceList;
}

void SSDMFrame::AddDevices(std::vector<QORADeviceDetails>* pDevices, int nStatus, QString qszMessage,
                           QString qszCoolingEnd) {
  mpDeviceList = pDevices;
  QVBoxLayout* layout = ui->verticalLayout;
  const bool cooling = nStatus == kCoolingPeriodStatus;
  if (cooling) {
    mpCoolingNotice = new QLabel(ui->wDeviceMgmtContents);
    mpCoolingNotice->setObjectName(QStringLiteral("lblCoolingPeriod"));
    // The message is the gateway's: shown as it is, never as markup.
    mpCoolingNotice->setTextFormat(Qt::PlainText);
    mpCoolingNotice->setWordWrap(true);
    mpCoolingNotice->setAlignment(Qt::AlignCenter);
    mpCoolingNotice->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    QFont font = mpCoolingNotice->font();
    font.setBold(true);
    font.setPointSize(8);
    mpCoolingNotice->setFont(font);
    mpCoolingNotice->setStyleSheet(
        QStringLiteral("QLabel{background-color: rgba(255, 0, 0, 10%);border-radius: 10px;padding: 3px;color: black;}"));
    if (!qszCoolingEnd.isEmpty()) mpCoolingNotice->setText(coolingMessage(qszMessage, qszCoolingEnd));
    layout->addWidget(mpCoolingNotice);
  }
  if (mpDeviceList) {
    for (QORADeviceDetails& device : *mpDeviceList) {
      auto* row = new DeviceMgmtFrame(this);
      row->AddDeviceDetails(device);
      row->ToggleEditDeleteDeviceButtonState(!cooling);
      layout->addWidget(row);
      connect(row, &DeviceMgmtFrame::UpdateDeviceDetails, this, &SSDMFrame::onUpdateDeviceDetails,
              Qt::UniqueConnection);
    }
  }
  // Added last, so the spare height gathers below the rows and keeps them at the top.
  layout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

void SSDMFrame::onUpdateDeviceDetails(QORADeviceDetails* pDevice) {
  // sender() names the row only while its signal is being delivered; a direct call leaves null
  // here. It is stored before the emit, so a receiver that answers at once already resets the
  // right row.
  mpActiveDeviceFrame = qobject_cast<DeviceMgmtFrame*>(sender());
  emit UpdateDeviceDetails(pDevice ? keepCopy(*pDevice) : nullptr);
}

void SSDMFrame::onDeviceMgmtFrameReset() {
  if (mpActiveDeviceFrame) mpActiveDeviceFrame->ResetDeviceMgmtFrame();
}
