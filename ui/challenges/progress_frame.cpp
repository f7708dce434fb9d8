#include "ui/challenges/progress_frame.h"

#include "app/core/zvui_strings.h"
#include "ui_progress_frame.h"

#include <QGraphicsOpacityEffect>
#include <QMovie>

namespace {

// The built-in dimming, kept when a resource file gives a text that is no number.
constexpr double kBuiltInOpacity = 0.1;

}  // namespace

ProgressFrame::ProgressFrame(QWidget* parent)
    : QFrame(parent), ui(new Ui::ProgressFrame), mpMovie(new QMovie(zvui::PROGRESS_GIF.text())) {
  ui->setupUi(this);
  setAccessibleName(QStringLiteral("Please wait"));

  auto* effect = new QGraphicsOpacityEffect(ui->lblProgrssGif);
  effect->setObjectName(QStringLiteral("ProgressFrameEffect"));
  const QString opacity = zvui::QGE_LOADER_EFFECT_OPACITY.text().trimmed();
  if (!opacity.isEmpty()) {
    bool ok = false;
    const double value = opacity.toDouble(&ok);
    effect->setOpacity(ok ? value : kBuiltInOpacity);
  }
  ui->lblProgrssGif->setGraphicsEffect(effect);
}

ProgressFrame::~ProgressFrame() {
  if (mpMovie->state() == QMovie::Running) mpMovie->stop();
  delete mpMovie;
  delete ui;
}

void ProgressFrame::startProgressGif() {
  if (!mpMovie->isValid()) return;
  QPalette backdrop = palette();
  backdrop.setBrush(QPalette::All, QPalette::Window, QBrush(Qt::black, Qt::SolidPattern));
  ui->lblProgrssGif->setAutoFillBackground(true);
  ui->lblProgrssGif->setPalette(backdrop);
  ui->lblProgrssGif->setMovie(mpMovie);
  ui->lblProgrssGif->resize(size());
  ui->lblProgrssGif->repaint();
  mpMovie->start();
}

void ProgressFrame::stopProgressGif() {
  if (mpMovie->state() == QMovie::Running) mpMovie->stop();
}
