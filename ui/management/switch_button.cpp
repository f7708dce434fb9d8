/*
 * Draws a two-position switch and slides its knob between the ends. The style fixes the texts,
 * size and label positions once, in the constructor. A mouse press and setValue both go through
 * ToggleState, which starts the slide and flips the value, but only the press emits
 * ButtonStateChanged. The on label lies left and the off label right, so the knob at rest on the
 * left covers "on" and leaves "off" to be read.
 */
#include "ui/management/switch_button.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>

namespace {

// The knob's width in the two-label styles; the slide ends this far from the right edge.
constexpr int kNobTravelInset = 27;

struct StyleLayout {
  const char* offText;
  const char* onText;
  QSize size;
  QPoint offAt;
  QPoint onAt;
};

StyleLayout layoutFor(SwitchButton::Style style) {
  switch (style) {
    case SwitchButton::YES_NO:
      return {"NO", "YES", QSize(54, 25), QPoint(33, 5), QPoint(12, 5)};
    case SwitchButton::TRUE_FALSE:
      return {"FALSE", "TRUE", QSize(75, 24), QPoint(37, 5), QPoint(12, 5)};
    case SwitchButton::NO_LABEL:
      return {"", "", QSize(45, 24), QPoint(31, 5), QPoint(12, 5)};
    case SwitchButton::ON_OFF:
    default:
      return {"OFF", "ON", QSize(54, 25), QPoint(30, 5), QPoint(5, 5)};
  }
}

}  // namespace

SwitchNob::SwitchNob(QWidget* parent) : QWidget(parent) {
  setFixedSize(parent->width() / 2, parent->height());
}

void SwitchNob::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(mNobColorEnabled));
  painter.setBrush(QBrush(mbEnabled ? mNobColorEnabled : mNobColorDisabled));
  painter.drawRoundedRect(QRect(0, 1, width(), height() - 2), 5, 5);
}

SwitchButton::SwitchButton(QWidget* parent, Style style) : QWidget(parent) {
  mpLabelOff = new QLabel(this);
  mpLabelOn = new QLabel(this);
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);

  const StyleLayout layout = layoutFor(style);
  mpLabelOff->setText(QString::fromLatin1(layout.offText));
  mpLabelOn->setText(QString::fromLatin1(layout.onText));
  // The size must be fixed before the knob is made, because SwitchNob takes half of the parent's
  // width in its constructor: 54 gives a knob of 27.
  setFixedSize(layout.size);
  mpLabelOff->move(layout.offAt);
  mpLabelOn->move(layout.onAt);

  // Made last so that it lies above both labels; it starts over the on label.
  mpNob = new SwitchNob(this);
  mpNob->move(0, 0);

  mpAnimation = new QPropertyAnimation(mpNob, "pos", this);
  connect(this, &QObject::objectNameChanged, this, &SwitchButton::OnObjectnameChanged, Qt::UniqueConnection);
}

// A disabled switch drops the request and keeps its value, since ToggleState returns early; enable
// it before setting a state.
void SwitchButton::setValue(bool value) {
  if (value == mbValue) return;
  ToggleState();
}

void SwitchButton::ToggleState() {
  if (!mbEnabled) return;
  mpAnimation->stop();
  mpAnimation->setDuration(mnDuration);
  // Switching on slides from the left edge; switching off puts the knob back at once.
  mpAnimation->setStartValue(QPoint(0, 0));
  // mbValue is still the old state here, so true means the switch is going off. Going on in the
  // 54-wide style ends at 54 - 27 = 27, exactly the knob's width. The value flips below without
  // waiting for the slide to finish.
  mpAnimation->setEndValue(mbValue ? QPoint(0, 0) : QPoint(width() - kNobTravelInset, 0));
  mpAnimation->start();
  mbValue = !mbValue;
}

void SwitchButton::setEnabled(bool enabled) {
  mbEnabled = enabled;
  mpNob->setEnabled(enabled);
  // Decided only here, which is enough: the value cannot change while the switch is disabled.
  mpLabelOn->setVisible(enabled || mbValue);
  // The qualified call reaches the base and avoids recursion. As setEnabled is not virtual,
  // calling it through a QWidget pointer skips this method and leaves mbEnabled as it was.
  QWidget::setEnabled(enabled);
}

void SwitchButton::OnObjectnameChanged(QString ObjectName) {
  const QString name = ObjectName.trimmed();
  mpLabelOn->setObjectName(name + QStringLiteral("lblOn"));
  mpLabelOff->setObjectName(name + QStringLiteral("lblOff"));
  mpNob->setObjectName(name + QStringLiteral("nob"));
}

void SwitchButton::mousePressEvent(QMouseEvent* event) {
  ToggleState();
  emit ButtonStateChanged(mbValue);
  event->accept();
}

void SwitchButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QBrush(mBorderColor));
  // The whole area is filled in the border colour first; the background, one pixel smaller on each
  // side, then leaves a thin frame.
  painter.drawRoundedRect(QRect(0, 0, width(), height()), 3, 3);
  painter.setBrush(QBrush(mbEnabled ? mBackgroundColorEnabled : mBackgroundColorDisabled));
  painter.drawRoundedRect(QRect(1, 1, width() - 2, height() - 2), 3, 3);
}
