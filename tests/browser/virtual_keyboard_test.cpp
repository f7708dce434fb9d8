// The on-screen keyboard in the real web engine: keys clicked through the page's own script,
// the text delivered as one key event to the field that had focus before, caption masking,
// hover typing, the shuffle's order for given random numbers, and the page's input type.
#include "appcore/app_state_mgr.h"
#include "browser/chromium_web_view.h"
#include "browser/support/web_test.h"
#include "browser/virtual_keyboard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

namespace {

const char kTest[] = "virtual_keyboard_test";

ChromiumWebView* keyboardView() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->windowTitle() == QLatin1String("Virtual Keyboard")) return qobject_cast<ChromiumWebView*>(widget);
  }
  return nullptr;
}

// Counts the key presses that reach a widget and what they carry.
class KeyRecorder : public QObject {
 public:
  QStringList texts;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) texts << static_cast<QKeyEvent*>(event)->text();
    return false;
  }
};

// Clicks the character key whose caption is c, through the page's own handlers.
QString clickKey(const QString& c) {
  return QStringLiteral("(function(){var k=characterKeys().filter(function(k){return k.textContent===%1;})[0];"
                        "if(!k)return false;k.click();return true;})()")
      .arg(QStringLiteral("'") + c + QStringLiteral("'"));
}

}  // namespace

class VirtualKeyboardTest : public QObject {
  Q_OBJECT

 private:
  QWidget form_;
  QLineEdit* first_ = nullptr;
  QLineEdit* second_ = nullptr;

