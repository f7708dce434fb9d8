// The object published to dashboard and quick-app pages under "ZAVRIDAPI". A placeholder with
// its signals: no page reaches it yet.
#pragma once

#include <QObject>
#include <QString>

class ZAVRID_APIJSBridge : public QObject {
  Q_OBJECT

 public:
  explicit ZAVRID_APIJSBridge(QObject* parent = nullptr);

 signals:
  void CP_RequestOpenExternalApp(QString path, QString exe, QString arguments);
  void CP_RequestShowUpdateCredentialsFrame(int credential);
  void CP_RequestShowDeviceMgmtFrame();
  void CP_RequestGetNotificationHistory();
  void CP_RequestHandleBrowser(QString url, QString specification);
  void CP_RequestQuickApp(QString url);
};
