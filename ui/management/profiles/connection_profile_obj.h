// One row of the connection-profiles screen: the profile's name, a Select and (for imported
// profiles) a Delete button. The row only asks; the screen acts.
#pragma once

#include <QFrame>
#include <QString>

namespace Ui {
class ConnectionProfileObj;
}

class ConnectionProfileObj final : public QFrame {
  Q_OBJECT
  Q_DISABLE_COPY(ConnectionProfileObj)

 public:
  explicit ConnectionProfileObj(QWidget* parent = nullptr);
  ~ConnectionProfileObj() override;

  QString profileName() const { return mqszProfileName; }
  bool isInbuiltProfile() const { return mbInbuiltProfile; }

 signals:
  void DeleteProfileRequested(QString qszProfileName, ConnectionProfileObj* pProfileObject);
  void SelectProfileRequested(QString qszProfileName);

 public slots:
  void SelectionStateChanged(QString qszSelectedProfileName);
  void SetProfileData(QString qszProfileName, bool bInbuiltProfile = false);
  void on_btnDelete_clicked();
  void on_btnSelect_clicked();

 private:
  Ui::ConnectionProfileObj* ui;
  QString mqszProfileName;
  bool mbInbuiltProfile = false;
};
