/*
 * Shows one download as a row with name, link, progress and buttons, and carries it from the
 * engine's request to a file at the user's path. InitializeWidget picks the target and points the
 * engine at a staging folder. Progress signals then refresh the bar and text through updateWidget,
 * and DownloadFinished has placeForUser move the staged file to its target. fileLocation_ holds
 * that final target, while item_ keeps describing the staged file. A row without an engine item is
 * filled by DoLoad instead, and refreshView runs DoLoad again to check whether the file still
 * exists.
 */
#include "browser/download_item_widget.h"

#include "appcore/app_state_mgr.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "browser/download_file_names.h"
#include "browser/download_manager.h"
#include "appcore/app_directory.h"
#include "appcore/user_file_access.h"
#include "appcore/utils.h"
#include "appcore/download_ownership.h"
#include "appcore/ui_seams.h"
#include "platform/folder_reveal.h"
#include "platform/user_launcher.h"
#include "ui_download_item_widget.h"

#include <QDir>
#include <QStyle>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// A progress bar counts in int: larger sizes are shown in coarser steps.
void setBarRange(QProgressBar* bar, qint64 value, qint64 maximum) {
  // Value and maximum are shifted by the same number of bits, so their ratio survives. A maximum
  // of 5368709120 bytes (5 GiB) is still above INT_MAX after one shift and becomes 1342177280
  // after two.
  int shift = 0;
  while ((maximum >> shift) > INT_MAX) ++shift;
  bar->setMaximum(static_cast<int>(maximum >> shift));
  // The value is clamped to 0..maximum before the shift, so a count beyond the announced total
  // shows a full bar.
  bar->setValue(static_cast<int>(std::min(std::max<qint64>(value, 0), maximum) >> shift));
}

// Hiding matters beyond looks for the Stop button: UpdateDownloadInfoLabel reads its hidden state
// as the sign that the download has ended.
void showButton(QWidget* button, bool shown) {
  button->setEnabled(shown);
  button->setVisible(shown);
}

}  // namespace

// item may be null, for a row that DoLoad fills later. The location taken from the item is
// provisional until SetTarget replaces it.
DownloadItemWidget::DownloadItemWidget(QWebEngineDownloadItem* item, QWidget* parent)
    : QFrame(parent), ui(new Ui::DownloadItemWidget), item_(item) {
  // setupUi also connects slots such as on_btnStop_clicked by name, so renaming a button or its
  // slot cuts the link without a compiler error.
  ui->setupUi(this);
  ui->btnCloseFrame->setIcon(QIcon(zvui::DELETE_DEVICE_ICON.text()));
  if (item) {
    fileUrl_ = item->url();
    fileLocation_ = QFileInfo(item->downloadDirectory() + QLatin1Char('/') + item->downloadFileName());
    suggestedFileName_ = item->suggestedFileName();
  }
  completed_ = false;
  SetFileIcon(false);
  ui->lblFileLink->setText(fileUrl_.toString());
  ui->btnCloseFrame->hide();
  ui->progressBar->setMaximum(0);
}

DownloadItemWidget::~DownloadItemWidget() {
  // The row owns the item and deletes it. Its signals are disconnected first, so that the deletion
  // cannot call a slot of a row that is being destroyed.
  if (item_) {
    item_->disconnect(this);
    disconnect(item_, nullptr, this, nullptr);
    delete item_.data();
  }
  delete ui;
}

