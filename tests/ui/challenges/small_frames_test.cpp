// The start screen (button size against the image, one automatic press per run, Return),
// the busy overlay (opacity text, shown and hidden twice), the frame cache and the line edit
// that paints its own hint.
#include "appcore/zvui_strings.h"
#include "ui/challenges/chlng_handler_frame.h"
#include "ui/challenges/custom_line_edit.h"
#include "ui/challenges/login_frame.h"
#include "ui/challenges/password_frame.h"
#include "ui/challenges/progress_frame.h"
#include "ui/challenges/widget_manager.h"
#include "ui/management/switch_button.h"
#include "appcore/app_state_mgr.h"
#include "ui_test_support.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QSignalSpy>

namespace {

// Sets a resource text for one scope and puts the built-in one back.
class ResourceText {
 public:
  ResourceText(ZvResStr& resource, const QString& text) : resource_(resource), saved_(resource.text()) {
    resource_.setText(text);
  }
  ~ResourceText() { resource_.setText(saved_); }

 private:
  ZvResStr& resource_;
  QString saved_;
};

// A bridge object of the dashboard page, to see the cache release them.
class Bridge : public QObject {};

QImage paint(QWidget* widget) {
  return widget->grab().toImage();
}

}  // namespace

class SmallFramesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { uitest::InitApplication(); }
  void init() {
    uitest::ResetStore();
    AppStateMgr::SetAutoInit(false);
  }

  void startButtonSize_data() {
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<QSize>("size");
    QTest::newRow("wider than the image") << "500" << "" << QSize(350, 106);
    QTest::newRow("narrower") << "200" << "" << QSize(200, 106);
    QTest::newRow("zero") << "0" << "" << QSize(350, 106);
    QTest::newRow("not a number") << "abc" << "" << QSize(350, 106);
    QTest::newRow("blanks around") << " 120 " << " 60 " << QSize(120, 60);
    QTest::newRow("height above the image") << "" << "107" << QSize(350, 106);
  }

  void startButtonSize() {
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(QSize, size);
    ResourceText w(zvui::LOGIN_IMG_WIDTH, width);
    ResourceText h(zvui::LOGIN_IMG_HEIGHT, height);
    LoginFrame start;
    auto* button = start.findChild<QPushButton*>("BtnLogin");
    QCOMPARE(button->minimumSize(), size);
    QCOMPARE(button->maximumSize(), size);
    QCOMPARE(button->iconSize(), size);
    QVERIFY(!button->icon().isNull());
  }

  void automaticStartPressesOncePerRun() {
    AppStateMgr::SetAutoInit(true);
    LoginFrame first;
    QSignalSpy firstStart(&first, &LoginFrame::initializeApp);
    QVERIFY(!AppStateMgr::GetAutoInit());
    QTRY_COMPARE(firstStart.count(), 1);
    QVERIFY(!first.findChild<QPushButton*>("BtnLogin")->isEnabled());

    LoginFrame second;
    QSignalSpy secondStart(&second, &LoginFrame::initializeApp);
    QTest::qWait(300);
    QCOMPARE(secondStart.count(), 0);
    QCOMPARE(firstStart.count(), 1);
  }

  void onePressStartsOneInitialisation() {
    LoginFrame start;
    start.show();
    QApplication::setActiveWindow(&start);
    QVERIFY(QTest::qWaitForWindowActive(&start));
    QSignalSpy started(&start, &LoginFrame::initializeApp);
    auto* button = start.findChild<QPushButton*>("BtnLogin");
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);
    QCOMPARE(started.count(), 1);
    QVERIFY(!button->isEnabled());
    // Disabled: Enter, a click and another Return change nothing.
    QTest::keyClick(&start, Qt::Key_Enter);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(started.count(), 1);
    start.ResetState();
    QVERIFY(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(started.count(), 2);
  }

  void overlayOpacityText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("opacity");
    QTest::newRow("built-in") << "0.1" << 0.1;
    QTest::newRow("replaced") << " 0.35 " << 0.35;
    QTest::newRow("unreadable keeps the built-in dimming") << "dim" << 0.1;
    QTest::newRow("empty keeps the effect's own") << "" << QGraphicsOpacityEffect().opacity();
  }

  void overlayOpacityText() {
    QFETCH(QString, text);
    QFETCH(double, opacity);
    ResourceText dimming(zvui::QGE_LOADER_EFFECT_OPACITY, text);
    ProgressFrame overlay;
    auto* effect = overlay.findChild<QGraphicsOpacityEffect*>("ProgressFrameEffect");
    QVERIFY(effect);
    QCOMPARE(overlay.findChild<QLabel*>("lblProgrssGif")->graphicsEffect(), effect);
    QCOMPARE(effect->opacity(), opacity);
  }

  void overlayShownAndHiddenTwice() {
    QWidget window;
    window.resize(700, 500);
    window.show();
    ProgressFrame overlay;
    QVERIFY(overlay.movie()->isValid());
    for (int round = 0; round < 2; ++round) {
      // What the main window does: parent, size, start, show.
      overlay.setParent(&window);
      overlay.resize(window.size());
      overlay.startProgressGif();
      overlay.startProgressGif();  // again while shown: the animation keeps running
      overlay.show();
      auto* label = overlay.findChild<QLabel*>("lblProgrssGif");
      QCOMPARE(overlay.movie()->state(), QMovie::Running);
      QCOMPARE(label->movie(), overlay.movie());
      QCOMPARE(label->size(), window.size());
      QCOMPARE(label->palette().color(QPalette::Window), QColor(Qt::black));
      QVERIFY(overlay.isVisible());
      overlay.hide();
      overlay.stopProgressGif();
      overlay.stopProgressGif();  // hiding twice is harmless
      QCOMPARE(overlay.movie()->state(), QMovie::NotRunning);
    }
  }

  void overlayWithoutAnimationStillShows() {
    ResourceText missing(zvui::PROGRESS_GIF, ":/NoSuchAnimation");
    ProgressFrame overlay;
    QVERIFY(!overlay.movie()->isValid());
    overlay.startProgressGif();
    overlay.show();
    QVERIFY(overlay.isVisible());
    QVERIFY(!overlay.findChild<QLabel*>("lblProgrssGif")->autoFillBackground());
    overlay.stopProgressGif();
    overlay.hide();
  }

  void frameCacheCreatesOnceAndKeeps() {
    WidgetManager cache;
    QWidget* start = cache.getWidget(WidgetManager::LOGIN_FRAME);
    QVERIFY(qobject_cast<LoginFrame*>(start));
    QCOMPARE(cache.getWidget(0), start);
    QVERIFY(!start->parentWidget());
    QVERIFY(qobject_cast<ProgressFrame*>(cache.getWidget(1)));
    QVERIFY(qobject_cast<PasswordFrame*>(cache.getWidget(8)));
    QVERIFY(qobject_cast<ChlngHandlerFrame*>(cache.getWidget(17)));

    // Ids outside the table: null, remembered, tried again.
    for (int id : {25, -1}) {
      QVERIFY(!cache.getWidget(id));
      QVERIFY(cache.hasEntry(id));
      QVERIFY(!cache.getWidget(id));
    }

    QPointer<QWidget> password = cache.getWidget(8);
    cache.destroyWidget(8);
    QVERIFY(password.isNull());
    QVERIFY(!cache.hasEntry(8));
    QWidget* fresh = cache.getWidget(8);
    QVERIFY(fresh);
    cache.destroyWidget(12);  // never requested: nothing happens
    QVERIFY(!cache.hasEntry(12));
  }

  // The dashboard and its screens: each id makes its own class, without a parent, once.
  void frameCacheMakesTheDashboardScreens() {
    static const struct {
      int id;
      const char* className;
    } kScreens[] = {{WidgetManager::PROXY_SETTINGS_FRAME, "ProxySettingsFrame"},
                    {WidgetManager::CONNECTION_PROFILES_FRAME, "ConnectionProfilesFrame"},
                    {WidgetManager::SERVICES_FRAME, "ServicesFrame"},
                    {WidgetManager::SETTINGS_FRAME, "SettingsFrame"},
                    {WidgetManager::DEVICE_MGMT_FRAME, "SSDMFrame"},
                    {WidgetManager::LIVE_NOTIFICATIONS_FRAME, "LiveNotificationListFrame"},
                    {WidgetManager::NOTIFICATION_HISTORY_FRAME, "NotificationHistListFrame"},
                    {WidgetManager::TOTP_FRAME, "TotpFrame"},
                    {WidgetManager::CONTROL_PANEL_FRAME, "ControlPanelFrame"}};
    WidgetManager cache;
    for (const auto& screen : kScreens) {
      QWidget* frame = cache.getWidget(screen.id);
      QVERIFY2(frame, screen.className);
      QCOMPARE(frame->metaObject()->className(), screen.className);
      QVERIFY(!frame->parentWidget());
      QCOMPARE(cache.getWidget(screen.id), frame);
    }
  }

  // The services screen lists the session's services when it is made, and only then: the view
  // switch destroys it after a login so that the new session's list shows.
  void servicesScreenListsTheServicesOnceAtCreation() {
    auto services = [](std::initializer_list<const char*> names) {
      auto list = std::make_unique<std::vector<QORAService_s>>();
      for (const char* name : names) {
        QORAService_s s;
        s.serviceName = name;
        s.portType = 0;
        list->push_back(s);
      }
      AppStateMgr::SetServiceDetails(std::move(list));
    };
    services({"intranet", "mail"});
    WidgetManager cache;
    QWidget* frame = cache.getWidget(WidgetManager::SERVICES_FRAME);
    QCOMPARE(frame->findChildren<SwitchButton*>().size(), 2);
    services({"intranet", "mail", "reports"});
    QCOMPARE(cache.getWidget(WidgetManager::SERVICES_FRAME), frame);
    QCOMPARE(frame->findChildren<SwitchButton*>().size(), 2);
    cache.destroyWidget(WidgetManager::SERVICES_FRAME);
    QCOMPARE(cache.getWidget(WidgetManager::SERVICES_FRAME)->findChildren<SwitchButton*>().size(), 3);
    AppStateMgr::SetServiceDetails(nullptr);
  }

  void destroyAllKeepsTheOverlayUnlessAll() {
    WidgetManager cache;
    QPointer<QWidget> start = cache.getWidget(0);
    QPointer<QWidget> overlay = cache.getWidget(1);
    QPointer<QWidget> host = cache.getWidget(17);
    cache.getWidget(25);
    cache.destroyAllWidgets(false);
    QVERIFY(start.isNull());
    QVERIFY(host.isNull());
    QVERIFY(!overlay.isNull());
    QVERIFY(cache.hasEntry(1));
    QVERIFY(!cache.hasEntry(0));
    QVERIFY(!cache.hasEntry(17));
    QVERIFY(cache.hasEntry(25));  // entries holding null stay
    cache.destroyAllWidgets(true);
    QVERIFY(overlay.isNull());
    QVERIFY(!cache.hasEntry(1));
  }

  void deleteOnCloseFramesAreClosed() {
    WidgetManager cache;
    QPointer<QWidget> host = cache.getWidget(17);
    host->setAttribute(Qt::WA_DeleteOnClose);
    host->show();
    cache.destroyWidget(17);
    QVERIFY(!cache.hasEntry(17));
    QVERIFY(!host.isNull());  // closed, deleted later by its own close
    QVERIFY(!host->isVisible());
    QTRY_VERIFY(host.isNull());
  }

  void hostedFrameSurvivesItsHost() {
    WidgetManager cache;
    auto* host = static_cast<ChlngHandlerFrame*>(cache.getWidget(17));
    QPointer<QWidget> password = cache.getWidget(8);
    host->addChallengeFrame(password);
    cache.destroyWidget(17);
    QVERIFY(!password.isNull());  // still the cache's, not deleted with the host
    QVERIFY(!password->parentWidget());
  }

  void destroyAllReleasesTheDashboardBridges() {
    QPointer<QObject> bridge = new Bridge;
    AppStateMgr::addJavascriptAPIObject(AppTypes::JSB_ZAVRID_API, "ZAVRIDAPI", bridge);
    WidgetManager cache;
    cache.destroyAllWidgets(false);
    QVERIFY(bridge.isNull());
    QVERIFY(AppStateMgr::getJavascriptAPIObjects(AppTypes::JSB_ZAVRID_API).isEmpty());
  }

  void lineEditPaintsItsOwnHint() {
    CustomLineEdit plain;
    CustomLineEdit hinted;
    for (CustomLineEdit* edit : {&plain, &hinted}) {
      edit->resize(200, 30);
      edit->setEchoMode(QLineEdit::Password);
    }
    hinted.setPlaceHolderMsg("Passcode");
    QCOMPARE(hinted.accessibleName(), QString("Passcode"));
    QVERIFY(hinted.placeholderText().isEmpty());  // not the built-in placeholder
    QVERIFY(paint(&hinted) != paint(&plain));     // the hint shows over the empty field

    hinted.setText("x");
    plain.setText("x");
    QCOMPARE(paint(&hinted), paint(&plain));  // typing hides it
    hinted.clear();
    plain.clear();
    QVERIFY(paint(&hinted) != paint(&plain));  // and deleting shows it again

    hinted.setReadOnly(true);
    hinted.setEnabled(false);
    plain.setReadOnly(true);
    plain.setEnabled(false);
    QVERIFY(paint(&hinted) != paint(&plain));  // disabled and read-only fields keep it

    hinted.setPlaceHolderMsg(QString());
    QCOMPARE(paint(&hinted), paint(&plain));  // an empty hint shows nothing
  }

  // In a centred empty field the cursor stands where the centred hint begins, not in its
  // middle; typed text is centred as before, and the field's size hints never change with it.
  // The field asks for room for its whole hint.
  void cursorStandsBeforeTheCentredHint() {
    struct Probe : CustomLineEdit {
      using QLineEdit::cursorRect;
    };
    const QString hint = QStringLiteral("Edit or select a secret question");
    Probe edit;
    edit.resize(320, 30);
    edit.setAlignment(Qt::AlignCenter);
    edit.setPlaceHolderMsg(hint);
    const QSize sizeHint = edit.sizeHint();
    const QSize minimumSizeHint = edit.minimumSizeHint();
    // Room for the whole hint: a layout never cuts it short.
    QVERIFY(minimumSizeHint.width() >= edit.fontMetrics().horizontalAdvance(hint) + 4);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    const int hintWidth = edit.fontMetrics().horizontalAdvance(hint);
    const int middle = edit.contentsRect().center().x();
    auto cursorX = [&] {
      edit.repaint();  // the line edit places its text (and cursor) when it paints
      return edit.cursorRect().center().x();
    };
    QVERIFY2(qAbs(cursorX() - (middle - hintWidth / 2)) <= 4,
             qPrintable(QString("cursor at %1, hint from %2").arg(cursorX()).arg(middle - hintWidth / 2)));
    QCOMPARE(edit.sizeHint(), sizeHint);
    QCOMPARE(edit.minimumSizeHint(), minimumSizeHint);

    QTest::keyClicks(&edit, "W");
    QCOMPARE(edit.textMargins(), QMargins());
    QVERIFY2(qAbs(cursorX() - middle) <= edit.fontMetrics().horizontalAdvance("W") + 2, qPrintable(QString::number(cursorX())));
    QCOMPARE(edit.sizeHint(), sizeHint);
    QCOMPARE(edit.minimumSizeHint(), minimumSizeHint);

    edit.clear();
    QVERIFY(qAbs(cursorX() - (middle - hintWidth / 2)) <= 4);

    // A field that is not centred has its cursor at its start already: nothing moves.
    edit.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    edit.setText("x");
    edit.clear();
    QCOMPARE(edit.textMargins(), QMargins());
  }
};

QTEST_MAIN(SmallFramesTest)
#include "small_frames_test.moc"
