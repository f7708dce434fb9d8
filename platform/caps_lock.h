// The caps-lock indicator of the keyboard, read through the X keyboard extension; nothing is
// known (off) without an X display.
#pragma once

class CapsLockIndicator {
 public:
  virtual ~CapsLockIndicator() = default;
  virtual bool isOn() = 0;
};

// Opens the default display ($DISPLAY), asks the core keyboard's indicator state (bit 0 is
// caps lock) and closes the display again.
class XkbCapsLockIndicator : public CapsLockIndicator {
 public:
  bool isOn() override;
};

// The process-wide indicator (XkbCapsLockIndicator unless a test installed another); setting
// null restores the default.
CapsLockIndicator& platform_caps_lock();
void platform_set_caps_lock(CapsLockIndicator* indicator);
