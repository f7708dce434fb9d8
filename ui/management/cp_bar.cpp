#include "ui/management/cp_bar.h"

#include "appcore/zvui_strings.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kSide = 208;
constexpr int kInset = 4;
constexpr int kCircle = 200;
constexpr int kPenWidth = 8;

}  // namespace

CPBar::CPBar(QWidget* parent) : QWidget(parent) {
  setFixedSize(kSide, kSide);
}

void CPBar::paintEvent(QPaintEvent*) {
  // A value of 1 or more already draws the whole ring; limiting the angle keeps a huge or
  // non-finite value from turning into a path of countless turns.
  double angle = std::isfinite(value) ? value * 360.0 : 0.0;
  angle = std::clamp(angle, 0.0, 360.0);

  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  painter.translate(kInset, kInset);
  painter.setRenderHint(QPainter::Antialiasing, true);

  const QRectF square(0, 0, kCircle, kCircle);
  QFont font(zvui::COUNT_DOWN_TIMER_TXT_FONT_FAMILY.text(), 18, 75);
  painter.setFont(font);
  painter.setPen(QColor(zvui::COUNT_DOWN_TIMER_TXT_COLOUR.text()));
  painter.drawText(square, Qt::AlignCenter, text);

  const QPointF top(kCircle / 2.0, 0);
  QPainterPath elapsed;
  elapsed.moveTo(top);
  elapsed.arcTo(square, 90, -(360 - angle));
  QPen pen(QColor(zvui::COUNT_DOWN_TIMER_CLK_WISE_COLOUR.text()), kPenWidth, Qt::SolidLine, Qt::FlatCap);
  painter.strokePath(elapsed, pen);

  QPainterPath remaining;
  remaining.moveTo(top);
  remaining.arcTo(square, 90, angle);
  pen.setColor(QColor(zvui::COUNT_DOWN_TIMER_COUNTER_CLK_WISE_COLOUR.text()));
  painter.strokePath(remaining, pen);
}
