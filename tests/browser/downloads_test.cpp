// Downloads from a loopback server through the real web engine and the download window: the
// target names, both ask-before-download settings through the dialog seam, cancelling, the
// finished row's "Show in folder", "Delete All" beside a running download, Stop, the list file
// of two users, a moved file, and the size texts (64-bit sizes, an open total).
#include "app/support/recording_seams.h"
#include "appcore/app_state_mgr.h"
#include "browser/browser.h"
#include "browser/download_item_widget.h"
#include "browser/download_manager.h"
#include "browser/support/loopback_http_server.h"
#include "browser/support/web_test.h"
#include "tests/ui/support/layout_check.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QWebEngineView>
#include <QtTest>

namespace {

const char kTest[] = "downloads_test";

QList<DownloadItemWidget*> rows() {
  return DownloadManager::GetInstance()->findChildren<DownloadItemWidget*>();
}

QString statusOf(DownloadItemWidget* row) { return row->findChild<QLabel*>("lblDownloadStatus")->text(); }

bool writeFile(const QString& path, const QByteArray& data = "x") {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

}  // namespace

class DownloadsTest : public QObject {
  Q_OBJECT

 private:
  LoopbackHttpServer server_;
  QTemporaryDir appDir_;
  QString downloads_;
  QWebEngineView* view_ = nullptr;
  QByteArray content_ = QByteArray(3000, 'd');
  // Every download passes "Save as"; by default it is accepted as proposed.
  RecordingFileDialog* acceptAll_ = nullptr;

  // Routes a download under path and asks the page for it; the row of that download.
  DownloadItemWidget* download(const QString& path) {
    const int before = rows().size();
    view_->load(QUrl(server_.url(path)));
    if (!QTest::qWaitFor([&] { return rows().size() == before + 1; }, 10000)) return nullptr;
    for (DownloadItemWidget* row : rows()) {
      if (row->GetFileURL() == server_.url(path) && row->IsDownloadInProgress()) return row;
    }
    return rows().isEmpty() ? nullptr : DownloadManager::GetInstance()->findChildren<DownloadItemWidget*>().last();
  }

  // The finished file name of a download of suggested.
  QString finishedName(const QString& suggested) {
    static int serial = 0;
    const QString path = QStringLiteral("/file%1").arg(++serial);
    server_.route(path, LoopbackHttpServer::Download(suggested, content_));
    const int before = rows().size();
    view_->load(QUrl(server_.url(path)));
    if (!QTest::qWaitFor([&] { return rows().size() == before + 1; }, 10000)) return QString("(no row)");
    DownloadItemWidget* row = nullptr;
    for (DownloadItemWidget* candidate : rows()) {
      if (candidate->GetFileURL() == server_.url(path)) row = candidate;
    }
    if (!row || !QTest::qWaitFor([&] { return row->GetDownloadStatus(); }, 10000)) return QString("(not completed)");
    QFile file(row->GetFilePath());
    if (!file.open(QIODevice::ReadOnly) || file.readAll() != content_) return QString("(content differs)");
    return QFileInfo(row->GetFilePath()).fileName();
  }

 private slots:
  void initTestCase() {
    QVERIFY(server_.isListening());
    QVERIFY(appDir_.isValid());
    QVERIFY(WebTest::UseAppDirectory(appDir_.path()));
    downloads_ = appDir_.path() + "/nested/AppDownloads/";
    AppStateMgr::SetDownloadLocation(downloads_);
    AppStateMgr::SetSessionUserName("alice");
    AppStateMgr::SetAgentId("agent");
    Browser::GetInstance();  // takes the profile's download requests
    acceptAll_ = new RecordingFileDialog;
    view_ = new QWebEngineView();
    view_->resize(400, 300);
    view_->show();
  }

  void cleanupTestCase() {
    delete acceptAll_;
    delete view_;
    DownloadManager::DestroyInstance();
    Browser::DestroyInstance();
  }

  void init() {
    AppStateMgr::SetAskBeforeDownload(false);
    DownloadManager* manager = DownloadManager::GetInstance();
    manager->destroy_download_list();
  }