  // Focus on field, then the keyboard opened for inputType with its channel ready.
  ChromiumWebView* open(QLineEdit* field, const QString& inputType) {
    form_.activateWindow();
    field->setFocus();
    if (!QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }, 5000)) return nullptr;
    VirtualKeyboard::getInstance()->showVirtualKeyboard(true, inputType);
    ChromiumWebView* view = keyboardView();
    if (!view || !WebTest::WaitForLoad(view)) return nullptr;
    if (!WebTest::WaitForScript(view->page(), "vkObject !== null", true)) return nullptr;
    return view;
  }

 private slots:
  void initTestCase() {
    auto* layout = new QVBoxLayout(&form_);
    first_ = new QLineEdit(&form_);
    second_ = new QLineEdit(&form_);
    layout->addWidget(first_);
    layout->addWidget(second_);
    form_.resize(300, 100);
    form_.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form_));
    VirtualKeyboard::getInstance();
  }

  void cleanupTestCase() { VirtualKeyboard::destroyInstance(); }

  void init() {
    first_->clear();
    second_->clear();
  }

  // Three keys with caps on for the middle one, then Done: one key event with all three
  // characters in the field focused before; focus inside the keyboard was not remembered.
  void doneDeliversOneKeyEventToPreviousField() {
    KeyRecorder keys;
    second_->installEventFilter(&keys);
    first_->setFocus();  // an earlier field: the later focus wins
    ChromiumWebView* view = open(second_, "password");
    QVERIFY(view);
    QTRY_VERIFY(view->isVisible());
    QCOMPARE(WebTest::Run(view->page(), "document.getElementById('inputField').type").toString(), QString("password"));
    QVERIFY(WebTest::Run(view->page(), clickKey("q")).toBool());
    WebTest::Run(view->page(), "document.getElementById('btnCaps').click()");
    QVERIFY(WebTest::Run(view->page(), clickKey("W")).toBool());
    QVERIFY(WebTest::Run(view->page(), clickKey("7")).toBool());
    WebTest::SaveScreenshot(view, kTest, "typed");
    WebTest::Run(view->page(), "document.getElementById('btnDone').click()");
    QTRY_COMPARE(second_->text(), QString("qW7"));
    QCOMPARE(keys.texts, QStringList{"qW7"});
    QVERIFY(first_->text().isEmpty());
    QTRY_VERIFY(!view->isVisible());
    second_->removeEventFilter(&keys);
  }

  // Keys typed on the physical keyboard while the keyboard is open go to the field it types
  // into, not to its page; Escape closes it and types nothing; Return closes it and reaches the
  // field (which may submit).
  void physicalKeysGoToTheFieldAndEscapeCloses() {
    ChromiumWebView* view = open(second_, "password");
    QVERIFY(view);
    QTRY_VERIFY(view->isVisible());
    QWidget* inside = view->focusProxy() ? view->focusProxy() : view;
    QTest::keyClicks(inside, "ab9");
    QTest::keyClick(inside, Qt::Key_Backspace);
    QCOMPARE(second_->text(), QString("ab"));
    QVERIFY(first_->text().isEmpty());
    QCOMPARE(WebTest::Run(view->page(), "document.getElementById('inputField').value").toString(), QString());
    QVERIFY(view->isVisible());
    QTest::keyClick(inside, Qt::Key_Escape);
    QVERIFY(!view->isVisible());
    QCOMPARE(second_->text(), QString("ab"));

    QSignalSpy returned(second_, &QLineEdit::returnPressed);
    view = open(second_, "text");
    QVERIFY(view);
    QTRY_VERIFY(view->isVisible());
    inside = view->focusProxy() ? view->focusProxy() : view;
    QTest::keyClick(inside, Qt::Key_C);
    QTest::keyClick(inside, Qt::Key_Return);
    QVERIFY(!view->isVisible());
    QCOMPARE(returned.count(), 1);
    QCOMPARE(second_->text(), QString("abc"));
  }

  void inputTypeIsCaseSensitive() {
    ChromiumWebView* view = open(first_, "Password");
    QVERIFY(view);
    QCOMPARE(WebTest::Run(view->page(), "document.getElementById('inputField').type").toString(), QString("text"));
    VirtualKeyboard::getInstance()->showVirtualKeyboard(false);
    QTRY_VERIFY(!view->isVisible());
  }

  // While a button is held on a key every one of the 73 captions reads "*"; releasing brings
  // them back as they were.
  void pressMasksAllCaptions() {
    ChromiumWebView* view = open(first_, "text");
    QVERIFY(view);
    const QString captions = "maskableKeys().map(function(k){return k.textContent;}).join(' ')";
    const QString before = WebTest::Run(view->page(), captions).toString();
    QCOMPARE(WebTest::Run(view->page(), "maskableKeys().length").toInt(), 73);
    WebTest::Run(view->page(), "letterKeys[0].dispatchEvent(new MouseEvent('mousedown'))");
    QCOMPARE(WebTest::Run(view->page(), "maskableKeys().every(function(k){return k.textContent==='*';})").toBool(),
             true);
    WebTest::SaveScreenshot(view, kTest, "masked");
    WebTest::Run(view->page(), "letterKeys[0].dispatchEvent(new MouseEvent('mouseup'))");
    QCOMPARE(WebTest::Run(view->page(), captions).toString(), before);
    VirtualKeyboard::getInstance()->showVirtualKeyboard(false);
  }

  // Resting on a key types it once after a second; resting on does not type it again.
  void hoverTypesOnce() {
    ChromiumWebView* view = open(first_, "text");
    QVERIFY(view);
    WebTest::Run(view->page(), "window.hovered = digitKeys[0].textContent;"
                               "digitKeys[0].dispatchEvent(new MouseEvent('mouseenter'))");
    QTest::qWait(600);
    QCOMPARE(WebTest::Run(view->page(), "document.getElementById('inputField').value").toString(), QString());
    QVERIFY(WebTest::WaitForScript(view->page(), "document.getElementById('inputField').value === window.hovered",
                                   true, 2000));
    QTest::qWait(1500);
    QCOMPARE(WebTest::Run(view->page(), "document.getElementById('inputField').value === window.hovered").toBool(),
             true);
    VirtualKeyboard::getInstance()->showVirtualKeyboard(false);
  }

  // A keyboard made by the screen that opens it has seen no focus change yet: Done delivers
  // nothing anywhere and the keyboard stays open for the user to close.
  void doneWithoutRememberedFieldKeepsKeyboardOpen() {
    VirtualKeyboard::destroyInstance();
    KeyRecorder keys;
    first_->installEventFilter(&keys);
    second_->installEventFilter(&keys);
    VirtualKeyboard::getInstance()->showVirtualKeyboard(true, "text");
    ChromiumWebView* view = keyboardView();
    QVERIFY(view);
    QVERIFY(WebTest::WaitForLoad(view));
    QVERIFY(WebTest::WaitForScript(view->page(), "vkObject !== null", true));
    WebTest::Run(view->page(), "letterKeys[0].click()");
    QVERIFY(!WebTest::Run(view->page(), "document.getElementById('inputField').value").toString().isEmpty());
    WebTest::Run(view->page(), "document.getElementById('btnDone').click()");
    // Done empties the field at once; the call reaches the application soon after.
    QVERIFY(WebTest::WaitForScript(view->page(), "document.getElementById('inputField').value", QString()));
    QTest::qWait(300);
    QVERIFY(view->isVisible());
    QCOMPARE(keys.texts, QStringList());
    QVERIFY(first_->text().isEmpty());
    QVERIFY(second_->text().isEmpty());
    WebTest::SaveScreenshot(view, kTest, "nothing_remembered");
    VirtualKeyboard::getInstance()->showVirtualKeyboard(false);
    QTRY_VERIFY(!view->isVisible());
    first_->removeEventFilter(&keys);
    second_->removeEventFilter(&keys);
  }

  // The shuffle takes the element at round((m - 1) * r), halves rounded up, of the m left.
  void shuffleOrders_data() {
    QTest::addColumn<double>("random");
    QTest::addColumn<QString>("digits");
    QTest::addColumn<QString>("letters");
    QTest::newRow("zero keeps the base order") << 0.0 << "7894561230" << "qwertyuiopasdfghjklzxcvbnm";
    QTest::newRow("near one reverses") << 0.9999 << "0321654987" << "mnbvcxzlkjhgfdsapoiuytrewq";
    QTest::newRow("one half rounds up") << 0.5 << "6514293807" << "fdgshajpkolizuxyctvrbenwmq";
  }
  void shuffleOrders() {
    QFETCH(double, random);
    QFETCH(QString, digits);
    QFETCH(QString, letters);
    ChromiumWebView* view = open(first_, "text");
    QVERIFY(view);
    WebTest::Run(view->page(), QStringLiteral("Math.random = function(){return %1;}; doRandomize();").arg(random));
    QCOMPARE(WebTest::Run(view->page(), "digitKeys.map(function(k){return k.textContent;}).join('')").toString(),
             digits);
    QCOMPARE(WebTest::Run(view->page(), "letterKeys.map(function(k){return k.textContent;}).join('')").toString(),
             letters);
    VirtualKeyboard::getInstance()->showVirtualKeyboard(false);
  }
};

QORA_WEB_TEST_MAIN(VirtualKeyboardTest)
#include "virtual_keyboard_test.moc"
