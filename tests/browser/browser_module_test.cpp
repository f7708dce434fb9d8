// The program without a usable browser module beside it (a broken or partial install): opening a
// page, an in-app page or the on-screen keyboard shows one clear box per attempt and leaves the
// window as it was; nothing asks about downloads that cannot exist. This program links no engine,
// so it looks for the module in its own folder as the client does.
#include "app/support/recording_seams.h"
#include "browser/browser_engine.h"
#include "browser/in_app_web_view.h"
#include "browser/virtual_keyboard.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLayout>
#include <QtTest>

class BrowserModuleTest : public QObject {
  Q_OBJECT

 private:
  QString modulePath() const {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(BrowserEngine::kModuleName);
  }

 private slots:
  void cleanup() { QFile::remove(modulePath()); }

  void unusableModule_data() {
    QTest::addColumn<QString>("beside");  // what lies at the module's place
    QTest::addColumn<QString>("reason");  // what the box says of it
    QTest::newRow("nothing") << QString() << QString("cannot open shared object file");
    QTest::newRow("a file that is no library") << QString("text") << QString("invalid ELF header");
    QTest::newRow("a library without the entry") << QString("/lib/x86_64-linux-gnu/libz.so.1")
                                                 << QString("is no browser module");
  }

  void unusableModule() {
    QFETCH(QString, beside);
    QFETCH(QString, reason);
    if (beside == QLatin1String("text")) {
      QFile file(modulePath());
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(QByteArray(4096, 'x'));
    } else if (!beside.isEmpty()) {
      QVERIFY(QFile::copy(beside, modulePath()));
    }
    RecordingMessageBox boxes;

    // Asked before anything opened a page: no engine, no downloads, nothing to close.
    QVERIFY(!BrowserEngine::IfLoaded());
    QVERIFY(!BrowserEngine::Downloading());
    BrowserEngine::CloseWindows();
    QCOMPARE(int(boxes.boxes().size()), 0);

    // A page of the dashboard: one box that names the cause; the frame stays without a view.
    InAppWebView frame;
    const int childrenBefore = frame.findChildren<QWidget*>().size();
    frame.LoadUrl(QStringLiteral("https://127.0.0.1:1/page"), AppTypes::QAV_QUICK_APP);
    QCOMPARE(int(boxes.boxes().size()), 1);
    const RecordedBox box = boxes.boxes().front();
    QCOMPARE(box.icon, AppTypes::MBICON_ERROR);
    QVERIFY2(box.text.startsWith(QLatin1String("The browser cannot be started: ")), qPrintable(box.text));
    QVERIFY2(box.text.contains(reason), qPrintable(box.text));
    QCOMPARE(frame.findChildren<QWidget*>().size(), childrenBefore);
    frame.StopLoading();

    // Every later attempt asks again (the install may have been mended meanwhile), one box each.
    VirtualKeyboard::getInstance()->showVirtualKeyboard(true, QStringLiteral("password"));
    QCOMPARE(int(boxes.boxes().size()), 2);
    VirtualKeyboard::getInstance()->showVirtualKeyboard(false);
    VirtualKeyboard::destroyInstance();
    QVERIFY(!BrowserEngine::Get());
    QCOMPARE(int(boxes.boxes().size()), 3);
    QVERIFY(!BrowserEngine::IfLoaded());
    QVERIFY(!BrowserEngine::Downloading());
  }
};

QTEST_MAIN(BrowserModuleTest)
#include "browser_module_test.moc"
