/*
 * Reads the caps-lock state over an X connection opened and closed within the call, and gives
 * callers either an installed indicator or a built-in one.
 */
#include "platform/caps_lock.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <atomic>

bool XkbCapsLockIndicator::isOn() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  unsigned int state = 0;
  const bool read = XkbGetIndicatorState(display, XkbUseCoreKbd, &state) == Success;
  XCloseDisplay(display);
  return read && (state & 1u) != 0;
}

namespace {
std::atomic<CapsLockIndicator*> g_caps_override{nullptr};
}

CapsLockIndicator& platform_caps_lock() {
  // One load serves both the test and the dereference, so a concurrent change cannot slip a null
  // in between.
  if (CapsLockIndicator* installed = g_caps_override.load()) return *installed;
  static XkbCapsLockIndicator xkb;
  return xkb;
}

void platform_set_caps_lock(CapsLockIndicator* indicator) {
  // Only the pointer is kept, so the indicator must outlive its use by callers.
  g_caps_override.store(indicator);
}
