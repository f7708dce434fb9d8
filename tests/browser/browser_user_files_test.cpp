// What the browser reads and writes for the desktop user when the program runs as root for
// that user (here the user nobody: PKEXEC_UID=65534), through the real web engine: an upload
// offers a page only what the user could read alone (the page reads what arrived), a download is
// placed with the user's rights even when the user swaps its folder (a folder of the user's or
// the default one), plants a link at the name the download will take, or swaps a finished file
// for a link, and a print file is written with the user's rights. After each row the files that
// the links lead to are as they were: owner, mode, size and time of change.
#include "appcore/app_directory.h"
#include "appcore/app_state_mgr.h"
#include "app/support/recording_seams.h"
#include "browser/browser.h"
#include "browser/browser_main_window.h"
#include "browser/tab_widget.h"
#include "browser/chromium_web_page.h"
#include "browser/chromium_web_view.h"
#include "browser/download_item_widget.h"
#include "browser/download_manager.h"
#include "browser/support/loopback_http_server.h"
#include "browser/support/web_test.h"
#include "platform/fakes/recording_user_launcher.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

// What a link's target must keep.
struct Facts {
  bool exists = false;
  uid_t uid = 0;
  mode_t mode = 0;
  off_t size = 0;
  qint64 mtimeNs = 0;
  bool operator==(const Facts& o) const {
    return exists == o.exists && uid == o.uid && mode == o.mode && size == o.size && mtimeNs == o.mtimeNs;
  }
};

Facts factsOf(const QString& path) {
  struct stat st;
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return Facts();
  return {true, st.st_uid, st.st_mode, st.st_size, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool writeFile(const QString& path, const QByteArray& data, mode_t mode, uid_t owner) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) return false;
  file.close();
  const QByteArray name = QFile::encodeName(path);
  return ::chmod(name.constData(), mode) == 0 && ::chown(name.constData(), owner, owner) == 0;
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<DownloadItemWidget*> rows() { return DownloadManager::GetInstance()->findChildren<DownloadItemWidget*>(); }
QString statusOf(DownloadItemWidget* row) { return row->findChild<QLabel*>("lblDownloadStatus")->text(); }

const char kUploadPage[] =
    "<input id='file' type='file' multiple style='width:300px;height:40px'><p id='out'></p><script>"
    "document.getElementById('file').onchange = function(e) {"
    "  var files = Array.prototype.slice.call(e.target.files), parts = [], left = files.length;"
    "  files.forEach(function(f, i) { var r = new FileReader();"
    "    r.onload = function() { parts[i] = f.name + '=' + r.result; if (--left === 0)"
    "      document.getElementById('out').textContent = parts.join(';') + '.'; };"
    "    r.readAsText(f); }); };"
    "</script>";

}  // namespace

class UserFilesTest : public QObject {
  Q_OBJECT

 private:
  LoopbackHttpServer server_;
  QTemporaryDir appDir_;
  QTemporaryDir place_;
  QString home_;      // a folder of the user's
  QString rootOnly_;  // a folder only root may enter, with a file in it
  QByteArray savedUser_;
  QWebEngineView* view_ = nullptr;
  std::unique_ptr<RecordingFileDialog> files_;
  std::unique_ptr<RecordingUserLauncher> launcher_;

  QList<QPair<QString, Facts>> guarded() const {
    QList<QPair<QString, Facts>> facts;
    for (const QString& path : {rootOnly_, rootOnly_ + "/keep.txt", place_.path() + "/secret.txt"})
      facts << qMakePair(path, factsOf(path));
    return facts;
  }
  static bool unchanged(const QList<QPair<QString, Facts>>& before) {
    for (const auto& entry : before) {
      if (!(factsOf(entry.first) == entry.second)) {
        qWarning("%s changed", qPrintable(entry.first));
        return false;
      }
    }
    return true;
  }

