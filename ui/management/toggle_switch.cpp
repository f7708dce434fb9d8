/*
 * Paints a track and a round thumb, and animates the thumb between the ends. Toggle and a
 * left-button release both set mbChecked and call DoPaint, which picks the thumb's colour and
 * starts the slide; the release alone emits StateChanged. The animation writes the OffSet
 * property, so each step passes through SetOffset and repaints.
 */
#include "ui/management/toggle_switch.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>

namespace {

const char kSwitchBlue[] = "#50ADDC";
const char kThumbOff[] = "#d5d5d5";
const char kThumbDisabled[] = "#BDBDBD";
constexpr int kSlideMs = 120;

}  // namespace

ToggleSwitch::ToggleSwitch(QWidget* parent, int h, int m) : ToggleSwitch(QBrush(QColor(kSwitchBlue)), h, m, parent) {}

ToggleSwitch::ToggleSwitch(const QBrush& brush, int h, int m, QWidget* parent)
    : QAbstractButton(parent),
      mnHeight(h),
      mnMargin(m),
      mThumbBrush(QColor(kSwitchBlue)),
      mTrackBrush(brush),
      mpAnimation(new QPropertyAnimation(this, "OffSet", this)) {
  SetOffset(mnHeight / 2);
  mnThumbCentreY = mnHeight / 2;
}

void ToggleSwitch::Toggle(bool checked) {
  mbChecked = checked;
  update();
  DoPaint();
}

void ToggleSwitch::DoPaint() {
  // The thumb's brush is refreshed only here, so after SetBrush a checked switch paints its track
  // in the new brush but its thumb in the old one until DoPaint runs again.
  mThumbBrush = mbChecked ? mTrackBrush : QBrush(QColor(kThumbOff));
  update();
  show();
  mpAnimation->stop();
  mpAnimation->setDuration(kSlideMs);
  if (mbChecked) {
    mpAnimation->setStartValue(mnHeight / 2);
    // The offset is the thumb's centre for a thumb of mnHeight, yet the thumb is drawn height()
    // wide. With h 20 and m 4 at the hinted 48 by 28, the offset ends at 28, so the thumb starts
    // at 28 - 10 = 18 and ends at 46. The width is read now; a later resize does not move the
    // thumb.
    mpAnimation->setEndValue(width() - mnHeight);
  } else {
    mpAnimation->setStartValue(mnOffset);
    mpAnimation->setEndValue(mnHeight / 2);
  }
  mpAnimation->start();
}

void ToggleSwitch::SetOffset(int offset) {
  mnOffset = offset;
  update();
}

QSize ToggleSwitch::sizeHint() const {
  return QSize(2 * (mnHeight + mnMargin), mnHeight + 2 * mnMargin);
}

void ToggleSwitch::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setPen(Qt::NoPen);
  const QRect track(mnMargin, mnMargin, width() - 2 * mnMargin, height() - 2 * mnMargin);
  const int half = mnHeight / 2;
  const QRect thumb(mnOffset - half, mnThumbCentreY - half, height(), height());
  // Disabled, both states share the same greys and only the thumb's position tells them apart.
  if (!isEnabled()) {
    painter.setBrush(Qt::black);
    painter.setOpacity(0.12);
    painter.drawRoundedRect(track, 8.0, 8.0);
    painter.setOpacity(1.0);
    painter.setBrush(QColor(kThumbDisabled));
    painter.drawEllipse(thumb);
    return;
  }
  painter.setBrush(mbChecked ? mTrackBrush : QBrush(Qt::black));
  painter.setOpacity(mbChecked ? 0.5 : 0.38);
  painter.drawRoundedRect(track, 8.0, 8.0);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(mbChecked ? mThumbBrush : QBrush(QColor(kThumbOff)));
  painter.setOpacity(1.0);
  painter.drawEllipse(thumb);
}

void ToggleSwitch::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() & Qt::LeftButton) {
    mbChecked = !mbChecked;
    DoPaint();
    // mbChecked is already flipped, so receivers read the new state from IsChecked; the base class
    // handles the release afterwards.
    emit StateChanged(mbChecked);
  }
  QAbstractButton::mouseReleaseEvent(event);
}

void ToggleSwitch::enterEvent(QEvent* event) {
  setCursor(Qt::PointingHandCursor);
  QAbstractButton::enterEvent(event);
}
