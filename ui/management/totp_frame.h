// The access-token screen: a time-based code inside the countdown ring, with a caption of the
// seconds left. At zero it asks for a new code for the same user; the main window answers with
// ShowTotp on this screen again. The ring and the caption change at each one-second tick.
#pragma once

#include <QFrame>
#include <QString>

class CPBar;
class QTimer;

namespace Ui {
class TotpFrame;
}

class TotpFrame : public QFrame {
  Q_OBJECT

 public:
  explicit TotpFrame(QWidget* parent = nullptr);
  ~TotpFrame() override;

  void ShowTotp(QString qszUserName, QString qszTotp, int nValiditySeconds);

  CPBar* ring() const { return mpRing; }
  QTimer* timer() const { return mpTimer; }

 signals:
  void RegenerateTotpForUser(QString qszUserName);

 public slots:
  void onTimedOutEvent();

 private:
  Q_DISABLE_COPY(TotpFrame)

  void setCaption(const QString& seconds);

  Ui::TotpFrame* ui;
  double mdSecondsLeft = 0;
  CPBar* mpRing = nullptr;
  QTimer* mpTimer = nullptr;
  int mnValidity = 0;
  QString mqszUserName;
  // A code that came without validity was renewed once already; another such code is shown
  // without asking again, so a gateway that keeps answering 0 is not asked every second.
  bool mbRenewedWithoutValidity = false;
};