// False means that no target was chosen or no staging folder could be made. The item is neither
// accepted nor cancelled here in either case, so that decision stays with the caller.
bool DownloadItemWidget::InitializeWidget() {
  ui->lblDownloadStatus->clear();
  ui->progressBar->hide();
  showButton(ui->btnOpen, false);
#ifdef Q_OS_MACOS
  ui->btnOpenInFolder->setText(tr("Show in finder"));
#else
  // No Finder here: the desktop's file manager shows the folder.
  ui->btnOpenInFolder->setText(tr("Show in folder"));
#endif
  showButton(ui->btnOpenInFolder, false);
  if (!item_) return true;
  // Connected before the target is asked for, so an end reported while the save dialog is open
  // still reaches DownloadFinished. The unique connections keep a second call from making each
  // slot run twice.
  connect(item_, &QWebEngineDownloadItem::finished, this, &DownloadItemWidget::DownloadFinished,
          Qt::UniqueConnection);
  QString target;
  if (!GetDownloadFileName(target)) return false;
  connect(item_, &QWebEngineDownloadItem::downloadProgress, this, &DownloadItemWidget::updateWidget,
          Qt::UniqueConnection);
  connect(item_, &QWebEngineDownloadItem::stateChanged, this, &DownloadItemWidget::updateWidget,
          Qt::UniqueConnection);
  ui->progressBar->setValue(0);
  ui->progressBar->show();
  // The engine takes a new folder or file name only while the item is still a request, so this
  // method has to run before the item is accepted.
  if (item_->state() == QWebEngineDownloadItem::DownloadRequested) {
    QString error;
    stagingFolder_ = UserFileAccess::NewStagingFolder(&error);
    if (stagingFolder_.isEmpty()) {
      TSLOG_ERROR("No staging folder for a download: %s", error.toUtf8().constData());
      return false;
    }
    item_->setDownloadDirectory(stagingFolder_);
  }
  SetTarget(target);
  // Started last, so the time the user spends in the save dialog does not lower the speed shown.
  elapsed_.start();
  return true;
}

// While the item is still a request, the staged file gets the target's file name too. Only the
// name is passed on: the target's folder stays in fileLocation_ for placeForUser.
void DownloadItemWidget::SetTarget(const QString& path) {
  fileLocation_ = QFileInfo(path);
  ui->lblFileName->setText(fileLocation_.fileName());
  if (item_ && item_->state() == QWebEngineDownloadItem::DownloadRequested) {
    item_->setDownloadFileName(fileLocation_.fileName());
  }
}

bool DownloadItemWidget::GetDownloadFileName(QString& name) {
  const QString safeName = DownloadFileNames::SafeName(suggestedFileName_);
  const QString folder = AppStateMgr::GetDownloadLocation();
  if (!AppStateMgr::AskBeforeDownload()) {
    QString error;
    // A failure is logged without stopping the download, because the bytes go to the staging
    // folder first and this folder is needed only when the finished file is placed.
    if (!DownloadOwnership::PrepareFolder(folder, &error)) {
      TSLOG_ERROR("The download folder cannot be used: %s", error.toUtf8().constData());
    }
    // UniqueTarget joins folder and name as they are, so the download location must end with a
    // slash. With "report.pdf" taken, the result is "report(1).pdf".
    name = DownloadFileNames::UniqueTarget(folder, safeName);
    ui->lblFileName->setText(QFileInfo(name).fileName());
    return true;
  }
  const QString proposed = QDir(folder).absoluteFilePath(safeName);
  const QString chosen = uiseam::GetSaveFileName(this, tr("Save File"), proposed, QString());
  // An empty answer means the dialog was cancelled; name is left unset and the label shows the
  // proposed name.
  if (chosen.isEmpty()) {
    ui->lblFileName->setText(QFileInfo(proposed).fileName());
    return false;
  }
  ui->lblFileName->setText(QFileInfo(chosen).fileName());
  name = chosen;
  return true;
}

void DownloadItemWidget::removeStagingFolder() {
  if (stagingFolder_.isEmpty()) return;
  QString error;
  const QString entry = QLatin1String(AppDirectory::kStagingFolder) + QLatin1Char('/') + QFileInfo(stagingFolder_).fileName();
  if (!AppDirectory::RemoveEntry(entry, &error)) TSLOG_WARN("Cannot remove %s: %s", qUtf8Printable(entry), qUtf8Printable(error));
  // Cleared even when the removal failed, so a later call returns at once instead of trying again.
  stagingFolder_.clear();
}

