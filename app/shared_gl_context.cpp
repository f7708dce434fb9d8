#include "app/shared_gl_context.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>

// The framework's own accessors of the application-wide context (exported by Qt GUI, declared in
// its private headers).
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace SharedGlContext {

namespace {

QOpenGLContext* g_context = nullptr;

// Runs while the application object ends, before the platform goes; the web engine's own end
// was registered later and runs before it.
void release() {
  if (qt_gl_global_share_context() == g_context) qt_gl_set_global_share_context(nullptr);
  delete g_context;
  g_context = nullptr;
}

}  // namespace

void Reserve() {
  if (qt_gl_global_share_context()) return;
  g_context = new QOpenGLContext;
  qt_gl_set_global_share_context(g_context);
}

bool Create() {
  QOpenGLContext* const existing = qt_gl_global_share_context();
  if (existing && (existing != g_context || existing->isValid())) return existing->isValid();
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || !QGuiApplication::primaryScreen()) return false;
  if (!g_context) {
    g_context = new QOpenGLContext;
    qt_gl_set_global_share_context(g_context);
  }
  qAddPostRoutine(release);
  // A context reserved before the application object had no screen to take.
  g_context->setScreen(QGuiApplication::primaryScreen());
  g_context->setFormat(QSurfaceFormat::defaultFormat());
  return g_context->create();
}

}  // namespace SharedGlContext
