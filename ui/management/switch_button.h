// The rectangular on/off switch of the services and settings screens: a text on each side
// (ON/OFF, YES/NO, TRUE/FALSE or none) and a knob that slides over one of them. Its colours come
// from the application style sheet through the Qt properties below, addressed by object name;
// the labels and the knob take names derived from the switch's own so the sheet can reach them.
#pragma once

#include <QColor>
#include <QWidget>

class QLabel;
class QPropertyAnimation;

class SwitchNob : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QColor nobColorEnabled READ getNobColorEnabled WRITE setNobColorEnabled)
  Q_PROPERTY(QColor nobColorDisabled READ getNobColorDisabled WRITE setNobColorDisabled)

 public:
  // Half the parent's current width by its full height.
  explicit SwitchNob(QWidget* parent);

  // Only the flag the painting reads; hides QWidget::setEnabled on purpose so the knob stays
  // a live child of its switch.
  void setEnabled(bool enabled) { mbEnabled = enabled; }

  QColor getNobColorEnabled() const { return mNobColorEnabled; }
  QColor getNobColorDisabled() const { return mNobColorDisabled; }
  void setNobColorEnabled(const QColor& colour) { mNobColorEnabled = colour; }
  void setNobColorDisabled(const QColor& colour) { mNobColorDisabled = colour; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Q_DISABLE_COPY(SwitchNob)

  bool mbEnabled = true;
  // Defaults are the style sheet's colours, so a switch the sheet does not name still reads.
  QColor mNobColorEnabled{0x17, 0x9C, 0xEC};
  QColor mNobColorDisabled{88, 90, 91};
};

class SwitchButton : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QColor borderColor READ getBorderColor WRITE setBorderColor)
  Q_PROPERTY(QColor backgroundColorEnabled READ getBackgroundColorEnabled WRITE setBackgroundColorEnabled)
  Q_PROPERTY(QColor backgroundColorDisabled READ getBackgroundColorDisabled WRITE setBackgroundColorDisabled)

 public:
  enum Style { YES_NO = 0, ON_OFF = 1, TRUE_FALSE = 2, NO_LABEL = 3 };
  Q_ENUM(Style)

  SwitchButton(QWidget* parent = nullptr, Style style = ON_OFF);

  bool value() const { return mbValue; }
  // Moves the knob to the given state without emitting anything; nothing when already there.
  void setValue(bool value);
  void setDuration(int milliseconds) { mnDuration = milliseconds; }
  // Flips the state with the knob's slide; nothing while disabled.
  void ToggleState();
  // A disabled switch that is off hides its on label. Hides QWidget::setEnabled on purpose.
  void setEnabled(bool enabled);

  QColor getBorderColor() const { return mBorderColor; }
  QColor getBackgroundColorEnabled() const { return mBackgroundColorEnabled; }
  QColor getBackgroundColorDisabled() const { return mBackgroundColorDisabled; }
  void setBorderColor(const QColor& colour) { mBorderColor = colour; }
  void setBackgroundColorEnabled(const QColor& colour) { mBackgroundColorEnabled = colour; }
  void setBackgroundColorDisabled(const QColor& colour) { mBackgroundColorDisabled = colour; }

 signals:
  // After every mouse press, with the state the press led to.
  void ButtonStateChanged(bool newvalue);

 public slots:
  void OnObjectnameChanged(QString ObjectName);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  Q_DISABLE_COPY(SwitchButton)

  bool mbValue = false;
  int mnDuration = 100;
  QLabel* mpLabelOff = nullptr;
  QLabel* mpLabelOn = nullptr;
  SwitchNob* mpNob = nullptr;
  bool mbEnabled = true;
  QColor mBorderColor{0x17, 0x9C, 0xEC};
  QColor mBackgroundColorEnabled{255, 255, 255};
  QColor mBackgroundColorDisabled{230, 230, 230};
  QPropertyAnimation* mpAnimation = nullptr;
};
