/*
 * Turns the X server's map events into the moment a given process shows a window. The constructor
 * subscribes on the root window, drain() discards older events and waitMapped() checks each new
 * one's owner through pidOf(). Both need ok() to hold.
 */
#include "bench/app/map_watcher.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

namespace bench {

namespace {
Display* D(void* d) { return static_cast<Display*>(d); }
}  // namespace

MapWatcher::MapWatcher() : display_(XOpenDisplay(nullptr)) {
  if (!display_) return;
  XSelectInput(D(display_), DefaultRootWindow(D(display_)), SubstructureNotifyMask);
  pidAtom_ = XInternAtom(D(display_), "_NET_WM_PID", False);
  // The round trip makes sure the server has the subscription before any later map.
  XSync(D(display_), False);
}

MapWatcher::~MapWatcher() {
  if (display_) XCloseDisplay(D(display_));
}

void MapWatcher::drain() {
  XSync(D(display_), False);
  while (XPending(D(display_))) {
    XEvent ev;
    XNextEvent(D(display_), &ev);
  }
}

bool MapWatcher::waitMapped(int64_t pid, int timeoutMs, Clock::time_point* at) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < until) {
    while (XPending(D(display_))) {
      XEvent ev;
      XNextEvent(D(display_), &ev);
      if (ev.type == MapNotify && pidOf(ev.xmap.window) == pid) {
        *at = Clock::now();
        return true;
      }
    }
    // Xlib's own queue is empty here, so waiting on the socket is sound; the 20 ms cap brings the
    // deadline check round again.
    pollfd p{ConnectionNumber(D(display_)), POLLIN, 0};
    ::poll(&p, 1, 20);
  }
  return false;
}

int64_t MapWatcher::pidOf(unsigned long window) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  int64_t pid = -1;
  if (XGetWindowProperty(D(display_), window, pidAtom_, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                         &data) == Success &&
      data && items == 1 && format == 32) {
    // Xlib returns format 32 items as longs, even where a long has 64 bits.
    pid = static_cast<int64_t>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

}  // namespace bench
