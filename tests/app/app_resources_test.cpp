// The compiled resources as the widgets use them: every image path loads as an image, the
// fonts register, the style sheet parses and the built-in profile is JSON.
#include "appcore/resource.h"
#include "appcore/utils.h"
#include "appcore/zvui_strings.h"

#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QJsonDocument>
#include <QMovie>
#include <QtTest>

class AppResourcesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { Resource::GetInstance(); }
  void cleanupTestCase() { Resource::DestroyInstance(); }

  void everyImageLoads() {
    for (int id = 2; id <= 63; ++id) {
      if (id == 3 || id == 23) continue;  // the animation and the font, below
      const QString path = ZvResStr::ZvResStrs->value(id)->text();
      QImage image(path);
      QVERIFY2(!image.isNull(), qPrintable(QString("%1 %2").arg(id).arg(path)));
    }
    QMovie progress(zvui::PROGRESS_GIF.text());
    QVERIFY(progress.isValid());
    QVERIFY(progress.frameCount() > 1);
  }

  void fontsRegister() {
    const int awesome = QFontDatabase::addApplicationFont(zvui::FONTAWESOME_FONTS.text());
    QVERIFY(awesome >= 0);
    const int roboto = QFontDatabase::addApplicationFont(":/Roboto");
    QVERIFY(roboto >= 0);
    QVERIFY(QFontDatabase::applicationFontFamilies(roboto).contains("Roboto"));
  }

  void styleSheetAndProfile() {
    const QString style = utils::ReadDataFromFile(zvui::STYLESHEET_FILE.text());
    QVERIFY(style.contains("#179CEC"));
    QVERIFY(style.contains("Roboto"));
    // Qt only warns about a sheet it cannot parse (and then drops all of it).
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
      warnings << m;
    });
    qApp->setStyleSheet(style);
    QWidget probe;
    probe.ensurePolished();
    qInstallMessageHandler(previous);
    QVERIFY2(warnings.filter("stylesheet", Qt::CaseInsensitive).isEmpty(), qPrintable(warnings.join('\n')));
    QJsonParseError error{};
    QJsonDocument::fromJson(utils::ReadDataFromFile(zvui::CONNECTION_PROFILE.text()).toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
  }
};

QTEST_MAIN(AppResourcesTest)
#include "app_resources_test.moc"