  // Unsafe characters become "_"; an existing name gets "(n)" before everything after its
  // first dot (a name without a dot still gets the dot). The missing folder is created.
  void targetNames_data() {
    QTest::addColumn<QString>("suggested");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unsafe characters") << "a:b?.pdf" << QStringList() << "a_b_.pdf";
    QTest::newRow("unsafe and taken") << "a:b?.pdf" << QStringList{"a_b_.pdf"} << "a_b_(1).pdf";
    QTest::newRow("taken twice") << "a:b?.pdf" << QStringList{"a_b_.pdf", "a_b_(1).pdf"} << "a_b_(2).pdf";
    QTest::newRow("split at first dot") << "archive.tar.gz" << QStringList{"archive.tar.gz"} << "archive(1).tar.gz";
    QTest::newRow("no dot") << "README" << QStringList{"README"} << "README(1).";
  }
  void targetNames() {
    QFETCH(QString, suggested);
    QFETCH(QStringList, existing);
    QFETCH(QString, expected);
    QDir(downloads_).removeRecursively();
    if (!existing.isEmpty()) QVERIFY(QDir().mkpath(downloads_));
    for (const QString& name : existing) QVERIFY(writeFile(downloads_ + name));
    QCOMPARE(finishedName(suggested), expected);
  }

  // Asking off: only "Save as", proposing the unique name in the download folder. Asking on:
  // "Save File" then "Save as"; a cancel of the first cancels the download and the row stays,
  // not completed.
  void askBeforeDownload() {
    {
      RecordingFileDialog offered;
      QCOMPARE(finishedName("plain.pdf"), QString("plain.pdf"));
      QCOMPARE(offered.captions(), QStringList{"Save as"});
      QCOMPARE(offered.dialogs().front().folder, QDir(downloads_).filePath("plain.pdf"));
    }
    AppStateMgr::SetAskBeforeDownload(true);
    RecordingFileDialog dialogs;
    const QString chosen = appDir_.path() + "/chosen/report.pdf";
    QVERIFY(QDir().mkpath(appDir_.path() + "/chosen"));
    dialogs.answerSave = [&](const QString&, const QString&) { return chosen; };
    QCOMPARE(finishedName("report.pdf"), QString("report.pdf"));
    QCOMPARE(dialogs.captions(), (QStringList{"Save File", "Save as"}));
    QVERIFY(QFile::exists(chosen));

    RecordingFileDialog cancelling;
    cancelling.answerSave = [](const QString&, const QString&) { return QString(); };
    server_.route("/cancelled", LoopbackHttpServer::Download("cancelled.pdf", content_));
    DownloadItemWidget* row = download("/cancelled");
    QVERIFY(row);
    QTRY_COMPARE(statusOf(row), QString("Download cancelled"));
    QCOMPARE(cancelling.captions(), QStringList{"Save File"});
    QVERIFY(!row->GetDownloadStatus());
    QVERIFY(rows().contains(row));
    WebTest::SaveScreenshot(DownloadManager::GetInstance(), kTest, "cancelled_row");
    QCOMPARE(layoutcheck::Problems(DownloadManager::GetInstance()), QStringList());  // within its screen
  }

  // A finished row offers the folder by the name this desktop gives it: there is no Finder.
  void finishedRowOffersShowInFolder() {
    QCOMPARE(finishedName("shown.txt"), QString("shown.txt"));
    DownloadItemWidget* row = rows().last();
    auto* button = row->findChild<QPushButton*>("btnOpenInFolder");
    QVERIFY(button);
    QCOMPARE(button->text(), QString("Show in folder"));
    QVERIFY(button->isVisibleTo(row) && button->isEnabled());
    DownloadManager::GetInstance()->show_download_manager();
    QVERIFY(QTest::qWaitForWindowExposed(DownloadManager::GetInstance()));
    WebTest::SaveScreenshot(DownloadManager::GetInstance(), kTest, "finished_row");
    QCOMPARE(layoutcheck::Problems(DownloadManager::GetInstance()), QStringList());
  }

  // "Delete All" removes the ended rows, keeps the running one and empties the user's group;
  // Stop then ends that download as cancelled.
  void deleteAllKeepsRunningRowAndStopCancels() {
    QCOMPARE(finishedName("done.txt"), QString("done.txt"));
    DownloadManager::GetInstance()->SaveDownloadManagerINISettings();
    LoopbackHttpServer::Response slow = LoopbackHttpServer::Download("slow.bin", QByteArray(400 * 1024, 's'));
    slow.trickleMs = 50;
    slow.trickleBytes = 1024;
    server_.route("/slow", slow);
    DownloadItemWidget* running = download("/slow");
    QVERIFY(running);
    QTRY_VERIFY(statusOf(running).contains("/sec") && !statusOf(running).startsWith("0 bytes"));
    QVERIFY(DownloadManager::GetInstance()->is_download_in_progress());
    DownloadManager::GetInstance()->findChild<QAbstractButton*>("btnCleanList")->click();
    QTest::qWait(50);
    QCOMPARE(rows(), QList<DownloadItemWidget*>{running});
    QSettings ini(DownloadManager::GetInstance()->getAbsoluteDownloadIniFileName(), QSettings::IniFormat);
    ini.beginGroup(AppStateMgr::GetDownloadListIniName());
    QVERIFY(ini.allKeys().isEmpty());
    WebTest::SaveScreenshot(DownloadManager::GetInstance(), kTest, "running_row_kept");

    running->findChild<QPushButton*>("btnStop")->click();
    QTRY_COMPARE(statusOf(running), QString("Download cancelled"));
    QVERIFY(!DownloadManager::GetInstance()->is_download_in_progress());
  }

