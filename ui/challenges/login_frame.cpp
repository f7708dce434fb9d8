#include "ui/challenges/login_frame.h"

#include "appcore/app_state_mgr.h"
#include "appcore/zvui_strings.h"
#include "ui_login_frame.h"

#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>

namespace {

constexpr int kAutoClickMs = 100;

// A configured size: the resource text as a decimal integer, 0 when it is none.
int configured(const ZvResStr& text) {
  return text.text().trimmed().toInt();
}

// The configured size where it is above 0 and within the image, else the image's own.
int fitted(int configuredSize, int imageSize) {
  return configuredSize > 0 && configuredSize <= imageSize ? configuredSize : imageSize;
}

}  // namespace

LoginFrame::LoginFrame(QWidget* parent) : QFrame(parent), ui(new Ui::LoginFrame) {
  ui->setupUi(this);
  ui->BtnLogin->setAccessibleName(QStringLiteral("Log in"));

  // The image's natural size bounds the configured one; read without loading the image.
  const QString image = zvui::CLICK_TO_LOGIN_NEW_ICON.text();
  const QSize natural = QImageReader(image).size();
  const QSize button(fitted(configured(zvui::LOGIN_IMG_WIDTH), natural.width()),
                     fitted(configured(zvui::LOGIN_IMG_HEIGHT), natural.height()));
  ui->BtnLogin->setMinimumSize(button);
  ui->BtnLogin->setMaximumSize(button);
  ui->BtnLogin->setIconSize(button);
  ui->BtnLogin->setIcon(QIcon(image));

  if (AppStateMgr::GetAutoInit()) {
    // Once per run: later start screens wait for the user.
    AppStateMgr::SetAutoInit(false);
    ui->BtnLogin->animateClick(kAutoClickMs);
  }

  auto* shadow = new QGraphicsDropShadowEffect(ui->BtnLogin);
  shadow->setColor(QColor(0, 0, 0, 76));
  shadow->setBlurRadius(1.0);
  shadow->setOffset(0, 0);
  ui->BtnLogin->setGraphicsEffect(shadow);

  if (auto* grid = qobject_cast<QGridLayout*>(layout())) grid->setAlignment(ui->BtnLogin, Qt::AlignCenter);
}

LoginFrame::~LoginFrame() {
  delete ui;
}

void LoginFrame::ResetState() {
  ui->BtnLogin->setEnabled(true);
}

void LoginFrame::on_BtnLogin_clicked() {
  ui->BtnLogin->setEnabled(false);
  emit initializeApp();
}

void LoginFrame::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    QFrame::keyPressEvent(event);
    return;
  }
  if (ui->BtnLogin->hasFocus() && ui->BtnLogin->isEnabled()) {
    ui->BtnLogin->setEnabled(false);
    emit initializeApp();
  }
  event->accept();
}