// Needs a non-null item_, which DownloadFinished ensures by calling it only for a state read from
// the item. The staged path is taken once, before the loop, and stays valid when the second
// attempt renames the target.
bool DownloadItemWidget::placeForUser() {
  const QString staged = QDir(item_->downloadDirectory()).filePath(item_->downloadFileName());
  QString error;
  bool placed = false;
  // A file of the target's name may have appeared while the download ran: the next free name.
  for (int attempt = 0; attempt < 2 && !placed; ++attempt) {
    if (attempt > 0) {
      fileLocation_ = QFileInfo(DownloadFileNames::UniqueTarget(fileLocation_.absolutePath() + QLatin1Char('/'),
                                                                fileLocation_.fileName()));
      ui->lblFileName->setText(fileLocation_.fileName());
    }
    placed = UserFileAccess::PlaceForUser(staged, fileLocation_.absoluteFilePath(), false, &error);
  }
  // Must come after the last attempt, since it deletes the folder that holds the staged file.
  removeStagingFolder();
  if (!placed) {
    TSLOG_ERROR("A download could not be saved: %s", error.toUtf8().constData());
    uiseam::ShowMessage(AppTypes::MBICON_ERROR,
                        utils::PlainTextToRichText(tr("The download could not be saved: %1").arg(error)), 0);
  }
  return placed;
}

void DownloadItemWidget::updateWidget() {
  if (!item_) return;
  // A negative total means the size is unknown. It is stored as 0, which ProgressText shows as "?"
  // and for which it gives no remaining time.
  const qint64 total = item_->totalBytes();
  bytesReceived_ = item_->receivedBytes();
  if (total < 0) {
    // An open total: a busy bar.
    bytesTotal_ = 0;
    ui->progressBar->setMaximum(0);
    ui->progressBar->setValue(0);
  } else {
    bytesTotal_ = total;
    setBarRange(ui->progressBar, bytesReceived_, total);
  }
  UpdateDownloadInfoLabel();
}

void DownloadItemWidget::UpdateDownloadInfoLabel() {
  const bool ended = (item_ && item_->isFinished() && item_->state() == QWebEngineDownloadItem::DownloadCompleted) ||
                     ui->btnStop->isHidden();
  ui->lblDownloadStatus->setText(
      ProgressText(bytesReceived_, bytesTotal_, elapsed_.isValid() ? elapsed_.elapsed() : 0, ended));
}

// Division drops the fraction: 1536 bytes read "1 kB", and 1048575 bytes read "1023 kB".
QString DownloadItemWidget::DataString(qint64 bytes) {
  if (bytes < 1024) return tr("%1 %2").arg(bytes).arg(tr("bytes"));
  if (bytes < 1048576) return tr("%1 %2").arg(bytes / 1024).arg(tr("kB"));
  return tr("%1 %2").arg(bytes / 1048576).arg(tr("MB"));
}

// Speed is the average since the start, not the current rate. With 3145728 of 10485760 bytes after
// 2000 ms it is 1572864 bytes per second, and the 7340032 bytes left take 4.67 seconds: "3 MB of
// 10 MB (1 MB/sec) - 4 seconds remaining".
QString DownloadItemWidget::ProgressText(qint64 received, qint64 total, qint64 elapsedMs, bool ended) {
  if (ended) {
    if (received == total) return DataString(received);
    return tr("%1 of %2 - Stopped").arg(DataString(received), DataString(total));
  }
  // No time elapsed or nothing received yet: no speed, so no remaining time either.
  const double speed = elapsedMs > 0 ? static_cast<double>(received) * 1000.0 / static_cast<double>(elapsedMs) : 0.0;
  QString remainingText;
  if (total != 0 && speed > 0) {
    double remaining = std::max(0.0, static_cast<double>(total - received) / speed);
    QString unit = tr("seconds");
    // Exactly 60 stays in seconds, while 90 seconds become 1.5 and show as 1 minute. The floor
    // could give 0 just before the end, so at least 1 is shown.
    if (remaining > 60) {
      remaining /= 60;
      unit = tr("minutes");
    }
    double shown = std::floor(remaining);
    if (shown == 0) shown = 1;
    remainingText = tr("- %4 %5 remaining").arg(QString::number(shown, 'g', 6), unit);
  }
  return tr("%1 of %2 (%3/sec) %4")
      .arg(DataString(received), total == 0 ? tr("?") : DataString(total),
           DataString(static_cast<qint64>(speed)), remainingText);
}

