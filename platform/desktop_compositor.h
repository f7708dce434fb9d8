// Whether the X display's windows are composited: only then does a window's transparency show
// (a window with rounded corners gets black corners without a compositing manager). Asked of
// the display's compositing-manager selection (_NET_WM_CM_S<screen>); false without an X
// display.
#pragma once

// display_name: the X display to ask (null: $DISPLAY).
bool platform_compositing_running(const char* display_name = nullptr);
