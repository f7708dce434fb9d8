#include "ui/challenges/custom_line_edit.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

template <class Widget>
void PlaceHolderHandler<Widget>::setPlaceHolderMsg(const QString& message) {
  mqszPlaceHolder = message;
  this->setAccessibleName(message);
  this->update();
}

template <class Widget>
void PlaceHolderHandler<Widget>::paintEvent(QPaintEvent* event) {
  Widget::paintEvent(event);
  if (!this->text().isEmpty() || mqszPlaceHolder.isEmpty()) return;

  QPainter painter(this);
  QFont hintFont = this->font();
  hintFont.setCapitalization(QFont::MixedCase);
  painter.setFont(hintFont);
  const QPalette& palette = this->palette();
  QColor colour = palette.brush(palette.currentColorGroup(), this->foregroundRole()).color();
  colour.setAlphaF(0.5);
  painter.setPen(colour);

  QStyleOptionFrame option;
  this->initStyleOption(&option);
  const QRect contents =
      this->style()->subElementRect(QStyle::SE_LineEditContents, &option, this).adjusted(2, 0, -2, 0);
  painter.drawText(contents, Qt::AlignCenter | Qt::TextSingleLine, mqszPlaceHolder);
}

template class PlaceHolderHandler<QLineEdit>;
