// Keeps a window within the free area of its screen. Where the screen offers less height than
// the window's own (a scaled desktop, a small screen, a panel), the window becomes as high as
// the free area allows with its frame and is moved inside it; what scrolls in it gives up some
// of its least height first, so the rest keeps its own. The window's own height limits come
// back where there is room again (another screen, a panel gone).
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>

class QAbstractScrollArea;
class QScreen;
class QWidget;

class ScreenFit : public QObject {
  Q_OBJECT

 public:
  // The window's height limits now are its own. The fit is a child of the window.
  explicit ScreenFit(QWidget* window);

  // Fits the window to the screen it is on now.
  void fit();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void followScreen();
  // The least height the window's layout needs within `free`, scroll areas giving way.
  int neededWithin(int free);

  QWidget* window_;
  int ownMinimum_;
  int ownMaximum_;
  QHash<QAbstractScrollArea*, int> scrollMinimum_;  // their own least heights
  QPointer<QScreen> screen_;
};
