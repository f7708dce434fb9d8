// The settings screen: the SDK log level, whether the application initialises by itself at
// launch, where downloads go and whether each asks first, and the application folder. Every
// change is written at once to the INI file and the state store; there is no save step.
#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>

namespace Ui {
class SettingsFrame;
}

class SettingsFrame : public QFrame {
  Q_OBJECT

 public:
  explicit SettingsFrame(QWidget* parent = nullptr);
  ~SettingsFrame() override;

  void SetupUiResources();

 public slots:
  void HandleAutoInit(bool bState);
  void HandleAlwaysAskBeforeDownloading(bool bState);
  // An empty level stands for the one stored in the INI file.
  void HandleLogLevelChange(QString qszLogLeveL = QString());

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // The folder dialog; tests answer it without a window. Empty when cancelled.
  virtual QString askForDownloadFolder(const QString& startFolder);

 private slots:
  void on_btnLogCopy_clicked();
  void on_btnChange_clicked();

 private:
  Q_DISABLE_COPY(SettingsFrame)

  void storeGeneralSetting(const QString& key, bool value);

  Ui::SettingsFrame* ui;
  QStringList mlstLogLevels;
};
