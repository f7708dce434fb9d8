/*
 * Claims the default screen's compositing-manager selection with an unmapped 1x1 window and holds
 * it until destruction. If no display opens, the object does nothing and owned() returns false.
 */
#include "compositing_selection.h"

#include <X11/Xlib.h>

#include <string>

struct CompositingSelection::XState {
  Display* display = nullptr;
  Window owner = 0;
  Atom selection = 0;
};

CompositingSelection::CompositingSelection() : x_(new XState) {
  x_->display = XOpenDisplay(nullptr);
  if (!x_->display) return;
  x_->owner = XCreateSimpleWindow(x_->display, DefaultRootWindow(x_->display), 0, 0, 1, 1, 0, 0, 0);
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(x_->display));
  x_->selection = XInternAtom(x_->display, name.c_str(), False);
  XSetSelectionOwner(x_->display, x_->selection, x_->owner, CurrentTime);
  // Xlib buffers requests; waiting for the server here lets other clients see the owner as soon as
  // the constructor returns.
  XSync(x_->display, False);
}

CompositingSelection::~CompositingSelection() {
  if (!x_->display) return;
  XDestroyWindow(x_->display, x_->owner);  // gives the selection up
  XCloseDisplay(x_->display);
}

bool CompositingSelection::owned() const {
  return x_->display && XGetSelectionOwner(x_->display, x_->selection) == x_->owner;
}
