#include "ui/challenges/custom_line_edit.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>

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
  const QMargins margins = this->textMargins();
  QRect contents = this->style()
                       ->subElementRect(QStyle::SE_LineEditContents, &option, this)
                       .adjusted(2 + margins.left(), margins.top(), -2 - margins.right(), -margins.bottom());
  // The field's action icons (the on-screen keyboard button) sit inside the contents: the hint
  // keeps clear of them as typed text does.
  for (QToolButton* icon : this->template findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!icon->isVisible()) continue;
    const QRect area = icon->geometry();
    if (area.center().x() > contents.center().x()) {
      contents.setRight(qMin(contents.right(), area.left() - 2));
    } else {
      contents.setLeft(qMax(contents.left(), area.right() + 2));
    }
  }
  const QString hint =
      QFontMetrics(hintFont).elidedText(mqszPlaceHolder, Qt::ElideRight, qMax(0, contents.width()));
  painter.drawText(contents, Qt::AlignCenter | Qt::TextSingleLine, hint);
}

template class PlaceHolderHandler<QLineEdit>;
