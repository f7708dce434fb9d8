#include "ui/challenges/toast_message.h"

#include "appcore/app_settings.h"
#include "appcore/zvui_strings.h"
#include "platform/desktop_compositor.h"
#include "ui_toast_message.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QRegion>
#include <QTimer>

namespace {

// The corner radius of the notice's frame in the style sheet.
constexpr qreal kCornerRadius = 20.0;

}  // namespace

ToastMessage* ToastMessage::mpToastMessage = nullptr;

ToastMessage* ToastMessage::CreateInstance(QWidget* parent) {
  if (!mpToastMessage) mpToastMessage = new ToastMessage(parent);
  return mpToastMessage;
}

ToastMessage* ToastMessage::GetInstance() {
  return mpToastMessage;
}

void ToastMessage::DestroyInstance() {
  // Deleting the toast drops its pending hide timers with it.
  delete mpToastMessage;
  mpToastMessage = nullptr;
}

ToastMessage::ToastMessage(QWidget* parent)
    : QWidget(parent), ui(new Ui::ToastMessage), mpAnimation(new QPropertyAnimation(this, "alpha", this)) {
  setWindowFlags(windowFlags() | Qt::Tool | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  ui->setupUi(this);
  // Notices carry texts of the gateway (notifications, login-id results): never markup.
  ui->lblAlertHeader->setTextFormat(Qt::PlainText);
  ui->lblAlertMessage->setTextFormat(Qt::PlainText);
  ui->lblIcon->setStyleSheet(QStringLiteral("image: url(%1);").arg(zvui::APP_IMAGE_SMALL.text()));
  connect(mpAnimation, &QPropertyAnimation::finished, this, &ToastMessage::AnimationFinished, Qt::UniqueConnection);
  hide();
}

ToastMessage::~ToastMessage() {
  if (mpToastMessage == this) mpToastMessage = nullptr;  // deleted with its parent
  delete mpAnimation;
  mpAnimation = nullptr;
  delete ui;
}

void ToastMessage::showMessage(QString header, QString message) {
  hide();
  if (!header.isEmpty()) {
    ui->lblAlertHeader->setText(header);
    ui->lblAlertHeader->show();
  } else {
    ui->lblAlertHeader->hide();
  }
  ui->lblAlertMessage->setText(message);
  setAccessibleName(header.isEmpty() ? message : header + QStringLiteral(": ") + message);
  // The height follows the lines shown, within the form's own limits.
  resize(width(), qBound(minimumHeight(), sizeHint().height(), maximumHeight()));
  fitShapeToFrame();

  QTimer::singleShot(int(AppSettings::Integer("app_toast_visible_ms")), Qt::CoarseTimer, this, &ToastMessage::startHide);

  if (QWidget* parent = parentWidget()) {
    const int left = parent->x() + parent->width() / 2 - width() / 2;
    const int top = parent->y() + parent->height() * 3 / 4 + height();
    move(left, top);
  }
  startShow();
  show();
}

void ToastMessage::fitShapeToFrame() {
  // Only a compositing manager shows the transparent corners around the rounded frame; without
  // one they are black, so the window itself is cut to the frame's outline instead.
  const bool composited =
      QGuiApplication::platformName() != QLatin1String("xcb") || platform_compositing_running();
  if (composited) {
    clearMask();
    return;
  }
  QPainterPath outline;
  outline.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
  setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

double ToastMessage::alpha() const {
  return windowOpacity();
}

void ToastMessage::setAlpha(double alpha) {
  setWindowOpacity(alpha);
  update();
}

void ToastMessage::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  startHide();
}

void ToastMessage::fade(double from, double to, const char* durationSetting) {
  // A running fade is replaced, not continued: a click during the fade-in fades out from full
  // opacity over the whole fade-out time.
  mpAnimation->stop();
  mpAnimation->setStartValue(from);
  mpAnimation->setEndValue(to);
  mpAnimation->setDuration(int(AppSettings::Integer(durationSetting)));
  mpAnimation->start(QAbstractAnimation::KeepWhenStopped);
}

void ToastMessage::startShow() {
  fade(0.0, 1.0, "app_toast_fade_in_ms");
}

void ToastMessage::startHide() {
  fade(1.0, 0.0, "app_toast_fade_out_ms");
}

void ToastMessage::AnimationFinished() {
  if (qFuzzyIsNull(mpAnimation->currentValue().toDouble())) hide();
}
