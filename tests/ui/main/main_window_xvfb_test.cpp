// The main window on a real X display: the start screen, the check-user screen with groups and
// Remember Me, the password screen and the logged-off view, each saved as a screenshot for a
// person to look at; the assertions are on the widgets (the window fits the screen, nothing on
// it cut off or overlapping, the about button clear of the lower edge, the start picture drawn
// at the screen's resolution).
#include "appcore/app_state_mgr.h"
#include "appcore/high_dpi.h"
#include "appcore/zvui_strings.h"
#include "app/support/recording_seams.h"
#include "ui/challenges/app_widget.h"
#include "ui/challenges/check_user_frame.h"
#include "ui/challenges/chlng_handler_frame.h"
#include "ui/challenges/widget_manager.h"
#include "tests/ui/support/layout_check.h"
#include "ui_test_support.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWindow>

namespace {
const char kGroups[] = R"({"separator":"#","groups":[{"grpname":"BRA","grplabel":"Branch A","userid":"FQDN"}]})";
}  // namespace

class MainWindowXvfbTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    uitest::InitApplication();
    uitest::ResetStore();
    AppStateMgr::SetAutoInit(false);
    AppStateMgr::SetIniFile(dir_.filePath(QStringLiteral("app.ini")));
    // The application's own style sheet, as the program loads it.
    QFile sheet(zvui::STYLESHEET_FILE.text());
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
  }

  void screens() {
    RecordingMessageBox boxes;
    const QString folder = uitest::ScreenshotDir("main_window_xvfb_test");
    AppWidget w;
    AppStateMgr::SetAppState(APP_STATE_START);
    w.respectAppState();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Its own size where the screen has room, else as high as the screen's free area.
    QCOMPARE(w.width(), 700);
    QTRY_COMPARE(w.height(), qMin(500, w.screen()->availableGeometry().height()));
    QVERIFY(w.grab().save(folder + "/01_start.png"));
    QCOMPARE(layoutcheck::Problems(&w), QStringList());
    // The about button stands clear of the window's lower edge.
    auto* about = w.findChild<QPushButton*>("btnAboutUs");
    QVERIFY(about->isVisible());
    QVERIFY2(about->mapTo(&w, QPoint(0, about->height())).y() <= w.height() - 4,
             qPrintable(QString::number(about->mapTo(&w, QPoint(0, about->height())).y())));
    // The start picture is drawn at the screen's resolution, so it is sharp on a scaled desktop.
    auto* login = w.findChild<QPushButton*>("BtnLogin");
    const QPixmap picture = login->icon().pixmap(w.windowHandle(), login->iconSize());
    // (the picture's ratio comes from its whole pixels, so it may differ in the last digits)
    QVERIFY2(qAbs(picture.devicePixelRatio() - w.devicePixelRatioF()) < 0.01,
             qPrintable(QString("%1 for %2").arg(picture.devicePixelRatio()).arg(w.devicePixelRatioF())));
    QVERIFY2(qAbs(picture.width() - login->iconSize().width() * w.devicePixelRatioF()) <= 1,
             qPrintable(QString("%1 for %2").arg(picture.width()).arg(login->iconSize().width())));

    AppStateMgr::SetAppState(APP_STATE_CHALLENGE);
    auto* user = new QORAAuthResponse;
    user->challengeType = AppTypes::CHLNG_CHECK_USER;
    user->challengeResponse.challengeInfo = {
        {"USER_GROUPS", kGroups},
        {"ENABLE_FORGOT_LID", "true"}};
    w.handleChallenge(user);
    w.respectAppState();
    auto* screen = w.findChild<CheckUserFrame*>();
    QVERIFY(screen && screen->isVisible());
    QVERIFY(screen->findChild<QComboBox*>("cmbGroup")->isVisible());
    QVERIFY(screen->findChild<QWidget*>("cbRememberUsername")->isVisible());
    QVERIFY(screen->findChild<QWidget*>("lblForgotUsername")->isVisible());
    screen->findChild<QLineEdit*>("leUsername")->setText("jdoe");
    QTest::qWait(50);
    QVERIFY(w.grab().save(folder + "/02_check_user.png"));
    QCOMPARE(layoutcheck::Problems(&w), QStringList());

    auto* password = new QORAAuthResponse;
    password->challengeType = AppTypes::CHLNG_PASSWORD;
    password->userId = "jdoe#BRA";
    password->attemptsLeft = 2;
    w.handleChallenge(password);
    QTest::qWait(50);
    QVERIFY(w.grab().save(folder + "/03_password.png"));
    QCOMPARE(layoutcheck::Problems(&w), QStringList());

    AppStateMgr::SetAppState(APP_STATE_LOGGED_OFF);
    w.respectAppState();
    QVERIFY(!w.findChild<QPushButton*>("btnLogout")->isVisible());
    QVERIFY(w.grab().save(folder + "/04_logged_off.png"));
    QCOMPARE(layoutcheck::Problems(&w), QStringList());
  }

  // Brought to the front while another application is active (a notification came): the same
  // window comes forward where it was. Changing the widget's own flags would destroy the
  // desktop's window and make a new one, shown again from hidden.
  void bringToTopKeepsTheWindow() {
    AppWidget w;
    AppStateMgr::SetAppState(APP_STATE_START);
    w.respectAppState();
    w.move(40, 30);
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const WId id = w.winId();
    const QPoint at = w.pos();
    QWindow* handle = w.windowHandle();
    QApplication::setActiveWindow(nullptr);
    QVERIFY(!QApplication::activeWindow());
    w.BringToTop();
    QCOMPARE(w.winId(), id);
    QCOMPARE(w.windowHandle(), handle);
    QVERIFY(w.isVisible());
    QVERIFY(!(w.windowFlags() & Qt::WindowStaysOnTopHint));
    QVERIFY(!(handle->flags() & Qt::WindowStaysOnTopHint));
    QCOMPARE(w.pos(), at);
    QVERIFY(QTest::qWaitForWindowExposed(&w));
  }

 private:
  QTemporaryDir dir_;
};

// The screens are shot on the X display xvfb-run gives, drawn as the program draws them.
int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "xcb");
  PrepareHighDpiScaling();
  QApplication app(argc, argv);
  MainWindowXvfbTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}
#include "main_window_xvfb_test.moc"
