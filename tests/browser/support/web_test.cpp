#include "browser/support/web_test.h"

#include "app/core/app_state_mgr.h"
#include "app/core/resource.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include <unistd.h>

namespace WebTest {

void PrepareProcess() {
  // As the program does: the engine's sandbox cannot start as root.
  if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  qputenv("QTWEBENGINE_DISABLE_ACCESSIBILITY", "1");
  static QTemporaryDir* profileHome = new QTemporaryDir();
  qputenv("XDG_DATA_HOME", QFile::encodeName(profileHome->path() + "/data"));
  qputenv("XDG_CACHE_HOME", QFile::encodeName(profileHome->path() + "/cache"));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(profileHome->path() + "/config"));
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

void PrepareApplication() {
  Resource::GetInstance();
  QCoreApplication::setApplicationName(QStringLiteral("Trevana"));
  AppStateMgr::SetAppName(QStringLiteral("Trevana"));
}

bool WaitForLoad(QWebEngineView* view, int timeoutMs) {
  QSignalSpy finished(view, &QWebEngineView::loadFinished);
  if (!finished.wait(timeoutMs)) return false;
  return finished.first().first().toBool();
}

bool Load(QWebEngineView* view, const QString& url, int timeoutMs) {
  QSignalSpy finished(view, &QWebEngineView::loadFinished);
  view->setUrl(QUrl(url));
  if (!finished.wait(timeoutMs)) return false;
  return finished.first().first().toBool();
}

QVariant Run(QWebEnginePage* page, const QString& script, int timeoutMs) {
  bool done = false;
  QVariant result;
  page->runJavaScript(script, [&](const QVariant& value) {
    result = value;
    done = true;
  });
  QElapsedTimer clock;
  clock.start();
  while (!done && clock.elapsed() < timeoutMs) QTest::qWait(10);
  return done ? result : QVariant();
}

bool WaitForScript(QWebEnginePage* page, const QString& script, const QVariant& expected, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeoutMs) {
    if (Run(page, script, timeoutMs) == expected) return true;
    QTest::qWait(20);
  }
  return false;
}

bool ClickElement(QWebEngineView* view, const QString& selector, Qt::MouseButton button) {
  const QVariant box = Run(view->page(), QStringLiteral("(function(){var r=document.querySelector(%1)"
                                                        ".getBoundingClientRect();return [r.left+r.width/2,"
                                                        "r.top+r.height/2];})()")
                                             .arg(QLatin1Char('\'') + selector + QLatin1Char('\'')));
  const QVariantList xy = box.toList();
  if (xy.size() != 2) return false;
  QWidget* target = view->focusProxy() ? view->focusProxy() : view;
  const QPoint at(qRound(xy.at(0).toDouble() * view->zoomFactor()), qRound(xy.at(1).toDouble() * view->zoomFactor()));
  QTest::mouseMove(target, at);
  QTest::mouseClick(target, button, Qt::NoModifier, at);
  return true;
}

void SaveScreenshot(QWidget* window, const QString& test, const QString& name) {
  const QString folder = QStringLiteral(QORA_BINARY_DIR) + QStringLiteral("/screenshots/") + test;
  QDir().mkpath(folder);
  QTest::qWait(150);  // let the compositor put the last frame on screen
  const QImage shot = QGuiApplication::platformName() == QLatin1String("xcb")
                          ? window->screen()->grabWindow(window->winId()).toImage()
                          : window->grab().toImage();
  shot.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace WebTest
