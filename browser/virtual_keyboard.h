// The virtual-keyboard singleton. A placeholder: it shows no keyboard yet.
#pragma once

#include <QString>

class VirtualKeyboard {
 public:
  static VirtualKeyboard* getInstance();
  static void destroyInstance();

  void showVirtualKeyboard(bool show, QString inputType);

 private:
  VirtualKeyboard() = default;
  static VirtualKeyboard* instance_;
};
