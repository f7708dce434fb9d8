// The line edit of the application's forms: it paints its own hint instead of the built-in
// placeholder, so the hint stays visible while the empty field has the focus (some styles drop
// the built-in one then). The hint is centred, in the field's text colour at half opacity,
// ignores the style's letter-case transformation, and shows in clear text even in a password
// field. It is also the field's accessible name, so a screen reader names the field by it.
//
// In a centred field the text cursor of the empty field would blink in the middle of the centred
// hint; while the hint shows, the cursor stands where the hint begins instead (the field's right
// text margin grows by the hint's width, which the size hints leave out).
//
// The field's minimum width leaves room for the whole hint beside its action icons, so a layout
// never cuts the hint short.
#pragma once

#include <QLineEdit>
#include <QString>

class QPaintEvent;

template <class Widget>
class PlaceHolderHandler : public Widget {
 public:
  explicit PlaceHolderHandler(QWidget* parent = nullptr);
  ~PlaceHolderHandler() override = default;

  void setPlaceHolderMsg(const QString& message);
  QString placeHolderMsg() const { return mqszPlaceHolder; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // Where the hint is drawn, and the hint as it fits there.
  QRect hintRect() const;
  QString fittedHint(const QRect& area) const;
  QFont hintFont() const;
  // Gives the cursor of the empty field its place before the hint (see above).
  void placeCursorBeforeHint();

  QString mqszPlaceHolder;
  int mnCursorRoom = 0;  // what the right text margin holds beyond the field's own
};

extern template class PlaceHolderHandler<QLineEdit>;

// The one concrete class the designer forms name.
class CustomLineEdit : public PlaceHolderHandler<QLineEdit> {
 public:
  explicit CustomLineEdit(QWidget* parent = nullptr) : PlaceHolderHandler<QLineEdit>(parent) {}
};
