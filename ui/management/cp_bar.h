// The countdown ring of the access-token screen: the code in the middle, the dark remaining arc
// running counter-clockwise from twelve o'clock and the light elapsed arc clockwise. value is
// the fraction of a full turn still to go (1 or more: the whole ring).
#pragma once

#include <QString>
#include <QWidget>

class CPBar : public QWidget {
  Q_OBJECT

 public:
  explicit CPBar(QWidget* parent = nullptr);

  double value = 60.0;
  QString text;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Q_DISABLE_COPY(CPBar)
};
