#include "ui/management/totp_frame.h"

#include "app/core/zvui_strings.h"
#include "ui/management/cp_bar.h"
#include "ui_totp_frame.h"

#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>

namespace {

constexpr int kTickMs = 1000;

}  // namespace

TotpFrame::TotpFrame(QWidget* parent) : QFrame(parent), ui(new Ui::TotpFrame) {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("TotpFrame"));
  ui->setupUi(this);
  mpRing = new CPBar(nullptr);
  ui->horizontalLayout_2->addWidget(mpRing, 0, Qt::AlignCenter);
  mpTimer = new QTimer(nullptr);
  connect(mpTimer, &QTimer::timeout, this, &TotpFrame::onTimedOutEvent, Qt::UniqueConnection);
  ui->lblHeader->setText(QString());

  mpGlide = new QVariantAnimation(this);
  mpGlide->setDuration(kTickMs);
  connect(mpGlide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    mpRing->value = value.toDouble();
    mpRing->update();
  });
}

TotpFrame::~TotpFrame() {
  mpGlide->stop();
  delete mpRing;
  delete mpTimer;
  delete ui;
}

void TotpFrame::setCaption(const QString& seconds) {
  ui->lblCountDownTimer->setText(zvui::COUNT_DOWN_TIMER_REFRESHING_MSG.text().arg(seconds));
}

// From the ring's present fraction towards the one the next tick will set.
void TotpFrame::startGlide(double from) {
  mpGlide->stop();
  if (mnValidity <= 0) return;
  const double to = std::max(0.0, (mdSecondsLeft - 1) / mnValidity);
  mpGlide->setStartValue(std::min(from, 1.0));
  mpGlide->setEndValue(to);
  mpGlide->start();
}

void TotpFrame::ShowTotp(QString qszUserName, QString qszTotp, int nValiditySeconds) {
  mqszUserName = qszUserName;
  mpGlide->stop();
  mpRing->text = qszTotp.trimmed();
  mpRing->value = nValiditySeconds;
  mpRing->update();
  mdSecondsLeft = nValiditySeconds;
  mnValidity = nValiditySeconds;
  if (nValiditySeconds > 0) mbRenewedWithoutValidity = false;
  mpTimer->start(kTickMs);
  setCaption(QString::number(nValiditySeconds));
  startGlide(1.0);
}

void TotpFrame::onTimedOutEvent() {
  mpGlide->stop();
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
    return;
  }
  startGlide(fraction);
}