  // Each user has a group of their own in the one list file; a restored completed row whose
  // file went away says so when the window is shown.
  void listFilePerUserAndMovedFile() {
    QCOMPARE(finishedName("kept.txt"), QString("kept.txt"));
    const QString path = rows().first()->GetFilePath();
    DownloadManager::DestroyInstance();  // saves alice's list

    AppStateMgr::SetSessionUserName("bob");
    QVERIFY(rows().isEmpty());
    DownloadManager::DestroyInstance();

    AppStateMgr::SetSessionUserName("alice");
    QCOMPARE(rows().size(), 1);
    QVERIFY(rows().first()->GetDownloadStatus());
    QCOMPARE(rows().first()->GetFilePath(), path);
    DownloadManager::DestroyInstance();

    QVERIFY(QFile::remove(path));
    DownloadManager* manager = DownloadManager::GetInstance();
    manager->show_download_manager();
    QCOMPARE(statusOf(rows().first()), QString("File has been moved, renamed or deleted"));
    QVERIFY(rows().first()->findChild<QPushButton*>("btnOpen")->isHidden());
    WebTest::SaveScreenshot(manager, kTest, "moved_file");
  }

  void dataString_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("1023") << qint64(1023) << "1023 bytes";
    QTest::newRow("1024") << qint64(1024) << "1 kB";
    QTest::newRow("1048575") << qint64(1048575) << "1023 kB";
    QTest::newRow("1048576") << qint64(1048576) << "1 MB";
    QTest::newRow("3 GiB") << (qint64(3) << 30) << "3072 MB";
  }
  void dataString() {
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(DownloadItemWidget::DataString(bytes), text);
  }

  // Status texts: an open total (0) shows "?" and no remaining time; no time elapsed shows no
  // remaining time instead of dividing by zero; a 3 GiB total is shown whole.
  void progressText_data() {
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<QString>("text");
    QTest::newRow("open total") << qint64(2048) << qint64(0) << qint64(1000) << false << "2 kB of ? (2 kB/sec) ";
    QTest::newRow("under a second left") << qint64(1000) << qint64(1400) << qint64(1000) << false
                                         << "1000 bytes of 1 kB (1000 bytes/sec) - 1 seconds remaining";
    QTest::newRow("minutes") << qint64(1024) << qint64(1024 * 151) << qint64(1000) << false
                             << "1 kB of 151 kB (1 kB/sec) - 2 minutes remaining";
    QTest::newRow("nothing elapsed") << qint64(0) << qint64(100) << qint64(0) << false
                                     << "0 bytes of 100 bytes (0 bytes/sec) ";
    QTest::newRow("3 GiB running") << (qint64(1) << 30) << (qint64(3) << 30) << qint64(1000) << false
                                   << "1024 MB of 3072 MB (1024 MB/sec) - 2 seconds remaining";
    QTest::newRow("3 GiB stopped") << (qint64(1) << 30) << (qint64(3) << 30) << qint64(1000) << true
                                   << "1024 MB of 3072 MB - Stopped";
    QTest::newRow("complete") << (qint64(3) << 30) << (qint64(3) << 30) << qint64(1000) << true << "3072 MB";
  }
  void progressText() {
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(qint64, elapsedMs);
    QFETCH(bool, ended);
    QFETCH(QString, text);
    QCOMPARE(DownloadItemWidget::ProgressText(received, total, elapsedMs, ended), text);
  }

  // A server that sends no length: the engine's total is -1, shown as a busy bar and "?".
  void openTotalShowsBusyBar() {
    LoopbackHttpServer::Response open = LoopbackHttpServer::Download("open.bin", QByteArray(200 * 1024, 'o'));
    open.sendLength = false;
    open.trickleMs = 50;
    server_.route("/open", open);
    DownloadItemWidget* row = download("/open");
    QVERIFY(row);
    QTRY_VERIFY(statusOf(row).contains(" of ? ("));
    QCOMPARE(row->findChild<QProgressBar*>("progressBar")->maximum(), 0);
    row->findChild<QPushButton*>("btnStop")->click();
    QTRY_COMPARE(statusOf(row), QString("Download cancelled"));
  }
};

QORA_WEB_TEST_MAIN(DownloadsTest)
#include "downloads_test.moc"
