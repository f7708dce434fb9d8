#include "app/gpu_probe.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

namespace GpuProbe {

bool IsUsableRenderer(const char* renderer, const char* vendor) {
  if (!renderer || !vendor) return false;
  const QByteArray lower = QByteArray(renderer).toLower();
  for (const char* soft : {"llvmpipe", "microsoft", "software"}) {
    if (lower.contains(soft)) return false;
  }
  return true;
}

bool ProbeCurrentRenderer() {
  // The offscreen platform shows nothing on a screen, and its OpenGL surface is a hidden X window
  // sized from the surface's scaled size: on a desktop scaled by 2 that is 0 pixels, which the X
  // server refuses and Xlib answers by ending the process. Nothing to probe there: no GPU.
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return false;
  QOpenGLContext context;
  if (!context.create()) return false;
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  if (!context.makeCurrent(&surface)) return false;
  QOpenGLFunctions* gl = context.functions();
  const bool usable = IsUsableRenderer(reinterpret_cast<const char*>(gl->glGetString(GL_RENDERER)),
                                       reinterpret_cast<const char*>(gl->glGetString(GL_VENDOR)));
  context.doneCurrent();
  return usable;
}

}  // namespace GpuProbe
