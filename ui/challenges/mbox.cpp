#include "ui/challenges/mbox.h"

#include "app/core/ui_seams.h"

#include <QPointer>
#include <QWidget>

namespace {
QPointer<QWidget> g_parent;
}

void MBox::SetParentWidget(QWidget* parent) {
  g_parent = parent;
}

QWidget* MBox::ParentWidget() {
  return g_parent.data();
}

bool MBox::ShowMessage(AppTypes::MBIcon icon, QString& text, int code) {
  return uiseam::ShowMessage(icon, text, code, true);
}

bool MBox::ShowMessageEx(AppTypes::MBIcon icon, QString& text, int code) {
  return uiseam::ShowMessage(icon, text, code, false);
}
