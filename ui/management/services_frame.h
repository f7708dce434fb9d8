// The services screen: the port of the session's local proxy and one row per tunnelled service
// with an on/off switch. A flipped switch becomes ToggleService; the main window relays it to
// the application controller, whose answer arrives at ServiceHandled and either confirms the
// new state (from the state store's refreshed record) or puts the switch back.
#pragma once

#include "sdk/qora_records.h"

#include <QFrame>
#include <QMap>
#include <QString>

namespace Ui {
class ServicesFrame;
}

class ServicesFrame : public QFrame {
  Q_OBJECT

 public:
  explicit ServicesFrame(QWidget* parent = nullptr);
  ~ServicesFrame() override;

  // Fills the screen once from the state store.
  void PopulateServiceDetails();
  // Deletes every widget of the service grid, then the grid itself.
  void DestroyServices();

 signals:
  void ToggleService(QFrame* rSenderObj, QString pSvc, bool bState);

 public slots:
  // nRes 0: the store's record says the new state; else the switch goes back.
  void ServiceHandled(QFrame* rSenderObj, int nRes);
  void HandleServiceStateChanged(bool bState);

 private:
  Q_DISABLE_COPY(ServicesFrame)

  // The store hands out copies, so a record here is refreshed from it after each answer.
  QORAService_s* service(const QString& name);
  static QString portText(const QORAService_s& service);

  Ui::ServicesFrame* ui;
  QMap<QString, QORAService_s> mmapServices;
  QString mqszServiceName;
  int mnServiceRow = -1;
};
