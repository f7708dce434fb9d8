// The pill-shaped on/off switch with a round thumb that slides between the ends. It keeps its
// own checked flag (apart from QAbstractButton's) so that a screen can set the state without a
// click and without StateChanged.
#pragma once

#include <QAbstractButton>
#include <QBrush>

class QPropertyAnimation;

class ToggleSwitch : public QAbstractButton {
  Q_OBJECT
  Q_PROPERTY(int OffSet READ OffSet WRITE SetOffset)

 public:
  // h: the thumb's height, m: the margin around the track.
  ToggleSwitch(QWidget* parent, int h, int m);
  ToggleSwitch(const QBrush& brush, int h, int m, QWidget* parent = nullptr);

  // Sets the state without emitting StateChanged; also shows a hidden switch.
  void Toggle(bool checked);
  bool IsChecked() const { return mbChecked; }
  // Thumb colour and the slide to the end that matches the state.
  void DoPaint();

  int OffSet() const { return mnOffset; }
  void SetOffset(int offset);
  QBrush Brush() const { return mTrackBrush; }
  void SetBrush(const QBrush& brush) { mTrackBrush = brush; }

  QSize sizeHint() const override;

 signals:
  void StateChanged(bool state);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEvent* event) override;

 private:
  Q_DISABLE_COPY(ToggleSwitch)

  bool mbChecked = false;
  int mnOffset = 0;
  int mnThumbCentreY = 0;
  int mnHeight;
  int mnMargin;
  QBrush mThumbBrush;
  QBrush mTrackBrush;
  QPropertyAnimation* mpAnimation = nullptr;
};