void DownloadItemWidget::DownloadFinished() {
  ui->btnCloseFrame->show();
  ui->progressBar->hide();
  // Without an item the state falls through to the last branch, where completed is false and the
  // method returns before saving.
  QWebEngineDownloadItem::DownloadState state = item_ ? item_->state() : QWebEngineDownloadItem::DownloadRequested;
  // A transfer that arrived whole but could not be placed counts as interrupted, so the row offers
  // no buttons for a file that is not there.
  if (state == QWebEngineDownloadItem::DownloadCompleted && !placeForUser()) {
    state = QWebEngineDownloadItem::DownloadInterrupted;
  } else if (state == QWebEngineDownloadItem::DownloadCancelled || state == QWebEngineDownloadItem::DownloadInterrupted) {
    removeStagingFolder();
  }
  if (state == QWebEngineDownloadItem::DownloadCancelled || state == QWebEngineDownloadItem::DownloadInterrupted) {
    setStruckOut(true);
    showButton(ui->btnStop, false);
    ui->lblDownloadStatus->setText(state == QWebEngineDownloadItem::DownloadCancelled ? tr("Download cancelled")
                                                                                       : tr("Download interrupted"));
    SetFileIcon(true);
    completed_ = false;
  } else {
    const bool completed = item_ && state == QWebEngineDownloadItem::DownloadCompleted;
    if (completed) {
      completed_ = true;
      // The final counts; a total the server never named is what arrived.
      bytesReceived_ = item_->receivedBytes();
      bytesTotal_ = item_->totalBytes() > 0 ? item_->totalBytes() : bytesReceived_;
      SetFileIcon(false);
    }
    // Stop is hidden before the label is updated, so the text takes its ended form; with equal
    // counts that is just the size.
    showButton(ui->btnStop, false);
    showButton(ui->btnOpen, true);
    showButton(ui->btnOpenInFolder, true);
    UpdateDownloadInfoLabel();
    if (!completed) return;
  }
  // Reached for completed, cancelled and interrupted downloads, once completed_ and fileLocation_
  // have their final values. The cast gives null when the row sits in another kind of window, and
  // nothing is saved then.
  if (auto* manager = qobject_cast<DownloadManager*>(window())) manager->SaveDownloadManagerINISettings();
}

void DownloadItemWidget::DoLoad(QUrl& url, QFileInfo& file, bool& completed) {
  fileUrl_ = url;
  fileLocation_ = file;
  completed_ = completed;
  ui->lblFileName->setText(fileLocation_.fileName());
  ui->lblFileLink->setText(fileUrl_.toString());
  showButton(ui->btnStop, false);
  showButton(ui->btnOpen, false);
  showButton(ui->btnOpenInFolder, false);
  ui->progressBar->hide();
  // A row that is not running can always be removed.
  ui->btnCloseFrame->show();
  if (!completed_) {
    setStruckOut(true);
    ui->lblDownloadStatus->setText(tr("Download cancelled"));
    SetFileIcon(true);
  } else if (QFileInfo::exists(fileLocation_.absoluteFilePath())) {
    showButton(ui->btnOpen, true);
    showButton(ui->btnOpenInFolder, true);
    SetFileIcon(false);
  } else {
    showFileMissing();
  }
}

