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

bool Create() {
  if (QOpenGLContext* existing = qt_gl_global_share_context()) return existing->isValid();
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || !QGuiApplication::primaryScreen()) return false;
  g_context = new QOpenGLContext;
  g_context->setFormat(QSurfaceFormat::defaultFormat());
  const bool made = g_context->create();
  qt_gl_set_global_share_context(g_context);
  qAddPostRoutine(release);
  return made;
}

}  // namespace SharedGlContext
