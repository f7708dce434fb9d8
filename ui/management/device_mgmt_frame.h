// One row of the device list: name, status and time stamps of a registered device, with Edit
// (or the cross while editing), the tick that confirms a new name, and Delete. The row changes
// its own record (name and status) in place and asks for the update through its signal.
#pragma once

#include "sdk/qora_records.h"

#include <QFrame>
#include <QString>

namespace Ui {
class DeviceMgmtFrame;
}

class DeviceMgmtFrame : public QFrame {
  Q_OBJECT

 public:
  explicit DeviceMgmtFrame(QWidget* parent = nullptr);
  ~DeviceMgmtFrame() override;

  // Shows the record; the row keeps its address (the list outlives the row).
  void AddDeviceDetails(QORADeviceDetails& device);
  // After a refused or failed change: a rename goes back to editing with the typed text, a
  // deletion re-arms Delete.
  void ResetDeviceMgmtFrame();

  QString operation() const { return mqszOperation; }

 signals:
  void UpdateDeviceDetails(QORADeviceDetails* pDevice);

 public slots:
  void DeviceNameChanged(QString deviceName);
  void on_btnDelete_clicked();
  void ToggleEditDeleteDeviceButtonState(bool bEnable);
  void on_btnEdit_clicked();
  void on_btnSelect_clicked();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Q_DISABLE_COPY(DeviceMgmtFrame)

  Ui::DeviceMgmtFrame* ui;
  QORADeviceDetails* mpDeviceDetails = nullptr;
  QString mqszOperation = QStringLiteral("NONE");
  QString mqszPrevDeviceName;
};