void DownloadItemWidget::refreshView() {
  // DoLoad hides the progress bar and the Stop button, which a running download still needs.
  if (IsDownloadInProgress()) return;
  QUrl url = fileUrl_;
  QFileInfo file = fileLocation_;
  bool completed = completed_;
  DoLoad(url, file, completed);
}

bool DownloadItemWidget::IsDownloadInProgress() const {
  return item_ && (item_->state() == QWebEngineDownloadItem::DownloadRequested ||
                   item_->state() == QWebEngineDownloadItem::DownloadInProgress);
}

QString DownloadItemWidget::GetFileURL() const { return fileUrl_.toString(); }
// After SetTarget this is the path meant for the user, not the staged one, even while the download
// runs.
QString DownloadItemWidget::GetFilePath() const { return fileLocation_.absoluteFilePath(); }
bool DownloadItemWidget::GetDownloadStatus() const { return completed_; }

void DownloadItemWidget::SetFileIcon(bool generic) {
  QIcon icon;
  if (!generic) icon = iconProvider_.icon(fileLocation_);
  if (generic || icon.isNull()) icon = style()->standardIcon(QStyle::SP_FileIcon);
  ui->fileIcon->setPixmap(icon.pixmap(32, 32));
}

void DownloadItemWidget::setStruckOut(bool struck) {
  QFont font = ui->lblFileName->font();
  font.setStrikeOut(struck);
  ui->lblFileName->setFont(font);
}

// completed_ is left alone, so a later refreshView brings the buttons back if the file reappears.
void DownloadItemWidget::showFileMissing() {
  ui->lblDownloadStatus->setText(tr("File has been moved, renamed or deleted"));
  setStruckOut(true);
  showButton(ui->btnOpen, false);
  showButton(ui->btnOpenInFolder, false);
  SetFileIcon(true);
}

void DownloadItemWidget::on_btnStop_clicked() {
  setUpdatesEnabled(false);
  showButton(ui->btnStop, false);
  ui->progressBar->hide();
  // Works only after Stop is hidden, which makes the text read "Stopped". cancel() comes last
  // because the end it causes may run DownloadFinished, whose own text must win.
  UpdateDownloadInfoLabel();
  setUpdatesEnabled(true);
  if (item_) item_->cancel();
}

// A missing file changes the row, while a refused hand-over is only logged. action is just the
// verb for that log line.
bool DownloadItemWidget::mayHandToUser(const QString& path, const char* action) {
  if (!QFileInfo::exists(path)) {
    showFileMissing();
    return false;
  }
  QString why;
  if (!DownloadOwnership::MayOpenAsUser(&why)) {
    TSLOG_ERROR("Not %s %s: %s", action, path.toUtf8().constData(), why.toUtf8().constData());
    return false;
  }
  return true;
}

void DownloadItemWidget::on_btnOpen_clicked() {
  const QString path = fileLocation_.absoluteFilePath();
  if (!mayHandToUser(path, "opening")) return;
  const StartResult started = platform_open_with_desktop(QFile::encodeName(path).toStdString());
  if (!started.started) TSLOG_ERROR("Cannot open %s: %s", path.toUtf8().constData(), started.error.c_str());
  // The file was found a moment ago, so a strike-out left by an earlier showFileMissing no longer
  // applies.
  setStruckOut(false);
}

void DownloadItemWidget::on_btnOpenInFolder_clicked() {
  QString folder = fileLocation_.absolutePath();
  // Only the root folder already ends with a slash; the test keeps "/a.pdf" from becoming
  // "//a.pdf".
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  const QString path = folder + fileLocation_.fileName();
  if (!mayHandToUser(path, "showing")) return;
  const StartResult started = platform_folder_revealer().reveal(QFile::encodeName(path).toStdString());
  if (!started.started) TSLOG_ERROR("Cannot show %s: %s", path.toUtf8().constData(), started.error.c_str());
  setStruckOut(false);
}

// The row does not delete itself; removing it is left to whoever receives the signal.
void DownloadItemWidget::on_btnCloseFrame_clicked() { emit DeleteWidget(); }
