#include "ui/management/totp_frame.h"

#include "appcore/zvui_strings.h"
#include "ui/management/cp_bar.h"
#include "ui_totp_frame.h"

#include <QTimer>

namespace {

constexpr int kTickMs = 1000;

}  // namespace

TotpFrame::TotpFrame(QWidget* parent) : QFrame(parent), ui(new Ui::TotpFrame) {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("TotpFrame"));
  ui->setupUi(this);
  mpRing = new CPBar(nullptr);
  ui->horizontalLayout_2->addWidget(mpRing, 0, Qt::AlignCenter);
  mpTimer = new QTimer(nullptr);
  // The seconds are counted in ticks, and a coarse timer may tick up to 5% early: the count would
  // reach zero before the code's time step ends, the renewal would get the same code back for
  // one second more and ask again. A precise timer never ticks early, so the renewal comes at or
  // after the end of the step and brings the next code.
  mpTimer->setTimerType(Qt::PreciseTimer);
  connect(mpTimer, &QTimer::timeout, this, &TotpFrame::onTimedOutEvent, Qt::UniqueConnection);
  ui->lblHeader->setText(QString());
}

TotpFrame::~TotpFrame() {
  delete mpRing;
  delete mpTimer;
  delete ui;
}

void TotpFrame::setCaption(const QString& seconds) {
  ui->lblCountDownTimer->setText(zvui::COUNT_DOWN_TIMER_REFRESHING_MSG.text().arg(seconds));
}

void TotpFrame::ShowTotp(QString qszUserName, QString qszTotp, int nValiditySeconds) {
  mqszUserName = qszUserName;
  mpRing->text = qszTotp.trimmed();
  // The validity itself: any value of 1 or more draws the whole remaining ring.
  mpRing->value = nValiditySeconds;
  mpRing->update();
  mdSecondsLeft = nValiditySeconds;
  mnValidity = nValiditySeconds;
  if (nValiditySeconds > 0) mbRenewedWithoutValidity = false;
  mpTimer->start(kTickMs);
  setCaption(QString::number(nValiditySeconds));
}

void TotpFrame::onTimedOutEvent() {
  mdSecondsLeft -= 1;
  // Without a validity there is no fraction to show: the ring stays empty.
  const double fraction = mnValidity > 0 ? mdSecondsLeft / mnValidity : 0.0;
  if (fraction != mpRing->value) {
    mpRing->value = fraction;
    mpRing->update();
  }
  setCaption(QString::number(mdSecondsLeft));
  if (mdSecondsLeft <= 0) {
    mpTimer->stop();
    if (mnValidity <= 0) {
      if (mbRenewedWithoutValidity) return;
      mbRenewedWithoutValidity = true;
    }
    emit RegenerateTotpForUser(mqszUserName);
  }
}
