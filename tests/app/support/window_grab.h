// The picture of a top-level window as the screen shows it (web pages and other native children
// included), or the widget's own rendering where the screen has none to give (the offscreen
// platform, a window not shown).
#pragma once

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

inline QImage GrabWindowImage(QWidget* w) {
  if (!w) return QImage();
  QImage image;
  // The native window's id as it is now: a web view placed in the window makes the toolkit
  // build the window anew, and the widget's own id then names the old one.
  QWindow* native = w->window()->windowHandle();
  if (QGuiApplication::platformName() == "xcb" && native && native->screen()) {
    image = native->screen()->grabWindow(native->winId()).toImage();
  }
  return image.isNull() ? w->grab().toImage() : image;
}
