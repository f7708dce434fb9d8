// The upload dialog's name filters: the filter builder over the MIME-group and file-type tables,
// and what a real (non-native) Qt file dialog lists with the filters it is handed.
#include "appcore/file_type_tables.h"
#include "appcore/utils.h"

#include <QAbstractItemView>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The last entry of each expected filter, joined on with ";;", and the whole result when nothing
// in the accept list is recognised.
const QString kAll = QStringLiteral("All Files (*.*)");
// QCOMPARE checks the whole string, so the order of the patterns counts as well as their presence.
// Reordering the group's extensions in the table means reordering them here.
const QString kImagePatterns = QStringLiteral(
    "(*.tiff;*.pjp;*.jfif;*.bmp;*.gif;*.svg;*.png;*.xbm;*.dib;*.jxl;*.jpeg;*.svgz;*.jpg;*.webp;*.ico;*.tif;*.pjpeg;"
    "*.avif)");
// The order matters here too, and *.shtml has to stand in both places for the strings to match.
const QString kTextPatterns = QStringLiteral(
    "(*.xbl;*.xsl;*.text;*.xsit;*.txt;*.ehtml;*.sh;*.html;*.ics;*.mjs;*.js;*.shtml;*.xml;*.css;*.shtml;*.htm)");

}  // namespace

// Qt Test calls the private slots as test functions. A slot ending in _data fills a table first,
// and its namesake then runs once per row, reading the columns with QFETCH by the same names and
// types.
class FileFiltersTest : public QObject {
  Q_OBJECT

 private slots:
  void acceptFilter_data() {
    QTest::addColumn<QStringList>("accepted");
    QTest::addColumn<QString>("filter");
    QTest::newRow("nothing") << QStringList() << kAll;
    QTest::newRow("image group") << QStringList{"image/*"} << "Image Files" + kImagePatterns + ";;" + kAll;
    QTest::newRow("audio group") << QStringList{"audio/*"}
                                 << "Audio Files(*.opus;*.flac;*.webm;*.weba;*.wav;*.ogg;*.m4a;*.mp3;*.oga;*.mid;"
                                    "*.amr;*.aiff;*.wma;*.au;*.aac);;" + kAll;
    QTest::newRow("video group") << QStringList{"video/*"}
                                 << "Video Files(*.ogm;*.wmv;*.mpg;*.webm;*.ogv;*.mov;*.asx;*.mpeg;*.mp4;*.m4v;"
                                    "*.avi);;" + kAll;
    // A lone group puts its description straight before the bracket and parts its patterns with
    // semicolons. The text and application groups are described as "Custom Files", without the
    // space that the mixed form further down has.
    QTest::newRow("text group") << QStringList{"text/*"} << "Custom Files" + kTextPatterns + ";;" + kAll;
    QTest::newRow("application group")
        << QStringList{"application/*"}
        << "Custom Files(*.zip;*.crt;*.swl;*.xlsx;*.xul;*.apk;*.js;*.rdf;*.ps;*.rss;*.p7s;*.woff;*.p7z;*.p7c;*.p7m;"
           "*.pdf;*.exe;*.bin;*.xls;*.json;*.m3u8;*.epub;*.gz;*.tar;*.aj;*.com;*.cer;*.xhtml;*.tgz;*.xht;*.swf;"
           "*.xhtm;*.eps;*.crx;*.wasm);;" + kAll;
    QTest::newRow("message group") << QStringList{"message/*"} << "E-mail Message(*.eml);;" + kAll;
    QTest::newRow("extension") << QStringList{".bmp"} << "Bitmap Image(*.bmp);;" + kAll;
    // Matching is case-sensitive: ".BMP" finds neither a description nor a pattern, so only the
    // catch-all entry is left.
    QTest::newRow("extension in capitals") << QStringList{".BMP"} << kAll;
    QTest::newRow("other MIME type") << QStringList{"application/pdf"} << kAll;
    QTest::newRow("group in capitals") << QStringList{"IMAGE/*"} << kAll;
    // An extension with no description of its own gets one from its capitals: ".cdf" loses the
    // dot, becomes "CDF" and is given " File".
    QTest::newRow("default description") << QStringList{".cdf"} << "CDF File(*.cdf);;" + kAll;
    QTest::newRow("literal star") << QStringList{".*"} << "* File(*.*);;" + kAll;
    // Two or more accepted entries give one combined filter, with a space before each pattern
    // instead of semicolons between them.
    QTest::newRow("two extensions") << QStringList{".pdf", ".doc"} << "Custom Files ( *.pdf *.doc);;" + kAll;
    QTest::newRow("group and extension")
        << QStringList{"message/*", ".pdf"} << "Custom Files ( *.eml *.pdf);;" + kAll;
    // The MIME type adds no pattern, yet the list still has two entries, so the result takes the
    // combined form and not "PDF File(*.pdf)".
    QTest::newRow("MIME type and extension") << QStringList{"application/pdf", ".pdf"}
                                             << "Custom Files ( *.pdf);;" + kAll;
    QTest::newRow("only MIME types") << QStringList{"application/pdf", "application/json"} << kAll;
  }
  void acceptFilter() {
    QFETCH(QStringList, accepted);
    QFETCH(QString, filter);
    QCOMPARE(utils::getAcceptFilterString(accepted), filter);
  }

