// The line edit of the application's forms: it paints its own hint instead of the built-in
// placeholder, so the hint stays visible while the empty field has the focus (some styles drop
// the built-in one then). The hint is centred, in the field's text colour at half opacity,
// ignores the style's letter-case transformation, and shows in clear text even in a password
// field. It is also the field's accessible name, so a screen reader names the field by it.
#pragma once

#include <QLineEdit>
#include <QString>

class QPaintEvent;

template <class Widget>
class PlaceHolderHandler : public Widget {
 public:
  explicit PlaceHolderHandler(QWidget* parent = nullptr) : Widget(parent) {}
  ~PlaceHolderHandler() override = default;

  void setPlaceHolderMsg(const QString& message);
  QString placeHolderMsg() const { return mqszPlaceHolder; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString mqszPlaceHolder;
};

extern template class PlaceHolderHandler<QLineEdit>;

// The one concrete class the designer forms name.
class CustomLineEdit : public PlaceHolderHandler<QLineEdit> {
 public:
  explicit CustomLineEdit(QWidget* parent = nullptr) : PlaceHolderHandler<QLineEdit>(parent) {}
};
