// The download window: one row per download of the browser's pages, newest first, kept across
// restarts in the list file "appviewer.ini" of the application directory (one group per user
// and connection profile). A singleton; closing the window only hides it.
#pragma once

#include <QFrame>
#include <QList>
#include <QString>

class DownloadItemWidget;
class QWebEngineDownloadItem;

namespace Ui {
class DownloadManager;
}

class DownloadManager : public QFrame {
  Q_OBJECT
  Q_DISABLE_COPY(DownloadManager)

 public:
  static DownloadManager* GetInstance();
  static void DestroyInstance();

  // A row for the download, its target and the "Save as" dialog; a download without a target
  // is cancelled and its row stays.
  void StartDownload(QWebEngineDownloadItem* item);
  void AddItemToDownloadList(DownloadItemWidget* row);

  void LoadDownloadManagerINISettings();
  void SaveDownloadManagerINISettings();
  void ClearDownloadManagerINISettings();
  QString getAbsoluteDownloadIniFileName() const;

  bool is_download_in_progress() const;
  // Refreshes every row (finding moved files), then shows, raises and activates the window.
  void show_download_manager();

 public slots:
  void DeleteItemFromDownloadList();
  // "Delete All": every row whose download does not run, and the user's group of the list file.
  void on_btnCleanList_clicked();
  void destroy_download_list();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  DownloadManager();
  ~DownloadManager() override;
  void showEmptyPictureIfEmpty();
  void takeRow(DownloadItemWidget* row);

  static DownloadManager* instance_;
  QList<DownloadItemWidget*> rows_;
  Ui::DownloadManager* ui;
};