  // The two lookups split the work: one answers only for groups, the other only for extensions,
  // and each returns an empty string for the other's kind of input.
  void lookups() {
    QCOMPARE(utils::getGroupFilterStringForMimeType("image/*"), kImagePatterns);
    QCOMPARE(utils::getGroupFilterStringForMimeType(".png"), QString());
    QCOMPARE(utils::getSpecificFilterStringForMimeType(".pdf"), QString("PDF File(*.pdf)"));
    QCOMPARE(utils::getSpecificFilterStringForMimeType("image/*"), QString());
    // A lookup of something that is no group leaves the group table as it was.
    const int groups = filetypes::MimeGroups().size();
    QCOMPARE(utils::getAcceptFilterString({"nothing/*"}), kAll);
    QCOMPARE(filetypes::MimeGroups().size(), groups);
  }

  void descriptions_data() {
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("description");
    const QList<QPair<QString, QString>> rows = {
        {".pbm", "PBM File"},       {".xwd", "XWD FIle"},
        {".jfif", "JPEG Image"},    {".svg", "SVG Document"},
        {".snd", "AU Format Sound"}, {".m3u", "M3U file"},
        {".oga", "OGG File"},       {".mp2", "MP3 Format Sound"},
        {".asx", "Windows Media Audio/Video playlist"},
        {".3g2", "3GPP2 Audio/Video"}, {".h", "C++ Header File"},
        {".ics", "iCalender File"}, {".csv", "Microsoft Excel Comma Separated Values Files"},
        {".xls", "Microsoft Word 97 - 2003 Worksheet"}, {".jar", "WinRAR ZIP archive"},
        {".z", "WinRAR archive"},   {".p7c", "Digital Id File"},
        {".texinfo", "TEXINFO File"}, {".mhtml", "MHTML Document"},
        {".nws", "NWS File"},       {".eml", "E-mail Message"},
    };
    // The extension doubles as the row name, so a failure report says which one is wrong.
    for (const auto& row : rows) QTest::newRow(qPrintable(row.first)) << row.first << row.second;
  }
  void descriptions() {
    QFETCH(QString, extension);
    QFETCH(QString, description);
    QCOMPARE(utils::getSpecificFilterStringForMimeType(extension), description + "(*" + extension + ")");
  }

  void tableSizes() {
    QVector<int> sizes;
    for (const auto* table : filetypes::ExtensionTables()) sizes << table->size();
    // One count per table, in the order ExtensionTables() returns them. Adding or removing an
    // extension means changing the matching number.
    QCOMPARE(sizes, QVector<int>({29, 17, 21, 20, 119, 4}));
    // No extension in two tables, so the search order never hides one.
    QSet<QString> seen;
    for (const auto* table : filetypes::ExtensionTables()) {
      for (const QString& key : table->keys()) {
        QVERIFY2(!seen.contains(key), qPrintable(key));
        seen.insert(key);
      }
    }
  }

