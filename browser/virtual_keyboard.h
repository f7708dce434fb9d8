// The on-screen keyboard: a shuffled keyboard page from the program's resources in a fixed-size
// modal window. On Done the page hands the typed text to this object ("ZAVRID_VirtualKeyboard"
// on its web channel), which delivers it as one key event to the widget that had keyboard focus
// before the keyboard opened, and hides the window. While it is open, keys typed on the physical
// keyboard go to that widget too (the page's own field takes only clicks), and Escape closes
// it. A singleton.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

class VirtualKeyboard : public QObject {
  Q_OBJECT

 public:
  static VirtualKeyboard* getInstance();
  static void destroyInstance();

  static VirtualKeyboard* theVKInstance_;

 public slots:
  // Hides the window, or shows it with the page loaded afresh: a masked field for the input
  // type "password" (exactly), a plain one otherwise.
  void showVirtualKeyboard(bool aShow, QString inputType = QStringLiteral("text"));
  // Called by the page: c (possibly empty) goes to the remembered widget as one key event and
  // the window hides; without a live remembered widget nothing happens.
  void processKeyGenerated(QString c);

 protected:
  // Key events on their way into the open keyboard window.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void saveFocusWidget(QWidget* anOldWidget, QWidget* aNewWidget);

 private:
  VirtualKeyboard();
  ~VirtualKeyboard() override;
  // False when the browser cannot be started.
  bool createWindow();

  QWidget* keyboardView_ = nullptr;  // the engine's web view (see browser_engine.h)
  QWidget* keyboardWindow_ = nullptr;
  QPointer<QWidget> lastFocusWidget_;
};
