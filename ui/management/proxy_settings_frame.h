// The proxy settings screen, reachable before the SDK is initialised: the desktop's proxy, a
// proxy given by hand, or none. Reading, storing (the password through the protected store)
// and applying belong to ProxyMgr; the SDK takes the stored settings at its initialisation, so
// a change after that is refused.
#pragma once

#include "appcore/app_types.h"

#include <QFrame>

namespace Ui {
class ProxySettingsFrame;
}

class ProxySettingsFrame : public QFrame {
  Q_OBJECT

 public:
  explicit ProxySettingsFrame(QWidget* parent = nullptr);
  ~ProxySettingsFrame() override;

  void PopulateProxySettings();
  void SetUiFields();
  void ClearAllFields();

  const AppProxy_s& proxy() const { return mAppProxy; }

 signals:
  void CancelClicked();

 private slots:
  void on_btnCancel_clicked();
  void on_rbManualProxy_toggled(bool checked);
  void on_rbNoProxy_toggled(bool checked);
  void on_rbSystemProxy_toggled(bool checked);
  void on_btnSubmit_clicked();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Q_DISABLE_COPY(ProxySettingsFrame)

  void readSystemProxy();
  // Host and port; user name, password and exception list.
  void setFieldsEnabled(bool address, bool others);
  // The three fields that system mode shows but never stores.
  void setCredentialFieldsReadOnly(bool readOnly);
  void refuse(const QString& reason);

  Ui::ProxySettingsFrame* ui;
  AppProxy_s mAppProxy;
};
