// The application's transient notice: a small frameless panel with the application's icon, an
// optional bold header and a short message. It fades in near the lower edge of its parent
// window, stays a few seconds and fades out by itself or when clicked; showing it never blocks.
// One instance per process, created by the main window on itself and destroyed with it. A new
// notice replaces the current one at once; the hide timers of earlier notices keep running, so
// a notice given shortly after another leaves when the first one's time is up.
//
// Where no compositing manager shows its transparent corners, the window is cut to the rounded
// frame.
//
// The three durations (fade-in, time shown, fade-out) are the settings "app_toast_fade_in_ms",
// "app_toast_visible_ms" and "app_toast_fade_out_ms" (1000, 4000 and 2000 ms).
#pragma once

#include <QString>
#include <QWidget>

class QMouseEvent;
class QPropertyAnimation;

namespace Ui {
class ToastMessage;
}

class ToastMessage : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double alpha READ alpha WRITE setAlpha)

 public:
  // The instance, created with the parent when there is none yet (a later parent is ignored).
  static ToastMessage* CreateInstance(QWidget* parent);
  static ToastMessage* GetInstance();  // null before CreateInstance and after DestroyInstance
  static void DestroyInstance();

  // Header (empty: no header line) and message, shown as plain text.
  void showMessage(QString header, QString message);

  double alpha() const;
  void setAlpha(double alpha);

  // The running fade, for tests that follow a notice's timeline.
  QPropertyAnimation* animation() const { return mpAnimation; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private slots:
  void startHide();
  void startShow();
  void AnimationFinished();

 private:
  explicit ToastMessage(QWidget* parent);
  ~ToastMessage() override;
  Q_DISABLE_COPY(ToastMessage)

  void fade(double from, double to, const char* durationSetting);
  void fitShapeToFrame();

  Ui::ToastMessage* ui;
  QPropertyAnimation* mpAnimation;
  static ToastMessage* mpToastMessage;
};
