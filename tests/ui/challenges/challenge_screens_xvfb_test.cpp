// Screenshots of the challenge screens and shared dialogs as a user sees them, on a real X
// display with the application's style sheet: the password screen in its four uses, every box
// kind, the toast over a window (cut to its rounded frame where no compositing manager runs),
// the Windows-login dialog, the start screen, the busy overlay and the secret question's list.
// Saved in build/screenshots/challenge_screens_xvfb_test/ for review; the assertions are on
// widgets, never on pixels.
#include "appcore/high_dpi.h"
#include "appcore/utils.h"
#include "appcore/zvui_strings.h"
#include "ui/challenges/access_code_frame.h"
#include "ui/challenges/act_code_frame.h"
#include "ui/challenges/biometric_frame.h"
#include "ui/challenges/chlng_handler_frame.h"
#include "ui/challenges/device_alias_frame.h"
#include "ui/challenges/device_binding_frame.h"
#include "ui/challenges/login_id_frame.h"
#include "ui/challenges/national_id.h"
#include "ui/challenges/sec_qna_frame.h"
#include "ui/challenges/verify_auth_frame.h"
#include "ui/challenges/custom_line_edit.h"
#include "ui/challenges/iwa_dialog.h"
#include "ui/challenges/login_frame.h"
#include "ui/challenges/mbox.h"
#include "ui/challenges/password_frame.h"
#include "ui/challenges/progress_frame.h"
#include "compositing_selection.h"
#include "platform/desktop_compositor.h"
#include "ui/challenges/toast_message.h"
#include "tests/ui/support/layout_check.h"
#include "ui_test_support.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMovie>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTextDocument>
#include <QTextEdit>
#include <QtMath>
#include <QVBoxLayout>

namespace {

// The main window's content area (700 x 500 less its header and side panel).
const QSize kContentArea(635, 455);

const char kPolicy[] = R"({"minL":8,"maxL":16,"minDg":1,"minUc":1,"minSc":1,"Repetition":2,"UserIDcheck":"true"})";

QImage shot(QWidget* widget) {
  QTest::qWait(80);  // let the style and the fonts settle
  return widget->grab().toImage();
}

void save(const QImage& image, const QString& name) {
  const QString path = uitest::ScreenshotDir("challenge_screens_xvfb_test") + "/" + name + ".png";
  QVERIFY2(image.save(path), qPrintable(path));
}

// A window the size of the content area holding the challenge host.
struct ContentWindow {
  QFrame window;
  ChlngHandlerFrame host;
  PasswordFrame frame;
  ContentWindow() {
    window.setObjectName("fraContent");
    window.setFixedSize(kContentArea);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(&host);
    window.show();
  }
  ~ContentWindow() { host.RemoveCurrentChallengeFrame(); }
};

// Any challenge screen in the content area, filled as the main window fills it.
template <class Frame>
struct HostedScreen {
  QFrame window;
  ChlngHandlerFrame host;
  Frame frame;
  QORAAuthResponse_s record;
  HostedScreen() {
    window.setObjectName("fraContent");
    window.setFixedSize(kContentArea);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(&host);
    host.addChallengeFrame(&frame);
    window.show();
  }
  ~HostedScreen() { host.RemoveCurrentChallengeFrame(); }
  void fill(int type, int mode = -1) {
    record.challengeType = AppTypes::Challenge(type);
    host.SetMode(mode < 0 ? type : mode);
    host.SetAdditionalInfo(&record);
    frame.SetQoraChallenge(nullptr, &record);
  }
};

}  // namespace

class ChallengeScreensXvfbTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("needs an X display (run under xvfb-run)");
    uitest::InitApplication();
    qApp->setStyleSheet(utils::ReadDataFromFile(zvui::STYLESHEET_FILE.text()));
    QVERIFY(!qApp->styleSheet().isEmpty());
  }
  void init() {
    uitest::ResetStore();
    AppStateMgr::SetAutoInit(false);
  }

  void passwordScreen_data() {
    QTest::addColumn<int>("opMode");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<bool>("scrolls");  // the policy's rules are more than the screen shows
    QTest::newRow("verify") << 0 << int(APP_STATE_CHALLENGE) << QStringLiteral("Verify Passcode")
                            << QStringList{"lePassword"} << false;
    QTest::newRow("authorise") << 3 << int(APP_STATE_DASHBOARD) << QStringLiteral("Authorize Notification")
                               << QStringList{"lePassword"} << false;
    QTest::newRow("set") << 1 << int(APP_STATE_CHALLENGE) << QStringLiteral("Set New Passcode")
                         << QStringList{"lePassword", "leConfirmNewPassword"} << false;
    QTest::newRow("update") << 2 << int(APP_STATE_DASHBOARD) << QStringLiteral("Update Passcode")
                            << QStringList{"leCurrentPassword", "lePassword", "leConfirmNewPassword"} << true;
  }

  void passwordScreen() {
    QFETCH(int, opMode);
    QFETCH(int, state);
    QFETCH(QString, header);
    QFETCH(QStringList, fields);
    QFETCH(bool, scrolls);
    AppStateMgr::SetAppState(AppState(state));
    ContentWindow w;
    QORAAuthResponse_s record;
    record.challengeType = AppTypes::CHLNG_PASSWORD;
    record.opMode = opMode;
    record.attemptsLeft = 3;
    record.challengeResponse.challengeInfo = {{"PASSWORD_POLICY", kPolicy}};
    w.host.addChallengeFrame(&w.frame);
    w.host.SetMode(4);
    w.host.SetAdditionalInfo(&record);
    w.frame.SetQoraChallenge(nullptr, &record);
    w.host.setFocus();
    QCOMPARE(w.host.findChild<QLabel*>("lblHeader")->text(), header);
    for (const QString& name : fields) {
      auto* field = w.frame.findChild<QLineEdit*>(name);
      QVERIFY2(field->isVisible(), qPrintable(name));
      QVERIFY2(field->width() >= 200, qPrintable(name));  // room for the hint
    }
    // Every rule of the policy can be read: the list shows whole, or it scrolls to its last line.
    auto* rules = w.frame.findChild<QTextEdit*>("tePassPolicy");
    QCOMPARE(rules->isVisible(), opMode == 1 || opMode == 2);
    if (rules->isVisible()) {
      QScrollBar* bar = rules->verticalScrollBar();
      const int textHeight = qCeil(rules->document()->size().height());
      QVERIFY2(textHeight <= rules->viewport()->height() || (bar->isVisible() && bar->maximum() > 0),
               qPrintable(QStringLiteral("%1 px of rules in %2 px").arg(textHeight).arg(rules->viewport()->height())));
      const QRect listRect(rules->mapTo(&w.frame, QPoint(0, 0)), rules->size());
      const auto* submit = w.frame.findChild<QWidget*>("btnSubmit");
      QVERIFY(!listRect.intersects(QRect(submit->mapTo(&w.frame, QPoint(0, 0)), submit->size())));
      if (scrolls) QVERIFY2(bar->isVisible(), "the rules should not fit here: the wheel below would test nothing");
      if (bar->isVisible()) {
        // The mouse wheel over the rules brings up the ones below.
        const QPoint at = rules->viewport()->rect().center();
        QWheelEvent wheel(at, rules->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(rules->viewport(), &wheel);
        QVERIFY(bar->value() > 0);
      }
    }
    save(shot(&w.window), QStringLiteral("password_%1").arg(QTest::currentDataTag()));
  }

  void messageBoxes_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("checkBox");
    QTest::newRow("information") << 0 << "Device record updated successfully." << 0 << false;
    QTest::newRow("warning") << 1 << "Please select a valid connection profile to connect to." << 0 << false;
    QTest::newRow("error")
        << 2
        << QStringLiteral(
               "New and confirm passcode do not match. Kindly enter same passcode in new and confirm passcode fields.")
        << 0 << false;
    QTest::newRow("critical") << 3
                              << utils::PlainTextToRichText("Unable to reach the gateway <gw.bank.example>.\n"
                                                            "Check your connection and try again.")
                              << -5 << false;
    QTest::newRow("question") << 4 << "Are you sure you want to exit the application?" << 0 << false;
    QTest::newRow("question with checkbox") << 4 << "Do you want to open the downloaded file?" << 0 << true;
  }

  void messageBoxes() {
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(int, code);
    QFETCH(bool, checkBox);
    MBox box;
    box.Prepare(AppTypes::MBIcon(kind), text, code, checkBox, "Remember my choice");
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    auto* message = box.findChild<QLabel*>("lblErrMsg");
    QVERIFY(message->isVisible());
    // The message fits above the buttons.
    QVERIFY(message->geometry().bottom() < box.findChild<QWidget*>("fraOk")->geometry().top());
    save(shot(&box), QStringLiteral("mbox_%1").arg(QString(QTest::currentDataTag()).replace(' ', '_')));
  }

  void toastOverAWindow() {
    QFrame window;
    window.setObjectName("fraContent");
    window.setFixedSize(700, 500);
    window.move(0, 0);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ToastMessage* toast = ToastMessage::CreateInstance(&window);
    toast->showMessage("Trevana Notification", "A sign-in request is waiting for your approval");
    QTRY_COMPARE(toast->alpha(), 1.0);
    for (const char* name : {"lblAlertHeader", "lblAlertMessage"}) {
      auto* line = toast->findChild<QLabel*>(name);
      QVERIFY2(line->isVisible(), name);
      QVERIFY2(line->height() >= line->sizeHint().height(), name);  // no clipped descenders
    }
    // What a compositing desktop shows: the window with the translucent toast over it.
    QImage image = shot(&window);
    QPainter painter(&image);
    painter.drawImage(toast->pos() - window.pos(), toast->grab().toImage());
    painter.end();
    save(image, "toast");

    // What this display shows without a compositing manager: the window is cut to the rounded
    // frame, so no black corners stand out around it.
    QVERIFY(!platform_compositing_running());
    QVERIFY(!toast->mask().isEmpty());
    QVERIFY(toast->mask().contains(toast->rect().center()));
    for (const QPoint corner : {toast->rect().topLeft(), toast->rect().topRight(), toast->rect().bottomLeft(),
                                toast->rect().bottomRight()}) {
      QVERIFY(!toast->mask().contains(corner));
    }
    const QRect area(toast->mapToGlobal(QPoint(0, 0)), toast->size());
    save(window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage(), "toast_on_x");

    // A compositing manager arrives (it owns the display's compositing selection): the next
    // notice keeps its own translucent corners.
    {
      CompositingSelection compositor;
      QVERIFY(compositor.owned());
      QVERIFY(platform_compositing_running());
      toast->showMessage(QString(), "Caps Lock is on");
      QVERIFY(toast->mask().isEmpty());
    }
    ToastMessage::DestroyInstance();
  }

  void windowsLoginDialog() {
    IWADialog dialog;
    dialog.Prepare("intranet.corp.example");
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Room for the whole hint in each field.
    for (auto* field : dialog.findChildren<CustomLineEdit*>()) {
      QVERIFY(field->width() > field->fontMetrics().horizontalAdvance(field->placeHolderMsg()) + 20);
    }
    save(shot(&dialog), "iwa_dialog");
    dialog.hide();
  }

  void startScreen() {
    QFrame window;
    window.setObjectName("fraContent");
    window.setFixedSize(kContentArea);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* start = new LoginFrame;
    layout->addWidget(start);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    save(shot(&window), "start_screen");
  }

  // The screens of the codes, questions, login ids, devices and verification, as a user sees
  // them in the content area.
  void otherChallengeScreens() {
    AppStateMgr::SetResendActCodeLinkVisible(true);
    {
      HostedScreen<ActCodeFrame> s;
      s.record.verificationKey = "7KQ2";
      s.record.attemptsLeft = 3;
      s.fill(3);
      QVERIFY(s.frame.findChild<QLabel*>("lblResendActCode")->isVisible());
      save(shot(&s.window), "activation_code");
    }
    {
      HostedScreen<AccessCodeFrame> s;
      s.record.verificationKey = "M4PX";
      s.record.attemptsLeft = 2;
      s.fill(11);
      save(shot(&s.window), "email_code");
      s.frame.SetQoraChallenge(nullptr, nullptr);
      s.frame.findChild<QLabel*>("lblAccessCodeValue")->setText("482913");
      save(shot(&s.window), "generate_access_code");
    }
    {
      HostedScreen<SecQnAFrame> s;
      s.record.opMode = 1;
      s.record.questions = {{"What was the name of your first pet?", "In which city were you born?"}};
      s.record.challengeResponse.challengeInfo = {
          {"SECRET_ANSWER_POLICY", R"({"policyType":"text","policyText":"Answer rules","minL":3,"maxL":20})"}};
      s.fill(1);
      QVERIFY(s.frame.findChild<QComboBox*>("cbQuestions")->isVisible());
      save(shot(&s.window), "secret_question_set");
      QCOMPARE(layoutcheck::Problems(&s.window), QStringList());  // the box's hint whole
      // The list opens below the box, not over its hint, and lists the questions only: the
      // blank item that starts the box empty is no row of it.
      auto* box = s.frame.findChild<QComboBox*>("cbQuestions");
      QCOMPARE(box->currentText(), QString());
      box->showPopup();
      QWidget* popup = box->view()->window();
      QTRY_VERIFY(popup->isVisible());
      QTest::qWait(150);
      // The list begins under the field's text (on the box's lower border at most); where the
      // desktop animates it, it rolls out from there.
      const int fieldBottom = box->lineEdit()->mapToGlobal(QPoint(0, box->lineEdit()->height())).y();
      const auto listTop = [box] { return box->view()->mapToGlobal(QPoint(0, 0)).y(); };
      QTRY_VERIFY2_WITH_TIMEOUT(listTop() >= fieldBottom - 2,
                                qPrintable(QString("list from %1, field to %2").arg(listTop()).arg(fieldBottom)), 3000);
      auto* rows = qobject_cast<QListView*>(box->view());
      QVERIFY(rows);
      QStringList listed;
      for (int row = 0; row < box->count(); ++row) {
        if (!rows->isRowHidden(row)) listed << box->itemText(row);
      }
      QCOMPARE(listed, (QStringList{"What was the name of your first pet?", "In which city were you born?"}));
      int rowsHigh = 2 * rows->frameWidth();  // and no blank area under them
      for (int row = 1; row < box->count(); ++row) rowsHigh += rows->visualRect(box->model()->index(row, 0)).height();
      QVERIFY2(rows->height() <= rowsHigh + 2, qPrintable(QString("%1 for %2").arg(rows->height()).arg(rowsHigh)));
      const QRect both = QRect(s.window.mapToGlobal(QPoint(0, 0)), s.window.size()).united(popup->geometry());
      save(s.window.screen()->grabWindow(0, both.x(), both.y(), both.width(), both.height()).toImage(),
           "secret_question_list");
      box->hidePopup();
      // Two questions to set: the count of progress is not drawn as a warning, while the
      // attempts left of the verify screen, on the same line, are.
      auto* line = s.frame.findChild<QLabel*>("lblAttempts");
      const auto hasWarningRed = [line] {
        const QImage image = line->grab().toImage();
        for (int y = 0; y < image.height(); ++y) {
          for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 180 && c.green() < 110 && c.blue() < 110) return true;
          }
        }
        return false;
      };
      s.record.questionCount = 2;
      s.fill(1);
      QCOMPARE(line->text(), QString("Question 1 of 2"));
      QVERIFY(!hasWarningRed());
      save(shot(&s.window), "secret_question_set_first_of_two");
      s.record = QORAAuthResponse_s();
      s.record.attemptsLeft = 3;
      s.record.secretQuestion = "What was the name of your first school, and in which town was it?";
      s.fill(1);
      QVERIFY(hasWarningRed());
      save(shot(&s.window), "secret_question_verify");
    }
    {
      HostedScreen<LoginIDFrame> s;
      s.frame.SetMode(0);
      s.fill(19);
      save(shot(&s.window), "login_id_set");
      AppStateMgr::SetLIDSearchCriteriaList({{0, {{"EMAILID", "Email-ID"}}}, {1, {{"MOBILE", "Mobile number"}}}});
      s.frame.SetMode(2);
      s.frame.ClearChallengeFrame();
      s.fill(20);
      save(shot(&s.window), "login_id_forgot");
    }
    {
      HostedScreen<DeviceAliasFrame> s;
      s.record.deviceName = "debian-laptop";
      s.fill(13);
      save(shot(&s.window), "device_name");
    }
    {
      HostedScreen<DeviceBindingFrame> s;
      s.fill(9);
      save(shot(&s.window), "device_binding");
    }
    {
      HostedScreen<NationalId> s;
      s.record.attemptsLeft = 3;
      s.fill(18);
      save(shot(&s.window), "national_id");
    }
    {
      HostedScreen<VerifyAuthFrame> s;
      s.fill(17);
      save(shot(&s.window), "verify_auth_manual");
      s.fill(16);
      save(shot(&s.window), "verify_auth_automatic");
    }
    {
      HostedScreen<BiometricAuthenticationFrame> s;
      s.record.attemptsLeft = 3;
      s.fill(22);
      save(shot(&s.window), "biometric");
    }
  }

  void busyOverlay() {
    ContentWindow w;
    QORAAuthResponse_s record;
    record.challengeType = AppTypes::CHLNG_PASSWORD;
    w.host.addChallengeFrame(&w.frame);
    w.host.SetMode(4);
    w.frame.SetQoraChallenge(nullptr, &record);
    ProgressFrame overlay;
    overlay.setParent(&w.window);
    overlay.resize(w.window.size());
    overlay.startProgressGif();
    overlay.show();
    overlay.raise();
    QVERIFY(overlay.movie()->frameCount() > 1);
    QTest::qWait(200);  // a later frame of the animation
    // Frames drawn for the screen: on a desktop scaled by 2 they carry twice the pixels and are
    // shown at the same size, so the spinner is as sharp as the text around it.
    const QPixmap frame = overlay.movie()->currentPixmap();
    const qreal ratio = qApp->devicePixelRatio() >= 1.5 ? 2.0 : 1.0;
    QCOMPARE(frame.devicePixelRatio(), ratio);
    QCOMPARE(frame.size(), QSize(64, 64) * ratio);
    save(shot(&w.window), "busy_overlay");
    overlay.hide();
    overlay.stopProgressGif();
  }
};

// The screens are shot on the X display xvfb-run gives, not on the offscreen platform the other
// widget tests use.
int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "xcb");
  PrepareHighDpiScaling();  // as the program draws on a scaled desktop
  QApplication app(argc, argv);
  ChallengeScreensXvfbTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}
#include "challenge_screens_xvfb_test.moc"
