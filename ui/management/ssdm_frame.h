// The device list: an optional cooling-period notice and one DeviceMgmtFrame per registered
// device. The screen owns the list it is given; a row's request travels on as a copy of its
// record, since log-off may delete the screen before the SDK worker has read the record.
#pragma once

#include "sdk/qora_records.h"

#include <QFrame>
#include <QString>

#include <vector>

class DeviceMgmtFrame;
class QLabel;

namespace Ui {
class SSDMFrame;
}

class SSDMFrame : public QFrame {
  Q_OBJECT

 public:
  explicit SSDMFrame(QWidget* parent = nullptr);
  ~SSDMFrame() override;

  // Takes the list over. Status 46: the cooling period is active; its end, in milliseconds
  // since 1970, replaces "__TIME__" in the message, and no row can be changed.
  void AddDevices(std::vector<QORADeviceDetails>* pDevices, int nStatus, QString qszMessage, QString qszCoolingEnd);

  QLabel* coolingNotice() const { return mpCoolingNotice; }

 signals:
  void UpdateDeviceDetails(QORADeviceDetails* pDevice);

 public slots:
  void onDeviceMgmtFrameReset();
  void onUpdateDeviceDetails(QORADeviceDetails* pDevice);

 private:
  Q_DISABLE_COPY(SSDMFrame)

  Ui::SSDMFrame* ui;
  std::vector<QORADeviceDetails>* mpDeviceList = nullptr;
  DeviceMgmtFrame* mpActiveDeviceFrame = nullptr;
  QLabel* mpCoolingNotice = nullptr;
};
