/*
 * Connects to the display just long enough to see whether any client owns the compositing
 * selection of its default screen.
 */
#include "platform/desktop_compositor.h"

#include <X11/Xlib.h>

#include <string>

bool platform_compositing_running(const char* display_name) {
  Display* display = XOpenDisplay(display_name);
  if (!display) return false;
  const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  // False lets the server create a missing atom, so it is the owner query that decides.
  const Atom atom = XInternAtom(display, selection.c_str(), False);
  const bool owned = atom != None && XGetSelectionOwner(display, atom) != None;
  XCloseDisplay(display);
  return owned;
}
