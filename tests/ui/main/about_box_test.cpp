// The about box: its form, title and text from the state store, the SDK and the resource text,
// and its link, which goes to the desktop user's opener (recorded here, nothing is started)
// instead of being followed inside the dialog; its Close button and its details shown whole.
// Also the main window's About button.
#include "appcore/app_settings.h"
#include "appcore/app_state_mgr.h"
#include "appcore/qora_controller.h"
#include "appcore/zvui_strings.h"
#include "platform/fakes/recording_user_launcher.h"
#include "tests/ui/support/layout_check.h"
#include "ui/challenges/about_box.h"
#include "ui/challenges/app_widget.h"
#include "ui_test_support.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

// Builds the real AboutUs dialog in each test and finds its parts by object name, so those names
// are part of what is checked. The text depends on values set in AppStateMgr before the box is
// constructed. The link test needs the window exposed before it clicks, and the style test needs
// the sheet applied before the box exists. The application name and the style sheet are shared by
// the whole process, so the tests that change them set them again afterwards.
class AboutBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { uitest::InitApplication(); }

  void form() {
    AboutUs about;
    QCOMPARE(about.objectName(), QStringLiteral("AboutUs"));
    // Equal minimum and maximum sizes make the box fixed at 430 by 220, so its content has to fit
    // that space.
    QCOMPARE(about.minimumSize(), QSize(430, 220));
    QCOMPARE(about.maximumSize(), QSize(430, 220));
    QCOMPARE(about.windowModality(), Qt::ApplicationModal);
    QVERIFY(!(about.windowFlags() & Qt::WindowContextHelpButtonHint));
    auto* row = qobject_cast<QHBoxLayout*>(about.layout());
    QVERIFY(row);
    QCOMPARE(row->objectName(), QStringLiteral("horizontalLayout"));
    QCOMPARE(row->spacing(), 5);
    QCOMPARE(row->contentsMargins().left(), 12);
    QCOMPARE(row->contentsMargins().right(), 5);
    QCOMPARE(row->contentsMargins().bottom(), 0);
    auto* details = about.findChild<QFrame*>("fraDetails");
    QVERIFY(details);
    QCOMPARE(details->frameShape(), QFrame::NoFrame);
    QCOMPARE(details->layout()->contentsMargins().left(), 1);
    QCOMPARE(details->layout()->contentsMargins().top(), 0);
    QCOMPARE(details->layout()->contentsMargins().right(), 2);
    auto* text = about.findChild<QTextBrowser*>("tbAboutusData");
    QVERIFY(text);
    QCOMPARE(text->frameShape(), QFrame::NoFrame);
    QCOMPARE(text->layoutDirection(), Qt::LeftToRight);
  }

  void titleAndText_data() {
    QTest::addColumn<QString>("appName");
    QTest::addColumn<QString>("title");
    QTest::newRow("named") << "Trevana" << "About Trevana";
    // With an empty name the title is "About " plus nothing: the trailing blank stays and no
    // substitute name appears.
    QTest::newRow("empty name keeps the blank") << "" << "About ";
  }
  void titleAndText() {
    QFETCH(QString, appName);
    QFETCH(QString, title);
    AppStateMgr::SetAppName(appName);
    AppStateMgr::SetAppVersion(QStringLiteral("25.10.03"));
    AboutUs about;
    // The name is set back before the first check because a failing QCOMPARE returns from the
    // function at once. This works because the box takes its title while it is constructed: in the
    // empty-name row the title must still be "About " although the store says "Trevana" again.
    AppStateMgr::SetAppName(QStringLiteral("Trevana"));
    QCOMPARE(about.windowTitle(), title);
    const QString shown = about.findChild<QTextBrowser*>("tbAboutusData")->toPlainText();
    QVERIFY2(shown.contains("Application Version : 25.10.03"), qPrintable(shown));
    QVERIFY2(shown.contains("ZAVRID SDK Version : " + QoraController::QoraGetSdkVersion()), qPrintable(shown));
    // An empty SDK version would let the check above pass on its label alone, so the version
    // itself must have content.
    QVERIFY(!QoraController::QoraGetSdkVersion().isEmpty());
    QVERIFY(shown.contains("Contact Number : " + AppSettings::Text("app_support_phone")));
    QVERIFY(shown.contains("Contact Email : " + AppSettings::Text("app_support_email")));
    QVERIFY(shown.contains("Website : "));
    // A leftover %1 or %2 would mean that a placeholder of the text template was not filled in.
    QVERIFY(!shown.contains("%1") && !shown.contains("%2"));
  }

  // A click on the website goes to xdg-open as the desktop user; the dialog stays on its text.
  void linkOpensOutsideTheDialog() {
    RecordingUserLauncher launcher;
    AboutUs about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    auto* text = about.findChild<QTextBrowser*>("tbAboutusData");
    const QString before = text->toHtml();
    QTextCursor link;
    // The break below leaves only the inner loop; the isNull() condition is what stops the walk
    // over the blocks once a link has been found.
    for (QTextBlock block = text->document()->begin(); block.isValid() && link.isNull(); block = block.next()) {
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        if (!it.fragment().charFormat().isAnchor()) continue;
        link = QTextCursor(text->document());
        // One past the fragment's start puts the cursor after the link's first character, inside
        // the link. At the start position itself the click could land on the text before it.
        link.setPosition(it.fragment().position() + 1);
        break;
      }
    }
    QVERIFY2(!link.isNull(), "the about text has no link");
    // cursorRect() answers in viewport coordinates, so the click below goes to the viewport and
    // not to the browser widget.
    const QPoint at = text->cursorRect(link).center();
    QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, at);
    const std::vector<LaunchRequest> started = launcher.requests();
    QCOMPARE(started.size(), size_t(1));
    QCOMPARE(started[0].program, std::string("xdg-open"));
    QCOMPARE(started[0].arguments, std::vector<std::string>{AppSettings::Text("app_support_website").toStdString()});
    // A QTextBrowser that follows a link loads it as its new source and replaces its document.
    // Unchanged HTML together with an empty source shows that this did not happen.
    QCOMPARE(text->toHtml(), before);
    QVERIFY(text->source().isEmpty());
  }

  // With the application's style: the box's own Close button closes it (no title bar is
  // needed), the details show whole without scrolling beside the application's picture, and
  // nothing is cut off.
  void closeButtonAndDetailsShownWhole() {
    QFile sheet(zvui::STYLESHEET_FILE.text());
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    AboutUs about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    auto* text = about.findChild<QTextBrowser*>("tbAboutusData");
    // A scroll bar maximum of 0 means the whole document fits in the viewport.
    QVERIFY(text->verticalScrollBar()->maximum() == 0);
    auto* image = about.findChild<QLabel*>("lblAboutImage");
    // The picture comes from the label's own style sheet, so its path is looked for there and not
    // in a pixmap.
    QVERIFY(image && image->isVisible() && image->styleSheet().contains(zvui::APP_IMAGE_SMALL.text()));
    QCOMPARE(layoutcheck::Problems(&about), QStringList());
    auto* close = about.findChild<QPushButton*>("btnClose");
    QVERIFY(close && close->isVisible());
    QCOMPARE(close->text(), QString("Close"));
    QVERIFY(close->geometry().top() >= text->geometry().bottom());  // under the details
    QTest::mouseClick(close, Qt::LeftButton);
    QVERIFY(!about.isVisible());
    // Accepted shows that the button ends the dialog through accept(); dismissing a dialog by its
    // window's close leaves Rejected.
    QCOMPARE(about.result(), int(QDialog::Accepted));
    qApp->setStyleSheet(QString());
  }

  void aboutButtonRunsTheBoxModally() {
    AppWidget w;
    w.show();
    QPointer<QWidget> shown;
    bool aboutBox = false;
    QWidget* parent = nullptr;
    // The callback has to be registered before the click, because the click does not return while
    // the modal box runs. Type and parent are noted inside it, since the box no longer exists
    // afterwards, and its close() is what lets the click return.
    uitest::WhenModalOpens([&](QWidget* modal) {
      shown = modal;
      aboutBox = qobject_cast<AboutUs*>(modal) != nullptr;
      parent = modal->parentWidget();
      modal->close();
    });
    QTest::mouseClick(w.findChild<QPushButton*>("btnAboutUs"), Qt::LeftButton);
    QVERIFY(aboutBox);
    QCOMPARE(parent, static_cast<QWidget*>(&w));
    QVERIFY(shown.isNull());  // destroyed once closed
  }
};

QTEST_MAIN(AboutBoxTest)
#include "about_box_test.moc"
