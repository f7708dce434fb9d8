// Keeps a fixed-size window within the free area of its screen. Where the screen offers less
// height than the window's own (a scaled desktop, a small screen, a panel), the window becomes
// as high as the free area allows with its frame, never higher than its own height and never
// lower than its layout needs, and is moved inside the free area. It follows the window to
// another screen and changes of the free area, and gives the window its own height back where
// there is room again.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>

class QScreen;
class QWidget;

class ScreenFit : public QObject {
  Q_OBJECT

 public:
  // The window's size now is its own size. The fit is a child of the window.
  explicit ScreenFit(QWidget* window);

  // Fits the window to the screen it is on now.
  void fit();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void followScreen();

  QWidget* window_;
  QSize own_;
  QPointer<QScreen> screen_;
};