  // Semicolons become spaces only inside brackets, because Qt splits the patterns there on spaces
  // and splits the filters themselves on ";;". In "a;b (x;y)" the first semicolon therefore stays.
  void dialogNameFilter() {
    QCOMPARE(utils::toDialogNameFilter("Custom Files(*.a;*.b);;All Files (*.*)"),
             QString("Custom Files(*.a *.b);;All Files (*.*)"));
    QCOMPARE(utils::toDialogNameFilter("Custom Files ( *.pdf *.doc);;All Files (*.*)"),
             QString("Custom Files ( *.pdf *.doc);;All Files (*.*)"));
    QCOMPARE(utils::toDialogNameFilter("a;b (x;y)"), QString("a;b (x y)"));
  }

  // A real Qt file dialog (not the platform's) on a folder with a.png, b.pdf and c.txt.
  void realDialogLists_data() {
    QTest::addColumn<QStringList>("accepted");
    // Position in the dialog's filter list after the split at ";;": 0 is the specific filter, 1 is
    // "All Files (*.*)".
    QTest::addColumn<int>("filterIndex");
    // Names must be in sorted order, since the test sorts what the view shows before comparing.
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("image group") << QStringList{"image/*"} << 0 << QStringList{"a.png"};
    QTest::newRow("text group") << QStringList{"text/*"} << 0 << QStringList{"c.txt"};
    QTest::newRow("extension") << QStringList{".pdf"} << 0 << QStringList{"b.pdf"};
    QTest::newRow("two extensions") << QStringList{".pdf", ".txt"} << 0 << QStringList{"b.pdf", "c.txt"};
    QTest::newRow("group and extension") << QStringList{"image/*", ".pdf"} << 0 << QStringList{"a.png", "b.pdf"};
    QTest::newRow("all files") << QStringList{"image/*"} << 1 << QStringList{"a.png", "b.pdf", "c.txt"};
  }
  void realDialogLists() {
    QFETCH(QStringList, accepted);
    QFETCH(int, filterIndex);
    QFETCH(QStringList, listed);
    // Declared before the dialog, so the dialog is destroyed first and the folder is removed after
    // it.
    QTemporaryDir dir;
    for (const char* name : {"a.png", "b.pdf", "c.txt"}) {
      QFile f(dir.filePath(name));
      QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QFileDialog dialog(nullptr, "Upload File", dir.path());
    // A native dialog would have no Qt child widgets for the findChild calls below to find.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter(utils::toDialogNameFilter(utils::getAcceptFilterString(accepted)));
    const QStringList filters = dialog.nameFilters();
    // Stops the test here if the filter string split into too few entries, before at() is called
    // with an index out of range.
    QVERIFY(filters.size() > filterIndex);
    dialog.selectNameFilter(filters.at(filterIndex));
    dialog.show();
    auto* model = dialog.findChild<QFileSystemModel*>();
    auto* view = dialog.findChild<QAbstractItemView*>("listView");
    QVERIFY(model && view);
    QStringList shown;
    // QFileSystemModel reads the folder in the background, so the rows may not be there right
    // after show(). The lambda is evaluated again until the names match or five seconds have
    // passed.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          // Each attempt starts empty, or names from an earlier one would pile up.
          shown.clear();
          const QModelIndex root = view->rootIndex();
          // Rows are read through the view's own model, to which the root index belongs, so this
          // sees what the list displays after filtering.
          for (int r = 0; r < view->model()->rowCount(root); ++r) shown << view->model()->index(r, 0, root).data().toString();
          shown.sort();
          return shown == listed;
        }(),
        5000);
    dialog.close();
  }
};

// The dialog test needs a QApplication, which QTEST_MAIN creates when Qt Widgets is in use. The
// moc include follows because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(FileFiltersTest)
#include "file_filters_test.moc"
