// The application's modal message box. Both entry points go through the message-box seam, so a
// test's fake answers them and the widget presenter (challenge_dialogs.h) shows the real box.
#pragma once

#include "app/core/app_types.h"

#include <QString>

class QWidget;

class MBox {
 public:
  // The widget becomes the parent of every later box.
  static void SetParentWidget(QWidget* parent);
  static QWidget* ParentWidget();

  // Shows the box (kind, title and buttons by icon; "Error Code: %1" for a non-zero code); true
  // for OK or "Yes". On the GUI thread it only tries the permit `sem`: a box over a box opens
  // without it.
  static bool ShowMessage(AppTypes::MBIcon icon, QString& text, int code);
  // The same box without the permit (used while the main window is being closed).
  static bool ShowMessageEx(AppTypes::MBIcon icon, QString& text, int code);
};
