#include "ui/challenges/progress_frame.h"

#include "appcore/zvui_strings.h"
#include "ui_progress_frame.h"

#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QMovie>

namespace {

// The built-in dimming, kept when a resource file gives a text that is no number.
constexpr double kBuiltInOpacity = 0.1;

// The animation drawn for the screen's resolution: on a desktop scaled by 2 or more, the frames
// drawn at twice the size (the file named like the animation with "@2x"), which the image reader
// marks with a device pixel ratio of 2, so the label draws them at the animation's own size with
// every device pixel of its own instead of doubled pixels.
QString AnimationFile() {
  const QString named = zvui::PROGRESS_GIF.text();
  if (qGuiApp && qGuiApp->devicePixelRatio() >= 1.5) {
    const QString sharp = named + QStringLiteral("@2x");
    if (QFile::exists(sharp)) return sharp;
  }
  return named;
}

}  // namespace

ProgressFrame::ProgressFrame(QWidget* parent)
    : QFrame(parent), ui(new Ui::ProgressFrame), mpMovie(new QMovie(AnimationFile())) {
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