  // Starts a download of suggested that trickles for a while; its row once it runs.
  DownloadItemWidget* startSlowDownload(const QString& path, const QString& suggested) {
    LoopbackHttpServer::Response slow = LoopbackHttpServer::Download(suggested, QByteArray(6000, 's'));
    slow.trickleMs = 100;
    slow.trickleBytes = 200;
    server_.route(path, slow);
    const int before = rows().size();
    view_->load(QUrl(server_.url(path)));
    if (!QTest::qWaitFor([&] { return rows().size() == before + 1; }, 15000)) return nullptr;
    for (DownloadItemWidget* row : rows()) {
      if (row->GetFileURL() == server_.url(path)) return row;
    }
    return nullptr;
  }

 private slots:
  void initTestCase() {
    if (::geteuid() != 0) QSKIP("acting for the desktop user needs root");
    QVERIFY(server_.isListening());
    QVERIFY(WebTest::UseAppDirectory(appDir_.path()));
    ::chmod(QFile::encodeName(place_.path()).constData(), 0755);
    home_ = place_.path() + "/home";
    rootOnly_ = place_.path() + "/root-only";
    QVERIFY(QDir().mkpath(home_));
    QVERIFY(::chown(QFile::encodeName(home_).constData(), kNobody, kNobody) == 0);
    QVERIFY(QDir().mkpath(rootOnly_));
    ::chmod(QFile::encodeName(rootOnly_).constData(), 0700);
    QVERIFY(writeFile(rootOnly_ + "/keep.txt", "root's own", 0600, 0));
    QVERIFY(writeFile(place_.path() + "/secret.txt", "root only", 0600, 0));
    QVERIFY(writeFile(home_ + "/mine.txt", "the user's", 0600, kNobody));
    savedUser_ = qgetenv("PKEXEC_UID");
    qputenv("PKEXEC_UID", "65534");
    AppStateMgr::SetSessionUserName("alice");
    AppStateMgr::SetAgentId("agent");
    AppStateMgr::SetAskBeforeDownload(false);
    server_.route("/upload", LoopbackHttpServer::Page("Upload", kUploadPage));
    server_.route("/print", LoopbackHttpServer::Page("Printable", "<h1>Statement</h1>"));
    Browser::GetInstance();
    files_ = std::make_unique<RecordingFileDialog>();
    launcher_ = std::make_unique<RecordingUserLauncher>();
    view_ = new QWebEngineView();
    view_->setPage(new ChromiumWebPage(view_));
    view_->resize(400, 300);
    view_->show();
  }

  void cleanupTestCase() {
    if (savedUser_.isNull()) qunsetenv("PKEXEC_UID"); else qputenv("PKEXEC_UID", savedUser_);
    delete view_;
    files_.reset();
    launcher_.reset();
    DownloadManager::DestroyInstance();
    Browser::DestroyInstance();
  }

