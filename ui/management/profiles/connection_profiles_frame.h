// The connection-profiles screen: the profiles with a Select and a Delete button per row, and a
// field with an Import button that takes a local file or an https URL. Everything it does goes
// through the connection-profile manager; a selection takes effect at the next SDK
// initialisation.
#pragma once

#include <QFrame>
#include <QString>
#include <QVector>

class ConnectionProfileObj;
class QKeyEvent;

namespace Ui {
class ConnectionProfilesFrame;
}

class ConnectionProfilesFrame final : public QFrame {
  Q_OBJECT
  Q_DISABLE_COPY(ConnectionProfilesFrame)

 public:
  explicit ConnectionProfilesFrame(QWidget* parent = nullptr);
  ~ConnectionProfilesFrame() override;

  void PopulateProfileSettings();
  void on_btnImport_ex();
  void EnableDisableUIElements(bool enable);

  // The rows in display order (tests and the window's screenshots read them).
  const QVector<ConnectionProfileObj*>& rows() const { return mvProfileObjs; }

 signals:
  void ConnectionProfileSettingsAborted();
  void RequestProgressFrame();
  void RequestProgressFrameHide();
  void ConnectionProfileSelectionChanged(QString qszSelectedProfileName);

 public slots:
  void on_btnImport_clicked();
  // Shows the file chooser and puts the chosen file into the field.
  void on_btnBrowse_clicked();
  void on_btnClose_clicked();
  void OnDeleteRequested(QString qszProfileName, ConnectionProfileObj* pProfileObj);
  void OnSelectRequested(QString qszProfileName);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The profile file the user chooses (trimmed); empty when cancelled.
  QString chooseProfileFile();
  Ui::ConnectionProfilesFrame* ui;
  QVector<ConnectionProfileObj*> mvProfileObjs;
};
