#include "browser/virtual_keyboard.h"

#include "appcore/app_state_mgr.h"
#include "appcore/ui_seams.h"
#include "browser/browser_engine.h"

#include <QApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QUrl>
#include <QWidget>

VirtualKeyboard* VirtualKeyboard::theVKInstance_ = nullptr;

namespace {

const char kObjectName[] = "ZAVRID_VirtualKeyboard";

// Screens open the keyboard through the seam: it reaches the instance while there is one.
class KeyboardSeam : public uiseam::VirtualKeyboard {
 public:
  void showVirtualKeyboard(bool show, const QString& inputType) override {
    if (::VirtualKeyboard::theVKInstance_) ::VirtualKeyboard::theVKInstance_->showVirtualKeyboard(show, inputType);
  }
};

KeyboardSeam g_seam;

}  // namespace

VirtualKeyboard* VirtualKeyboard::getInstance() {
  if (!theVKInstance_) theVKInstance_ = new VirtualKeyboard();
  return theVKInstance_;
}

void VirtualKeyboard::destroyInstance() {
  delete theVKInstance_;
  theVKInstance_ = nullptr;
}

VirtualKeyboard::VirtualKeyboard() : QObject(nullptr) {
  connect(qApp, &QApplication::focusChanged, this, &VirtualKeyboard::saveFocusWidget);
  qApp->installEventFilter(this);
  AppStateMgr::addJavascriptAPIObject(AppTypes::JSB_VIRTUAL_KEYBOARD, QLatin1String(kObjectName), this);
  uiseam::SetVirtualKeyboard(&g_seam);
}

// The keyboard's page is made when it is first shown: a web view starts the web engine's helper
// processes, which a session that never opens the keyboard need not pay for.
bool VirtualKeyboard::createWindow() {
  if (keyboardView_) return true;
  const BrowserEngineCalls* engine = BrowserEngine::Get();
  if (!engine) return false;
  keyboardView_ = engine->createKeyboardView(AppStateMgr::getJavascriptAPIObjects(AppTypes::JSB_VIRTUAL_KEYBOARD));
  keyboardWindow_ = keyboardView_;
  keyboardWindow_->setFocusPolicy(Qt::ClickFocus);
  keyboardWindow_->setWindowModality(Qt::ApplicationModal);
  keyboardWindow_->setWindowFlags(Qt::Sheet);
  keyboardWindow_->setWindowFlags((keyboardWindow_->windowFlags() | Qt::CustomizeWindowHint) &
                                  ~Qt::WindowMinimizeButtonHint & ~Qt::WindowMaximizeButtonHint);
  keyboardWindow_->setWindowIcon(QIcon());
  keyboardWindow_->setWindowTitle(QStringLiteral("Virtual Keyboard"));
  keyboardWindow_->setFixedSize(850, 340);
  return true;
}

VirtualKeyboard::~VirtualKeyboard() {
  qApp->removeEventFilter(this);
  if (uiseam::GetVirtualKeyboard() == &g_seam) uiseam::SetVirtualKeyboard(nullptr);
  // The view goes first: it takes this object off its page's channel.
  delete keyboardView_;
  keyboardView_ = nullptr;
  keyboardWindow_ = nullptr;
  // The registry must not keep an entry for an object that no longer exists.
  AppStateMgr::takeJavascriptAPIObject(AppTypes::JSB_VIRTUAL_KEYBOARD, QLatin1String(kObjectName), this);
}

void VirtualKeyboard::showVirtualKeyboard(bool aShow, QString inputType) {
  if (!aShow) {
    if (keyboardWindow_) keyboardWindow_->hide();
    return;
  }
  if (!createWindow()) return;
  const QString type = inputType == QLatin1String("password") ? QStringLiteral("password") : QStringLiteral("text");
  BrowserEngine::IfLoaded()->loadView(keyboardView_,
                                      QUrl(QStringLiteral("qrc:/VirtualKeyboard/VirtualKeyboard.html?itype=") + type));
  keyboardWindow_->show();
  keyboardWindow_->activateWindow();
}

void VirtualKeyboard::processKeyGenerated(QString c) {
  if (!lastFocusWidget_) return;
  if (!c.isEmpty()) {
    QCoreApplication::postEvent(lastFocusWidget_,
                                new QKeyEvent(QEvent::KeyPress, c.at(0).unicode(), Qt::NoModifier, c, false, 1),
                                Qt::NormalEventPriority);
  }
  if (keyboardWindow_) keyboardWindow_->hide();
}

bool VirtualKeyboard::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
  auto* target = qobject_cast<QWidget*>(watched);
  if (!target || !keyboardWindow_ || !keyboardWindow_->isVisible()) return false;
  if (target != keyboardWindow_ && !keyboardWindow_->isAncestorOf(target)) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() == Qt::Key_Escape) {
    if (type == QEvent::KeyPress) keyboardWindow_->hide();
    return true;
  }
  // The keyboard is modal: without this the physical keys would reach nothing at all.
  if (!lastFocusWidget_) return true;
  const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
  // Return is the field's own: it may submit, which must not happen under the open keyboard.
  if (enter && type == QEvent::KeyPress) keyboardWindow_->hide();
  QKeyEvent copy(type, key->key(), key->modifiers(), key->text(), key->isAutoRepeat(), ushort(key->count()));
  QCoreApplication::sendEvent(lastFocusWidget_, &copy);
  return true;
}

void VirtualKeyboard::saveFocusWidget(QWidget* /*anOldWidget*/, QWidget* aNewWidget) {
  if (!aNewWidget) return;
  if (keyboardWindow_ && (aNewWidget == keyboardWindow_ || keyboardWindow_->isAncestorOf(aNewWidget))) return;
  lastFocusWidget_ = aNewWidget;
}
