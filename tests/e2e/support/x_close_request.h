// Asks a window to close as a window manager does (WM_DELETE_WINDOW): how a user's click on the
// title bar's close button reaches a program; the program decides what happens. Tests that drive
// a program from outside on a display without a window manager send it themselves.
#pragma once

#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace e2e {

// display: the X display's name (null: $DISPLAY).
inline bool XCloseRequest(const char* display, unsigned long window) {
  xcb_connection_t* c = xcb_connect(display, nullptr);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return false;
  }
  auto atom = [c](const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
  };
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = static_cast<xcb_window_t>(window);
  event.type = atom("WM_PROTOCOLS");
  event.data.data32[0] = atom("WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  // A round trip before the connection closes: the server handles the event before it sees this
  // client go. Sent and disconnected at once, the event was at times never delivered.
  xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  const bool ok = focus != nullptr;
  std::free(focus);
  xcb_disconnect(c);
  return ok;
}

}  // namespace e2e
