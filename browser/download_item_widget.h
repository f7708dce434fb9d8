// One row of the download window: the file's name and source, a progress bar, a status text
// with sizes, speed and remaining time while it runs, and buttons to stop it, open the file,
// show it in its folder and remove the row. Rows restored from the list file have no download
// item. Byte counts are 64-bit throughout.
#pragma once

#include <QElapsedTimer>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFrame>
#include <QPointer>
#include <QUrl>
#include <QWebEngineDownloadItem>

namespace Ui {
class DownloadItemWidget;
}

class DownloadItemWidget : public QFrame {
  Q_OBJECT
  Q_DISABLE_COPY(DownloadItemWidget)

 public:
  // The row owns item (none for a restored row) and deletes it with itself.
  DownloadItemWidget(QWebEngineDownloadItem* item, QWidget* parent);
  ~DownloadItemWidget() override;

  // Sets the row up for its item and picks the target; false when the download must not go on
  // (no target chosen).
  bool InitializeWidget();
  // The full target path in name; false when the user chose none.
  bool GetDownloadFileName(QString& name);
  // Moves the target of a download that has not started to path (the "Save as" choice).
  void SetTarget(const QString& path);
  // Shows a row from stored facts (restored rows, and refreshView).
  void DoLoad(QUrl& url, QFileInfo& file, bool& completed);
  // Shows the row again from its own facts unless its download runs; finds moved files.
  void refreshView();
  bool IsDownloadInProgress() const;
  QString GetFileURL() const;
  QString GetFilePath() const;
  bool GetDownloadStatus() const;
  void SetFileIcon(bool generic);
  void UpdateDownloadInfoLabel();

  // "%1 %2": bytes below 1024, whole kB below 1048576, else whole MB.
  static QString DataString(qint64 bytes);
  // The status text of a row: received of total, speed and remaining time while it runs
  // (total 0: unknown), or the size, or "... - Stopped" once it ended short of its total.
  static QString ProgressText(qint64 received, qint64 total, qint64 elapsedMs, bool ended);

 signals:
  void DeleteWidget();

 public slots:
  void updateWidget();
  void DownloadFinished();

 private slots:
  void on_btnStop_clicked();
  void on_btnOpen_clicked();
  void on_btnOpenInFolder_clicked();
  void on_btnCloseFrame_clicked();

 private:
  void setStruckOut(bool struck);
  void showFileMissing();
  // True when the file at path is there and may be handed to the desktop user; otherwise the
  // row says the file is gone, or the refusal is logged.
  bool mayHandToUser(const QString& path, const char* action);
  // The engine writes into a staging folder that only the program can read; the finished
  // file is then placed at the target with the desktop user's rights. False with the row
  // saying why when that fails.
  bool placeForUser();
  void removeStagingFolder();

  Ui::DownloadItemWidget* ui;
  QUrl fileUrl_;
  QFileInfo fileLocation_;  // the target in the user's folder
  QString stagingFolder_;   // where the engine writes, until the file is placed
  QString suggestedFileName_;
  bool completed_ = false;
  qint64 bytesReceived_ = 0;
  qint64 bytesTotal_ = 0;  // 0 while the total is unknown
  QElapsedTimer elapsed_;
  QPointer<QWebEngineDownloadItem> item_;
  QFileIconProvider iconProvider_;
};
