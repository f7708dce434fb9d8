#include "browser/virtual_keyboard.h"

VirtualKeyboard* VirtualKeyboard::instance_ = nullptr;

VirtualKeyboard* VirtualKeyboard::getInstance() {
  if (!instance_) instance_ = new VirtualKeyboard();
  return instance_;
}

void VirtualKeyboard::destroyInstance() {
  delete instance_;
  instance_ = nullptr;
}

void VirtualKeyboard::showVirtualKeyboard(bool /*show*/, QString /*inputType*/) {}
