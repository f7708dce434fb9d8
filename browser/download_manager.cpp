/*
 * Keeps the list of download rows in step with three places: the vector rows_, the layout that
 * shows them, and the user's group in the list file. Construction reads the group back into rows,
 * and destruction writes it out again before the rows go. New downloads and restored entries both
 * enter through AddItemToDownloadList; single removals and the clean button leave through takeRow.
 * The rows report their own removal by signal, so the manager finds the row to drop from the
 * sender.
 */
#include "browser/download_manager.h"

#include "appcore/app_literals.h"
#include "appcore/app_state_mgr.h"
#include "appcore/ui_seams.h"
#include "appcore/utils.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "browser/download_item_widget.h"
#include "browser/screen_fit.h"
#include "ui_download_manager.h"

#include <QCloseEvent>
#include <QDir>
#include <QMutex>
#include <QSettings>
#include <QWebEngineDownloadItem>

#include <memory>

DownloadManager* DownloadManager::instance_ = nullptr;

namespace {

// Index 0 gives the prefix, then "_0_", then the suffix. Load and save both build their keys here,
// so a changed format makes entries already in the file unreadable.
QString rowKey(int index, const QString& suffix) {
  return AppLiterals::DOWNLOAD_ITEM_PREFIX + QLatin1Char('_') + QString::number(index) + QLatin1Char('_') + suffix;
}

// One save at a time; a save that finds another running is dropped.
QMutex& saveLock() {
  // Allocated once and never deleted, so the mutex still exists while static objects are being
  // destroyed at exit.
  static QMutex* lock = new QMutex();
  return *lock;
}

// The list file, entered in the user's group; a missing file is logged with missingMessage and
// the read or write goes on.
std::unique_ptr<QSettings> openUserGroup(const QString& path, const char* missingMessage) {
  if (!utils::checkFileExists(path)) TSLOG_ERROR("%s", missingMessage);
  auto ini = std::make_unique<QSettings>(path, QSettings::IniFormat);
  ini->beginGroup(AppStateMgr::GetDownloadListIniName());
  return ini;
}

}  // namespace

DownloadManager::DownloadManager() : QFrame(nullptr), ui(new Ui::DownloadManager) {
  ui->setupUi(this);
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  ui->lblAppImage->setStyleSheet(QStringLiteral("image: url(%1);").arg(zvui::APP_IMAGE_WHITE_NEW.text()));
  ui->btnCleanList->setIcon(QIcon(zvui::BROWSER_CLEAR_LIST.text()));
  ui->lblDownloadEmptyImage->setPixmap(QIcon(zvui::DOWNLOAD_LIST_EMPTY.text()).pixmap(QSize(200, 200)));
  ui->downloadListLayout->setAlignment(Qt::AlignTop);
  // Needs setupUi done, because each restored row goes straight into the layout.
  LoadDownloadManagerINISettings();
  // Still needed after loading: with no stored rows AddItemToDownloadList never ran, so nothing
  // has set the picture yet.
  showEmptyPictureIfEmpty();
  // A scaled or small screen may offer less than the window's least height: the list scrolls.
  new ScreenFit(this);
}

DownloadManager::~DownloadManager() {
  // The order matters: saving reads rows_, and destroying the rows still uses the layout held by
  // ui.
  SaveDownloadManagerINISettings();
  destroy_download_list();
  delete ui;
}

DownloadManager* DownloadManager::GetInstance() {
  if (!instance_) instance_ = new DownloadManager();
  return instance_;
}

void DownloadManager::DestroyInstance() {
  if (!instance_) return;
  // Cuts the connections made from the manager's own signals before its destructor runs. Clearing
  // the pointer afterwards lets a later GetInstance build a fresh manager, which reads the list
  // file again.
  instance_->disconnect();
  delete instance_;
  instance_ = nullptr;
}

void DownloadManager::StartDownload(QWebEngineDownloadItem* item) {
  if (!item) return;
  auto* row = new DownloadItemWidget(item, this);
  const bool goOn = row->InitializeWidget();
  // Added even when the setup failed, so the cancelled download stays visible as a row.
  AddItemToDownloadList(row);
  if (!goOn) {
    item->cancel();
    return;
  }
  // The engine writes into the row's staging folder; the choice moves the row's target.
  const QString chosen = uiseam::GetSaveFileName(this, tr("Save as"), row->GetFilePath(), QString());
  if (chosen.isEmpty()) {
    item->cancel();
    return;
  }
  row->SetTarget(chosen);
  // Accepted last, since SetTarget is meant for a download that has not started.
  item->accept();
}

void DownloadManager::AddItemToDownloadList(DownloadItemWidget* row) {
  connect(row, &DownloadItemWidget::DeleteWidget, this, &DownloadManager::DeleteItemFromDownloadList,
          Qt::UniqueConnection);
  // Appended here but inserted at the top of the layout, so rows_ runs oldest first while the
  // window shows newest first. Saving follows rows_ and loading adds in the same order, which
  // keeps the display order across restarts.
  rows_.append(row);
  ui->downloadListLayout->insertWidget(0, row);
  showEmptyPictureIfEmpty();
}

void DownloadManager::takeRow(DownloadItemWidget* row) {
  // The row lives on until the event loop deletes it; without this a second DeleteWidget could
  // still arrive for it.
  disconnect(row, nullptr, this, nullptr);
  rows_.removeOne(row);
  ui->downloadListLayout->removeWidget(row);
  row->hide();
  // Later: the row may be the sender whose signal is being delivered.
  row->deleteLater();
}

