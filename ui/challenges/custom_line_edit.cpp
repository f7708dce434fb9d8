/*
 * Paints a centred hint in an empty line edit and moves the text cursor to the hint's left end by
 * widening the right text margin. The extra width is kept in mnCursorRoom, which
 * placeCursorBeforeHint recalculates after text changes, after the events that alter the geometry
 * and before painting. Whatever measures the field subtracts that same width again, so the widened
 * margin neither shifts the hint nor enlarges the layout.
 */
#include "ui/challenges/custom_line_edit.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>

template <class Widget>
PlaceHolderHandler<Widget>::PlaceHolderHandler(QWidget* parent) : Widget(parent) {
  QObject::connect(this, &QLineEdit::textChanged, this, [this] { placeCursorBeforeHint(); });
}

template <class Widget>
void PlaceHolderHandler<Widget>::setPlaceHolderMsg(const QString& message) {
  mqszPlaceHolder = message;
  this->setAccessibleName(message);
  placeCursorBeforeHint();
  this->updateGeometry();  // the hint's width is part of the minimum width
  this->update();
}

template <class Widget>
QSize PlaceHolderHandler<Widget>::sizeHint() const {
  QSize size = Widget::sizeHint();
  size.rwidth() -= mnCursorRoom;
  return size;
}

template <class Widget>
QSize PlaceHolderHandler<Widget>::minimumSizeHint() const {
  QSize size = Widget::minimumSizeHint();
  size.rwidth() -= mnCursorRoom;
  // The line edit's own minimum holds one character where the hint goes: room for the whole
  // hint instead, with the 2-pixel insets it is drawn within.
  if (!mqszPlaceHolder.isEmpty()) {
    const int hint = QFontMetrics(hintFont()).horizontalAdvance(mqszPlaceHolder) + 4;
    // One widest character is already counted, so only the difference is added: a hint of 80
    // pixels makes 84, and with a maxWidth of 20 the minimum grows by 64. qMax keeps a very short
    // hint from shrinking it.
    size.rwidth() += qMax(0, hint - this->fontMetrics().maxWidth());
  }
  return size;
}

template <class Widget>
QFont PlaceHolderHandler<Widget>::hintFont() const {
  QFont font = this->font();
  font.setCapitalization(QFont::MixedCase);
  return font;
}

template <class Widget>
QRect PlaceHolderHandler<Widget>::hintRect() const {
  QStyleOptionFrame option;
  this->initStyleOption(&option);
  QMargins margins = this->textMargins();
  // The cursor room is taken out first, else the hint would be centred in the narrowed area and
  // each result would depend on the previous one.
  margins.setRight(margins.right() - mnCursorRoom);
  QRect contents = this->style()
                       ->subElementRect(QStyle::SE_LineEditContents, &option, this)
                       .adjusted(2 + margins.left(), margins.top(), -2 - margins.right(), -margins.bottom());
  // The field's action icons (the on-screen keyboard button) sit inside the contents: the hint
  // keeps clear of them as typed text does.
  for (QToolButton* icon : this->template findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!icon->isVisible()) continue;
    const QRect area = icon->geometry();
    // An icon right of the middle limits the right edge, any other the left edge, with a gap of 2
    // pixels.
    if (area.center().x() > contents.center().x()) {
      contents.setRight(qMin(contents.right(), area.left() - 2));
    } else {
      contents.setLeft(qMax(contents.left(), area.right() + 2));
    }
  }
  return contents;
}

template <class Widget>
QString PlaceHolderHandler<Widget>::fittedHint(const QRect& area) const {
  return QFontMetrics(hintFont()).elidedText(mqszPlaceHolder, Qt::ElideRight, qMax(0, area.width()));
}

template <class Widget>
void PlaceHolderHandler<Widget>::placeCursorBeforeHint() {
  int room = 0;
  const bool hintShown = this->text().isEmpty() && !mqszPlaceHolder.isEmpty();
  if (hintShown && !this->isReadOnly() && (this->alignment() & Qt::AlignHCenter)) {
    // A centred cursor sits in the middle of what the margins leave. With 200 pixels and a hint of
    // 80, the hint starts at 60; reserving 80 on the right leaves 120, whose middle is 60 too.
    room = QFontMetrics(hintFont()).horizontalAdvance(fittedHint(hintRect()));
  }
  // paintEvent calls this method and setTextMargins asks for a repaint, so an unchanged room must
  // end here or painting would never settle.
  if (room == mnCursorRoom) return;
  QMargins margins = this->textMargins();
  // Swaps the old room for the new and keeps the field's own margin: 82 with an old room of 80 and
  // a new one of 60 becomes 62.
  margins.setRight(margins.right() - mnCursorRoom + room);
  mnCursorRoom = room;
  this->setTextMargins(margins);
}

template <class Widget>
bool PlaceHolderHandler<Widget>::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Resize:
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::Polish:
    case QEvent::Show:
    case QEvent::ReadOnlyChange:
      // None of these changes emits textChanged, yet each can alter the hint's width or its area.
      placeCursorBeforeHint();
      break;
    default:
      break;
  }
  return Widget::event(event);
}

template <class Widget>
void PlaceHolderHandler<Widget>::paintEvent(QPaintEvent* event) {
  // The alignment can change without an event of its own.
  placeCursorBeforeHint();
  Widget::paintEvent(event);
  if (!this->text().isEmpty() || mqszPlaceHolder.isEmpty()) return;

  QPainter painter(this);
  painter.setFont(hintFont());
  const QPalette& palette = this->palette();
  QColor colour = palette.brush(palette.currentColorGroup(), this->foregroundRole()).color();
  colour.setAlphaF(0.5);
  painter.setPen(colour);
  const QRect area = hintRect();
  painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, fittedHint(area));
}

// The member bodies are defined here and the header declares this instantiation extern, so linking
// depends on this line; another base widget would need its own.
template class PlaceHolderHandler<QLineEdit>;
