// The dashboard: caption wrapping, which configured elements become which buttons (icons,
// properties, grid rows of four, auto-launch), what each action emits or starts, the view page
// and the log lines of what it skips.
#include "appcore/app_literals.h"
#include "browser/in_app_web_view.h"
#include "dashboard_test_support.h"
#include "platform/fakes/recording_user_launcher.h"
#include "ui/management/control_panel_frame.h"
#include "ui/management/tool_button_style_proxy.h"

#include <QBuffer>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include <unistd.h>

namespace {

// Encodes a 4x4 red image as PNG entirely in memory and returns it as base64 text, so a data row
// can put a real, decodable icon straight into its JSON.
QString pngBase64() {
  QImage image(4, 4, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  // QImage writes only to a device that is open for writing; the buffer puts the PNG into bytes,
  // which the last line reads.
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return QString::fromLatin1(bytes.toBase64());
}

// Finds the grid through the object name of the scroll area's contents widget, so renaming that
// widget means changing this lookup too.
QGridLayout* buttonGrid(ControlPanelFrame& panel) {
  return qobject_cast<QGridLayout*>(panel.findChild<QWidget*>("scrollAreaButtonContents")->layout());
}

// Sets the two credential counters for the length of a scope. They are static state of AppStateMgr
// shared by all tests here, and a failing QCOMPARE returns early, so the reset to 0 sits in the
// destructor, which runs either way. Create it before RenderControlPanel, which adds the
// credential buttons.
struct Credentials {
  Credentials(int passwords, int questions) {
    AppStateMgr::SetUpdatePasswordChallengeCount(passwords);
    AppStateMgr::SetUpdateUpdateSecQaChallengeCount(questions);
  }
  ~Credentials() {
    AppStateMgr::SetUpdatePasswordChallengeCount(0);
    AppStateMgr::SetUpdateUpdateSecQaChallengeCount(0);
  }
};

// Builds one JSON element with a plain string as img. extra is raw JSON placed before the closing
// brace, so it must bring its own leading comma: button("B", "x") gives
// {"name":"B","action":"x","img":":/x"}, and an extra of ,"exe":"t" adds that key. Nothing is
// escaped, so quotes in a name would break the JSON.
QString button(const QString& name, const QString& action, const QString& extra = QString()) {
  return QStringLiteral("{\"name\":\"%1\",\"action\":\"%2\",\"img\":\":/x\"%3}").arg(name, action, extra);
}

}  // namespace

// Each test renders its own panel from JSON text and judges it from outside: the buttons made, the
// signals emitted, the log text and the recorded launches. What the tests share is the static
// session state in AppStateMgr, which init() sets again each time.
class ControlPanelFrameTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    AppStateMgr::SetSessionUserName(QStringLiteral("alice"));
    AppStateMgr::SetSessionID(QStringLiteral("s1"));
    // Must follow the setters: the macros are expanded from this map, so a value set later would
    // not show up in them.
    AppStateMgr::UpdateKeywordsMap();
  }

  // The first two rows pin the limit of a line: 7 + blank + 7 is 15 characters and stays together,
  // 8 + blank + 7 is 16 and breaks.
  void captionWrapping_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::newRow("7+7 share a line") << "abcdefg hijklmn" << "abcdefg hijklmn";
    QTest::newRow("8+7 do not") << "abcdefgh ijklmno" << "abcdefgh\nijklmno";
    // A long word with nothing after it still ends in a line break, leaving an empty second line.
    QTest::newRow("20-letter word") << "abcdefghijklmnopqrst" << "abcdefghijklmnopqrst\n";
    QTest::newRow("20-letter word then 4") << "abcdefghijklmnopqrst abcd" << "abcdefghijklmnopqrst\nabcd";
    QTest::newRow("runs of blanks") << "  Web \t  Portal " << "Web Portal";
    // The doubled ampersand counts as two characters, but the break comes regardless: 13 + blank +
    // 4 is 18.
    QTest::newRow("secret question button") << "Update Secret Q&&A" << "Update Secret\nQ&&A";
  }
  void captionWrapping() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QCOMPARE(createButtonName(name), caption);
  }

  // The counters decide only whether a credential button appears, not how many: 1 and 2 still give
  // one button each, so one configured button makes three. The order is configured buttons, then
  // password, then secret questions.
  void credentialButtonsFollowTheConfiguredOnes() {
    Credentials both(1, 2);
    ControlPanelFrame panel;
    panel.RenderControlPanel(AppTypes::CP_MODE_BUTTON_PANEL, "[" + button("Portal", "BTN_OPEN_URL") + "]");
    QCOMPARE(panel.buttons().size(), 3);
    QCOMPARE(panel.buttons()[1]->objectName(), QString("Update Passcode"));
    QToolButton* secQa = panel.buttons()[2];
    // Button text needs && because Qt takes a single & as a shortcut mark; the tooltip and the
    // object name keep the plain form.
    QCOMPARE(secQa->text(), QString("Update Secret\nQ&&A"));
    QCOMPARE(secQa->toolTip(), QString("Update Secret Q&A"));
    QCOMPARE(secQa->property("btn_action").toString(), QString("BTN_UPDATE_SEC_QA"));
    // Here the property holds the text "false", whereas a configured button without the key has an
    // empty one, as propertiesAndParams shows.
    QCOMPARE(secQa->property("btn_autolaunch").toString(), QString("false"));
    QCOMPARE(secQa->size(), QSize(128, 128));
    QCOMPARE(secQa->iconSize(), QSize(70, 70));
  }

  // names are the object names of the buttons expected, logLines are fragments the log must
  // contain, and hasIcon speaks of the last button only. An element without a usable name or
  // action is dropped, while a bad icon costs only the icon.
  void elements_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("logLines");
    QTest::addColumn<bool>("hasIcon");
    const QString png = pngBase64();
    QTest::newRow("no name") << "[{\"action\":\"BTN_OPEN_URL\"}]" << QStringList()
                             << QStringList{"Invalid button configured, skipping to next button."} << false;
    // A number is not converted to a name; it counts as missing.
    QTest::newRow("number as name") << "[{\"name\":7,\"action\":\"BTN_OPEN_URL\"}]" << QStringList()
                                    << QStringList{"Invalid button configured, skipping to next button."} << false;
    // The action is judged after trimming, so blanks alone are the same as no action.
    QTest::newRow("blank action") << "[{\"name\":\"A\",\"action\":\"  \"}]" << QStringList()
                                  << QStringList{"Invalid button configured, skipping to next button."} << false;
    // One bad element does not stop the rest: 5 is skipped with a log line and B is still drawn.
    QTest::newRow("not an object") << "[5, " + button("B", "x") + "]" << QStringList{"B"}
                                   << QStringList{"Invalid button configured"} << true;
    // A missing img logs two lines, but the button is made all the same, without an icon.
    QTest::newRow("img missing") << "[{\"name\":\"A\",\"action\":\"BTN_OPEN_URL\"}]" << QStringList{"A"}
                                 << QStringList{"Invalid/NULL control panel button icon specs.", "Image data invalid"}
                                 << false;
    QTest::newRow("img null") << "[{\"name\":\"A\",\"action\":\"x\",\"img\":null}]" << QStringList{"A"}
                              << QStringList{"Invalid/NULL control panel button icon specs."} << false;
    // The icon type is matched without regard to case, here "BASE64" and in the next row "Res".
    QTest::newRow("base64 in capitals")
        << "[{\"name\":\"A\",\"action\":\"x\",\"img\":{\"type\":\"BASE64\",\"data\":\"" + png + "\"}}]"
        << QStringList{"A"} << QStringList() << true;
    QTest::newRow("resource icon") << "[{\"name\":\"A\",\"action\":\"x\",\"img\":{\"type\":\"Res\",\"data\":\":/UpdatePIN\"}}]"
                                   << QStringList{"A"} << QStringList() << true;
    QTest::newRow("unknown icon type") << "[{\"name\":\"A\",\"action\":\"x\",\"img\":{\"type\":\"svg\",\"data\":\"d\"}}]"
                                       << QStringList{"A"} << QStringList{"Invalid image type received"} << false;
    // A type that is not a string is reported as bad image data, not as an unknown type like "svg"
    // above.
    QTest::newRow("icon type not a string") << "[{\"name\":\"A\",\"action\":\"x\",\"img\":{\"type\":1,\"data\":\"d\"}}]"
                                            << QStringList{"A"} << QStringList{"Image data invalid"} << false;
    QTest::newRow("not json") << "[{" << QStringList() << QStringList{"Error while parsing control panel data - "}
                              << false;
    // Valid JSON that is not an array ends with the same log line as an empty array, not with the
    // parse error.
    QTest::newRow("an object, not an array") << "{}" << QStringList()
                                             << QStringList{"No buttons added into control panel"} << false;
    QTest::newRow("empty array") << "[]" << QStringList() << QStringList{"No buttons added into control panel"}
                                 << false;
  }
  void elements() {
    QFETCH(QString, json);
    QFETCH(QStringList, names);
    QFETCH(QStringList, logLines);
    QFETCH(bool, hasIcon);
    // Created before rendering, since the lines looked for are written during RenderControlPanel.
    LogCapture log;
    ControlPanelFrame panel;
    panel.RenderControlPanel(AppTypes::CP_MODE_BUTTON_PANEL, json);
    QStringList made;
    for (QToolButton* b : panel.buttons()) made << b->objectName();
    QCOMPARE(made, names);
    // Only presence is checked: further log lines do not fail a row, and an empty list asserts
    // nothing about the log.
    for (const QString& line : logLines) QVERIFY2(log.text().contains(line), qPrintable(log.text()));
    // last() may not be called on an empty list, so hasIcon is ignored in rows that make no
    // button.
    if (!names.isEmpty()) QCOMPARE(!panel.buttons().last()->icon().isNull(), hasIcon);
  }

  // Name and action are trimmed but keep their case: " A&B " becomes "A&B" and " btn_ext_app "
  // stays in lower case.
  void propertiesAndParams() {
    ControlPanelFrame panel;
    panel.RenderControlPanel(AppTypes::CP_MODE_BUTTON_PANEL,
                             "[{\"name\":\" A&B \",\"action\":\" btn_ext_app \",\"img\":\":/x\",\"exe\":\" prog \","
                             "\"params\":{\"path\":\"/opt\",\"args\":\"-v\"}},"
                             "{\"name\":\"C\",\"action\":\"x\",\"img\":\":/x\",\"params\":\"text\"}]");
    QToolButton* a = panel.buttons()[0];
    QCOMPARE(a->objectName(), QString("A&B"));
    QCOMPARE(a->text(), QString("A&&B"));
    QCOMPARE(a->toolTip(), QString("A&B"));
    QCOMPARE(a->property("btn_action").toString(), QString("btn_ext_app"));
    // An unset property also reads as an empty string, so this holds whether the property is
    // absent or empty.
    QCOMPARE(a->property("btn_autolaunch").toString(), QString());
    // params given as text instead of an object are stored as an empty object, so later reading
    // finds valid JSON.
    QCOMPARE(panel.buttons()[1]->property(qUtf8Printable(AppLiterals::CP_BTN_PROP_PARAMS)).toString(), QString("{}"));
  }

  // credentials is 0 for none, 1 for the password button only and 2 for both. perRow lists the
  // filled rows from the top: 9 configured and 2 credential buttons are 11, giving 4, 4 and 3.
  void rowsOfFour_data() {
    QTest::addColumn<int>("configured");
    QTest::addColumn<int>("credentials");
    QTest::addColumn<QList<int>>("perRow");
    QTest::newRow("nine") << 9 << 0 << QList<int>{4, 4, 1};
    QTest::newRow("nine and both credentials") << 9 << 2 << QList<int>{4, 4, 3};
    QTest::newRow("four") << 4 << 0 << QList<int>{4};
    QTest::newRow("none, password counter set") << 0 << 1 << QList<int>{1};
  }
  void rowsOfFour() {
    QFETCH(int, configured);
    QFETCH(int, credentials);
    QFETCH(QList<int>, perRow);
    // Turns the single number into the two counters: 1 gives (1, 0) and 2 gives (1, 1).
    Credentials creds(credentials > 0 ? 1 : 0, credentials > 1 ? 1 : 0);
    QStringList elements;
    for (int i = 0; i < configured; ++i) elements << button(QString("B%1").arg(i), "BTN_OPEN_URL");
    ControlPanelFrame panel;
    panel.RenderControlPanel(AppTypes::CP_MODE_BUTTON_PANEL, "[" + elements.join(",") + "]");
    QGridLayout* grid = buttonGrid(panel);
    QList<int> counted;
    // Counts occupied cells instead of trusting rowCount(), because a QGridLayout can report rows
    // that hold nothing; those are left out of the list.
    for (int row = 0; row < grid->rowCount(); ++row) {
      int n = 0;
      for (int column = 0; column < grid->columnCount(); ++column) n += grid->itemAtPosition(row, column) ? 1 : 0;
      if (n) counted << n;
    }
    QCOMPARE(counted, perRow);
    // With "[]" configured the password button is still drawn, and it is then the first one.
    if (credentials == 1 && configured == 0) QCOMPARE(panel.buttons()[0]->objectName(), QString("Update Passcode"));
  }

  // A mark counts when it is a JSON string other than empty, "0" or "false" in any case, so even
  // "no" marks a button. Exactly one marked button starts; with two, none does.
  void autoLaunch_data() {
    QTest::addColumn<QStringList>("marks");  // one per button, JSON text of "autolaunch"
    QTest::addColumn<bool>("started");
    QTest::newRow("one true") << QStringList{"\"true\"", "\"\""} << true;
    QTest::newRow("one 'no' marks too") << QStringList{"\"no\"", "\"0\""} << true;
    QTest::newRow("two marked") << QStringList{"\"true\"", "\"yes\""} << false;
    // The bare true is a JSON boolean, not a string, and so does not mark the button.
    QTest::newRow("json boolean") << QStringList{"true", "\"false\""} << false;
    QTest::newRow("FALSE and 0") << QStringList{"\"FALSE\"", "\"0\""} << false;
  }
  // The device action is used because its effect is one signal that a spy can count. The marks are
  // inserted as raw JSON, which keeps "true" in quotes apart from the bare true.
  void autoLaunch() {
    QFETCH(QStringList, marks);
    QFETCH(bool, started);
    QStringList elements;
    for (int i = 0; i < marks.size(); ++i)
      elements << button(QString("B%1").arg(i), "BTN_MANAGE_DEVICES", ",\"autolaunch\":" + marks[i]);
    ControlPanelFrame panel;
    // Connected before rendering, so a launch is counted whether it happens during the call or
    // afterwards from the event loop.
    QSignalSpy devices(&panel, &ControlPanelFrame::ShowDeviceMgmtFrame);
    panel.RenderControlPanel(AppTypes::CP_MODE_BUTTON_PANEL, "[" + elements.join(",") + "]");
    if (started) {
      QTRY_COMPARE(devices.count(), 1);
    } else {
      // That nothing happens can only be shown by waiting: the event loop runs for 200 ms so that
      // a delayed launch would have its chance.
      QTest::qWait(200);
      QCOMPARE(devices.count(), 0);
    }
  }

  // Each row names the one signal a click must emit and its arguments. Which field has its macros
  // replaced depends on the action: arguments for an external app, path for the browser and the
  // quick app.
  void actions_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QVariantList>("arguments");
    QTest::newRow("ext app, macros in args only")
        << "BTN_EXT_APP" << ",\"exe\":\"term\",\"params\":{\"path\":\"/__USERNAME__\",\"args\":\"-u;__USERNAME__\"}"
        << "OpenExternalApp" << QVariantList{"/__USERNAME__", "term", "-u;alice"};
    QTest::newRow("ext app without params") << "BTN_EXT_APP" << ",\"exe\":\"term\"" << "OpenExternalApp"
                                            << QVariantList{"", "term", ""};
    QTest::newRow("access code") << "BTN_GENERATE_ACCESS_CODE" << "" << "ShowGenerateAccessCodeFrame"
                                 << QVariantList{};
    // The action in lower case is accepted too, so actions are matched without regard to case.
    QTest::newRow("browser, macros in path only")
        << "btn_open_appviewer" << ",\"params\":{\"path\":\"https://h/?u=__USERNAME__\",\"args\":\"w=__SID__\"}"
        << "HandleBrowser" << QVariantList{"https://h/?u=alice", "w=__SID__"};
    QTest::newRow("update password") << "BTN_UPDATE_PASS" << "" << "ShowUpdateFrame" << QVariantList{4};
    QTest::newRow("update questions") << "BTN_UPDATE_SEC_QA" << "" << "ShowUpdateFrame" << QVariantList{1};
    QTest::newRow("devices") << "BTN_MANAGE_DEVICES" << "" << "ShowDeviceMgmtFrame" << QVariantList{};
    QTest::newRow("history") << "BTN_GET_NOTF_HIST" << "" << "GetNotificationHistory" << QVariantList{};
    QTest::newRow("login id") << "BTN_ADD_LOGIN_ID" << "" << "RequestLoginIDFrame" << QVariantList{1};
    QTest::newRow("quick app") << "BTN_QUICK_APP" << ",\"params\":{\"path\":\"https://q/__SID__\"}"
                               << "HandleQuickApp" << QVariantList{"https://q/s1"};
    QTest::newRow("params without path") << "BTN_QUICK_APP" << ",\"params\":{}" << "HandleQuickApp" << QVariantList{""};
  }
  // Watches every signal the panel class itself declares, so a row proves both that the right
  // signal came once and that no other came with it.
  void actions() {
    QFETCH(QString, action);
    QFETCH(QString, extra);
    QFETCH(QString, signal);
    QFETCH(QVariantList, arguments);
    ControlPanelFrame panel;
    panel.RenderControlPanel(AppTypes::CP_MODE_BUTTON_PANEL, "[" + button("A", action, extra) + "]");
    const QMetaObject* meta = panel.metaObject();
    // Pointers, because a QSignalSpy is a QObject and cannot be copied into a list.
    QList<QSignalSpy*> spies;
    int wanted = -1;
    // Starting at methodOffset() leaves out the signals inherited from the base classes, which may
    // fire on their own.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
      const QMetaMethod m = meta->method(i);
      if (m.methodType() != QMetaMethod::Signal) continue;
      // The "2" is the prefix the SIGNAL() macro puts before a signature; the text form of
      // QSignalSpy requires it.
      spies << new QSignalSpy(&panel, QByteArray("2") + m.methodSignature());
      // wanted is a position in spies, not a method index, since slots and other methods are
      // passed over.
      if (m.name() == signal.toLatin1()) wanted = spies.size() - 1;
    }
    // Catches a signal name in a row that the class does not have, before wanted is used as an
    // index.
    QVERIFY(wanted >= 0);
    panel.buttons()[0]->click();
    for (int i = 0; i < spies.size(); ++i) QCOMPARE(spies[i]->count(), i == wanted ? 1 : 0);
    const QList<QVariant> got = spies[wanted]->at(0);
    QCOMPARE(got.size(), arguments.size());
    // Compared as text, so the type a signal declares for an argument need not be the type written
    // in the row.
    for (int i = 0; i < got.size(); ++i) QCOMPARE(got[i].toString(), arguments[i].toString());
    qDeleteAll(spies);
  }

  // In args ';' separates one argument from the next, so replacing the macro with "bob;--evil"
  // would turn one argument into two. The click must then emit nothing and log the reason.
  void macroValueWithSeparatorStopsTheExternalApp() {
    AppStateMgr::SetSessionUserName(QStringLiteral("bob;--evil"));
    AppStateMgr::UpdateKeywordsMap();
    LogCapture log;
    ControlPanelFrame panel;
    panel.RenderControlPanel(AppTypes::CP_MODE_BUTTON_PANEL,
                             "[" + button("A", "BTN_EXT_APP", ",\"exe\":\"t\",\"params\":{\"args\":\"__USERNAME__\"}") +
                                 "]");
    QSignalSpy open(&panel, &ControlPanelFrame::OpenExternalApp);
    panel.buttons()[0]->click();
    QCOMPARE(open.count(), 0);
    QVERIFY(log.text().contains("a macro value contains ';'"));
  }

  void openUrl_data() {
    QTest::addColumn<QString>("exe");
    QTest::addColumn<QString>("opened");  // empty: nothing started
    QTest::addColumn<int>("status");
    QTest::newRow("https with macro") << "https://portal/?u=__USERNAME__" << "https://portal/?u=alice" << 1;
    QTest::newRow("host only") << "portal.example" << "http://portal.example" << 1;
    QTest::newRow("file refused") << "file:///etc/passwd" << "" << 0;
    QTest::newRow("custom scheme refused") << "smb://share/x" << "" << 0;
  }
  void openUrl() {
    QFETCH(QString, exe);
    QFETCH(QString, opened);
    QFETCH(int, status);
    // It is not handed to the panel, so it has to exist before the click; it records the request
    // that the test then reads.
    RecordingUserLauncher launcher;
    LogCapture log;
    ControlPanelFrame panel;
    // The path "x" is there to show that this action takes its address from exe and ignores
    // params.
    panel.RenderControlPanel(AppTypes::CP_MODE_BUTTON_PANEL,
                             "[" + button("A", "BTN_OPEN_URL", ",\"exe\":\"" + exe + "\",\"params\":{\"path\":\"x\"}") + "]");
    panel.buttons()[0]->click();
    const auto requests = launcher.requests();
    if (opened.isEmpty()) {
      QCOMPARE(requests.size(), size_t(0));
    } else {
      QCOMPARE(requests.size(), size_t(1));
      // The address is passed as an argument of its own, with the macro already replaced, not as
      // part of a command line.
      QCOMPARE(QString::fromStdString(requests[0].program), QString("xdg-open"));
      QCOMPARE(QString::fromStdString(requests[0].arguments.at(0)), opened);
    }
    // The log shows the configured text, not the session values.
    QVERIFY2(log.text().contains(QString("Open URL status %1 for (%2)").arg(status).arg(exe)), qPrintable(log.text()));
  }

  // An action is not checked when the panel is drawn: the button appears as usual, and only the
  // click finds that nothing handles it.
  void unknownActionOnlyLogs() {
    LogCapture log;
    ControlPanelFrame panel;
    panel.RenderControlPanel(AppTypes::CP_MODE_BUTTON_PANEL, "[" + button("A", "BTN_DANCE") + "]");
    QCOMPARE(panel.buttons().size(), 1);
    panel.buttons()[0]->click();
    QVERIFY(log.text().contains("No handler associated with this action - BTN_DANCE"));
  }

  // The modes are plain numbers because the column is an int; the test casts them back to the
  // enum.
  void modesThatDrawNoButtons_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("none") << 0 << "[]" << "Control panel not configured or invalid";
    QTest::newRow("url blank") << 1 << "   " << "Invalid control panel url";
  }
  void modesThatDrawNoButtons() {
    QFETCH(int, mode);
    QFETCH(QString, data);
    QFETCH(QString, logLine);
    LogCapture log;
    ControlPanelFrame panel;
    panel.RenderControlPanel(static_cast<AppTypes::ControlPanel_Mode>(mode), data);
    QVERIFY(panel.buttons().isEmpty());
    // The blank address must be refused before a web view is created, not merely leave it empty.
    QVERIFY(!panel.webView());
    QVERIFY(log.text().contains(logLine));
  }

  // The view goes into the first cell of the same grid that holds the buttons in the other mode.
  // Only its placement is checked, not the address it loads.
  void urlModePlacesTheWebView() {
    ControlPanelFrame panel;
    panel.RenderControlPanel(AppTypes::CP_MODE_URL, " https://cp/__SID__ ");
    QVERIFY(panel.webView());
    QCOMPARE(buttonGrid(panel)->itemAtPosition(0, 0)->widget(), static_cast<QWidget*>(panel.webView()));
  }

  void viewPage() {
    ControlPanelFrame panel;
    panel.resize(400, 300);
    // isVisible() is true only if all parents are shown as well, so without this the visibility
    // checks below would fail.
    panel.show();
    auto* first = new QLabel("first", &panel);
    QSignalSpy destroyed(first, &QObject::destroyed);
    // An empty connection that exists only to be cut: it lets the test see that removing the
    // widget also drops its connections.
    QObject::connect(first, &QLabel::windowTitleChanged, &panel, [] {});
    panel.AddWidgetToLayout(first);
    QCOMPARE(panel.currentIndex(), 1);
    QVERIFY(first->isVisible());
    QCOMPARE(panel.viewPanelWidget(), first);
    panel.RemoveWidgetFromLayout();
    QVERIFY(!first->isVisible());
    QVERIFY(first->isEnabled());
    QVERIFY(!panel.viewPanelWidget());
    // disconnect() returns false when there was nothing left to cut, which proves that the removal
    // had already done it.
    QVERIFY(!QObject::disconnect(first, &QLabel::windowTitleChanged, nullptr, nullptr));  // already cut
    // Declared after the panel, so it is destroyed first and leaves its parent by itself; the
    // other way round, the panel would delete a child that lives on the stack.
    QLabel second("second");
    panel.AddWidgetToLayout(&second);
    // Going home also hides the widget on the view page, without a call to RemoveWidgetFromLayout
    // first.
    panel.ShowControlPanelHome();
    QCOMPARE(panel.currentIndex(), 0);
    QVERIFY(!second.isVisible());
    QCOMPARE(destroyed.count(), 0);  // the caller owns the frames
  }

  // Names are compared in upper case, so "b" and "B" are equal and keep their configured order: b,
  // C, a, B becomes a, b, B, C.
  void sortByUpperCasedName() {
    ControlPanelFrame panel;
    panel.RenderControlPanel(AppTypes::CP_MODE_BUTTON_PANEL,
                             "[" + QStringList{button("b", "x"), button("C", "x"), button("a", "x"), button("B", "x")}.join(",") + "]");
    panel.SortButtonCaseInsensitive();
    QStringList names;
    for (QToolButton* b : panel.buttons()) names << b->objectName();
    QCOMPARE(names, (QStringList{"a", "b", "B", "C"}));
  }

  void captionFitsTwoLines() {
    QFont font;
    const QFontMetrics metrics(font);
    // The limit is measured with the font in use, so the test does not depend on which font the
    // machine has: "Update Secret" fits exactly.
    const int width = metrics.horizontalAdvance("Update Secret");
    // The result holds both lines joined by one blank in place of the line break; here each line
    // fits and nothing is shortened.
    QCOMPARE(QtTooButtonStyleProxy::fitCaption("Update Secret\nQ&A", metrics, width), QString("Update Secret Q&A"));
    const QString fitted = QtTooButtonStyleProxy::fitCaption("Averyveryverylongword more", metrics, width);
    QVERIFY(fitted.startsWith(' '));  // not even the first word fits: line one is empty
    // mid(1) drops the blank that stands for the empty first line; what remains is the second
    // line, which must fit the width.
    QVERIFY(metrics.horizontalAdvance(fitted.mid(1)) <= width);
  }
};

// The URL-mode dashboard starts the web engine: as the program does, without its sandbox when
// the test runs as root, and with shared GL contexts set before the application exists.
int main(int argc, char** argv) {
  if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  ControlPanelFrameTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}
#include "control_panel_frame_test.moc"