void DownloadManager::DeleteItemFromDownloadList() {
  auto* row = qobject_cast<DownloadItemWidget*>(sender());
  // A direct call has no sender and does nothing; a row already taken out is ignored too.
  if (!row || !rows_.contains(row)) return;
  takeRow(row);
  showEmptyPictureIfEmpty();
}

void DownloadManager::on_btnCleanList_clicked() {
  if (rows_.isEmpty()) return;
  // Works on a copy because takeRow changes rows_ during the loop.
  const QList<DownloadItemWidget*> rows = rows_;
  for (DownloadItemWidget* row : rows) {
    if (!row->IsDownloadInProgress()) takeRow(row);
  }
  // Empties the whole group, including entries of rows that are still running; those are written
  // again by the next save.
  ClearDownloadManagerINISettings();
  showEmptyPictureIfEmpty();
}

void DownloadManager::destroy_download_list() {
  if (rows_.isEmpty()) return;
  const QList<DownloadItemWidget*> rows = rows_;
  // Emptied before the deletions, so rows_ never holds a pointer to a deleted row.
  rows_.clear();
  for (DownloadItemWidget* row : rows) {
    ui->downloadListLayout->removeWidget(row);
    delete row;
  }
}

QString DownloadManager::getAbsoluteDownloadIniFileName() const {
  return AppStateMgr::GetAppDirPath() + QLatin1Char('/') + AppLiterals::DOWNLOAD_LIST_FILE +
         AppLiterals::INI_EXTENSION;
}

void DownloadManager::LoadDownloadManagerINISettings() {
  const std::unique_ptr<QSettings> list =
      openUserGroup(getAbsoluteDownloadIniFileName(), "Loading download manager list failed: INI NOT FOUND");
  QSettings& ini = *list;
  const int size = ini.value(AppLiterals::DOWNLOAD_ITEM_SIZE, 0).toInt();
  for (int i = 0; i < size; ++i) {
    const QString url = ini.value(rowKey(i, AppLiterals::DOWNLOAD_FILE_URL), QString()).toString();
    const QString location = ini.value(rowKey(i, AppLiterals::DOWNLOAD_FILE_LOCATION), QString()).toString();
    const QString status = ini.value(rowKey(i, AppLiterals::DOWNLOAD_FILE_STATUS), QString()).toString();
    // A stored status of false is the text "false", not an empty one, so unfinished downloads pass
    // this check. A skipped entry leaves no gap later: the next save numbers the remaining rows
    // from 0.
    if (url.isEmpty() || location.isEmpty() || status.isEmpty()) {
      TSLOG_ERROR("Loading download manager item failed: INI setting mis-handled");
      continue;
    }
    auto* row = new DownloadItemWidget(nullptr, this);
    QUrl fileUrl(url, QUrl::TolerantMode);
    QFileInfo file(location);
    // The text is turned back into a bool: "false" and "0" give false, "true" gives true.
    bool completed = QVariant(status).toBool();
    row->DoLoad(fileUrl, file, completed);
    AddItemToDownloadList(row);
  }
  ini.endGroup();
}

void DownloadManager::SaveDownloadManagerINISettings() {
  // The mutex is not recursive, so a nested save on the same thread also fails here instead of
  // blocking. Every path past this point must reach the unlock at the end, or later saves would
  // all be dropped.
  if (!saveLock().tryLock()) return;
  const std::unique_ptr<QSettings> list =
      openUserGroup(getAbsoluteDownloadIniFileName(), "Saving download manager list failed: INI NOT FOUND");
  QSettings& ini = *list;
  // Old entries go first: after shrinking from five rows to three, the keys of indexes 3 and 4
  // would otherwise stay in the file.
  ini.remove(QString());
  ini.sync();
  ini.setValue(AppLiterals::DOWNLOAD_ITEM_SIZE, rows_.size());
  for (int i = 0; i < rows_.size(); ++i) {
    const DownloadItemWidget* row = rows_.at(i);
    ini.setValue(rowKey(i, AppLiterals::DOWNLOAD_FILE_URL), row->GetFileURL());
    ini.setValue(rowKey(i, AppLiterals::DOWNLOAD_FILE_LOCATION), row->GetFilePath());
    ini.setValue(rowKey(i, AppLiterals::DOWNLOAD_FILE_STATUS), row->GetDownloadStatus());
  }
  ini.endGroup();
  // Writes the changes out now, so that the status checked next covers the file access.
  ini.sync();
  if (ini.status() != QSettings::NoError) TSLOG_ERROR("Error in saving download manager item list");
  saveLock().unlock();
}

void DownloadManager::ClearDownloadManagerINISettings() {
  const std::unique_ptr<QSettings> list =
      openUserGroup(getAbsoluteDownloadIniFileName(), "Clearing download manager list failed: INI NOT FOUND");
  QSettings& ini = *list;
  ini.remove(QString());
  ini.endGroup();
  ini.sync();
  if (ini.status() != QSettings::NoError) TSLOG_ERROR("Error in clearing download manager item list");
}

bool DownloadManager::is_download_in_progress() const {
  for (const DownloadItemWidget* row : rows_) {
    if (row->IsDownloadInProgress()) return true;
  }
  return false;
}

void DownloadManager::show_download_manager() {
  for (DownloadItemWidget* row : qAsConst(rows_)) row->refreshView();
  // Clears only the minimized bit, so a maximized window comes back maximized.
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

void DownloadManager::closeEvent(QCloseEvent* event) {
  if (isMaximized()) resize(minimumSize());
  QFrame::closeEvent(event);
}

void DownloadManager::showEmptyPictureIfEmpty() { ui->lblDownloadEmptyImage->setVisible(rows_.isEmpty()); }