  // Two files chosen: the one only root may read is refused with a box naming it, the user's is
  // offered, and the page reads exactly that one.
  void uploadOffersOnlyWhatTheUserMayRead() {
    const auto before = guarded();
    RecordingMessageBox boxes;
    files_->openAnswer = QStringList{place_.path() + "/secret.txt", home_ + "/mine.txt"};
    view_->load(QUrl(server_.url("/upload")));
    QVERIFY(WebTest::WaitForLoad(view_));
    view_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(view_));
    QVERIFY(WebTest::ClickElement(view_, "#file"));
    QVERIFY(WebTest::WaitForScript(view_->page(), "document.getElementById('out').textContent",
                                   QString("mine.txt=the user's."), 15000));
    QCOMPARE(int(boxes.boxes().size()), 1);
    const QString box = QTextDocumentFragment::fromHtml(boxes.boxes()[0].text).toPlainText();
    QVERIFY2(box.contains(place_.path() + "/secret.txt: Permission denied"), qPrintable(box));
    QVERIFY(!box.contains("mine.txt"));
    WebTest::SaveScreenshot(view_, "browser_user_files_test", "upload");
    QVERIFY(unchanged(before));
  }

  // The download folder (the user's own, or the default one in the application directory) is
  // swapped for a link to root's folder while the download runs: the file is not placed there,
  // the row and a box say so.
  void downloadFolderSwappedForALink_data() {
    QTest::addColumn<QString>("folder");  // "home": a folder of the user's; "default": AppDownloads
    QTest::newRow("a folder of the user's") << "home";
    QTest::newRow("the default folder in the application directory") << "default";
  }
  void downloadFolderSwappedForALink() {
    QFETCH(QString, folder);
    const QString location =
        folder == "home" ? home_ + "/downloads" : AppStateMgr::GetAppDirPath() + "/AppDownloads";
    AppStateMgr::SetDownloadLocation(location + "/");
    const auto before = guarded();
    RecordingMessageBox boxes;
    DownloadItemWidget* row = startSlowDownload("/slow-" + folder, "statement.bin");
    QVERIFY(row);
    QVERIFY(row->IsDownloadInProgress());
    // The folder was made for the user (the default one by the program, handed over).
    QCOMPARE(factsOf(location).uid, kNobody);
    QVERIFY(!factsOf(location + "/statement.bin").exists);  // the engine writes elsewhere
    QVERIFY(QDir().rename(location, location + "-before"));
    QVERIFY(QFile::link(rootOnly_, location));
    QTRY_VERIFY_WITH_TIMEOUT(!row->IsDownloadInProgress(), 30000);
    QTRY_COMPARE(statusOf(row), QString("Download interrupted"));
    QVERIFY(!row->GetDownloadStatus());
    QCOMPARE(int(boxes.boxes().size()), 1);
    QVERIFY2(boxes.boxes()[0].text.contains("Permission denied"), qPrintable(boxes.boxes()[0].text));
    QCOMPARE(QDir(rootOnly_).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList{"keep.txt"});
    QVERIFY(unchanged(before));
    // Nothing of it waits in the staging folder either.
    QDirIterator staged(AppStateMgr::GetAppDirPath() + "/Staging", QDir::Files, QDirIterator::Subdirectories);
    while (staged.hasNext()) QVERIFY2(!staged.next().endsWith("statement.bin"), qPrintable(staged.filePath()));
    QFile::remove(location);
    QVERIFY(QDir().rename(location + "-before", location));
  }

  // A finished download belongs to the user; swapped for a link to root's file, opening and
  // showing it start programs as the user and touch nothing, and the next download of the name
  // takes a new one.
  void finishedDownloadSwappedForALink() {
    const QString location = home_ + "/finished";
    AppStateMgr::SetDownloadLocation(location + "/");
    server_.route("/report", LoopbackHttpServer::Download("report.txt", "quarterly report"));
    view_->load(QUrl(server_.url("/report")));
    QTRY_VERIFY_WITH_TIMEOUT(factsOf(location + "/report.txt").exists, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!rows().isEmpty() && rows().last()->GetDownloadStatus(), 20000);
    const Facts placed = factsOf(location + "/report.txt");
    QCOMPARE(placed.uid, kNobody);
    QCOMPARE(placed.mode & 07777, mode_t(0644));
    QCOMPARE(readFile(location + "/report.txt"), QByteArray("quarterly report"));

    const auto before = guarded();
    QVERIFY(QFile::remove(location + "/report.txt"));
    QVERIFY(QFile::link(rootOnly_ + "/keep.txt", location + "/report.txt"));
    DownloadItemWidget* row = nullptr;
    for (DownloadItemWidget* candidate : rows()) {
      if (candidate->GetFilePath() == location + "/report.txt") row = candidate;
    }
    QVERIFY(row);
    DownloadManager::GetInstance()->show_download_manager();
    row->findChild<QPushButton*>("btnOpen")->click();
    QTRY_COMPARE(int(launcher_->requests().size()), 1);
    QCOMPARE(launcher_->requests()[0].program, std::string("xdg-open"));

    view_->load(QUrl(server_.url("/report")));
    QTRY_VERIFY_WITH_TIMEOUT(factsOf(location + "/report(1).txt").exists, 20000);
    QCOMPARE(factsOf(location + "/report(1).txt").uid, kNobody);
    QVERIFY(unchanged(before));
    QCOMPARE(readFile(rootOnly_ + "/keep.txt"), QByteArray("root's own"));
  }

  // While the download runs, the user plants a link at the very name it will be placed under
  // (to root's file, or to a file root would create in its own folder): the file lands under the
  // next free name, the link stays a link, and nothing it leads to is touched or created.
  void linkAtTheDownloadsNameDuringTheDownload_data() {
    QTest::addColumn<QString>("folder");   // the user's download folder, a new one per row
    QTest::addColumn<QString>("leadsTo");  // relative to the scratch folder
    QTest::newRow("root's file") << "planted-existing" << "root-only/keep.txt";
    QTest::newRow("a file root would create") << "planted-new" << "root-only/planted.txt";
  }
  void linkAtTheDownloadsNameDuringTheDownload() {
    QFETCH(QString, folder);
    QFETCH(QString, leadsTo);
    const QString location = home_ + "/" + folder;
    AppStateMgr::SetDownloadLocation(location + "/");
    const auto before = guarded();
    RecordingMessageBox boxes;
    DownloadItemWidget* row = startSlowDownload("/" + folder, "statement.bin");
    QVERIFY(row);
    QVERIFY(row->IsDownloadInProgress());
    QCOMPARE(row->GetFilePath(), location + "/statement.bin");
    const QString target = place_.path() + "/" + leadsTo;
    QVERIFY(QFile::link(target, location + "/statement.bin"));
    QTRY_VERIFY_WITH_TIMEOUT(!row->IsDownloadInProgress(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(row->GetDownloadStatus(), 10000);
    QCOMPARE(row->GetFilePath(), location + "/statement(1).bin");
    const Facts placed = factsOf(location + "/statement(1).bin");
    QCOMPARE(placed.uid, kNobody);
    QCOMPARE(readFile(location + "/statement(1).bin"), QByteArray(6000, 's'));
    QVERIFY(QFileInfo(location + "/statement.bin").isSymLink());
    QCOMPARE(int(boxes.boxes().size()), 0);
    QVERIFY(unchanged(before));
    QCOMPARE(QDir(rootOnly_).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList{"keep.txt"});
    QCOMPARE(readFile(rootOnly_ + "/keep.txt"), QByteArray("root's own"));
  }

  // A print to a file is written with the user's rights: into root's folder it is refused with a
  // box; into the user's folder the file is the user's.
  void printFileIsWrittenAsTheUser_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("written");
    QTest::newRow("root's folder") << "root-only/statement.pdf" << false;
    QTest::newRow("the user's folder") << "home/statement.pdf" << true;
  }
  void printFileIsWrittenAsTheUser() {
    QFETCH(QString, where);
    QFETCH(bool, written);
    const QString target = place_.path() + "/" + where;
    const auto before = guarded();
    RecordingMessageBox boxes;
    PdfPrintDialog dialog(target);
    // The page asks to be printed, in a tab of the browser as users see it.
    WebViewSpecs specs;
    specs.title = "Print " + where;
    specs.url = server_.url("/print");
    BrowserMainWindow* window = Browser::GetInstance()->CreateBrowserWindow(false);
    window->loadUrl(specs);
    auto* view = qobject_cast<ChromiumWebView*>(window->GetTabWidget()->currentWidget());
    QVERIFY(view);
    QVERIFY(WebTest::WaitForLoad(view));
    WebTest::Run(view->page(), "window.print()");
    QTRY_COMPARE_WITH_TIMEOUT(dialog.shown, 1, 10000);
    if (written) {
      // Above the program's own limit for printing: the engine renders the whole page first.
      QTRY_VERIFY_WITH_TIMEOUT(factsOf(target).size > 1000, PrintWaitMs());
      QCOMPARE(factsOf(target).uid, kNobody);
      QCOMPARE(readFile(target).left(5), QByteArray("%PDF-"));
      QCOMPARE(int(boxes.boxes().size()), 0);
    } else {
      QTRY_COMPARE_WITH_TIMEOUT(int(boxes.boxes().size()), 1, PrintWaitMs());
      QVERIFY(!factsOf(target).exists);
      QVERIFY2(boxes.boxes()[0].text.contains("Permission denied"), qPrintable(boxes.boxes()[0].text));
    }
    QVERIFY(unchanged(before));
    window->close();
  }
};

QORA_WEB_TEST_MAIN(UserFilesTest)
#include "browser_user_files_test.moc"
