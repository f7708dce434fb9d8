#include "ui/challenges/app_widget.h"

#include "app/core/app_state_mgr.h"
#include "app/core/zv_logging.h"
#include "app/core/zvui_strings.h"
#include "ui/challenges/mbox.h"
#include "ui/challenges/toast_message.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {

QFrame* frame(const char* name, QWidget* parent) {
  auto* f = new QFrame(parent);
  f->setObjectName(QLatin1String(name));
  f->setFrameShape(QFrame::NoFrame);
  return f;
}

}  // namespace

AppWidget::AppWidget(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                          Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("AppWidget"));
  setFixedSize(700, 500);

  auto* outer = new QVBoxLayout(this);
  outer->setSpacing(0);
  outer->setContentsMargins(0, 0, 0, 0);

  QFrame* header = frame("fraHeader", this);
  header->setFixedHeight(45);
  auto* headerLayout = new QHBoxLayout(header);
  headerLayout->setContentsMargins(24, 5, 9, 5);
  headerLayout->setSpacing(10);
  auto* image = new QLabel(header);
  image->setObjectName(QStringLiteral("lblAppImage"));
  image->setFixedSize(32, 32);
  image->setPixmap(QIcon(zvui::APP_IMAGE_SMALL.text()).pixmap(32, 32));
  welcome_ = new QLabel(zvui::WELCOME_TEXT.text(), header);
  welcome_->setObjectName(QStringLiteral("lblWelcome"));
  headerLayout->addWidget(image);
  headerLayout->addWidget(welcome_, 1);
  outer->addWidget(header);

  QFrame* holder = frame("fraContentHolder", this);
  auto* holderLayout = new QHBoxLayout(holder);
  holderLayout->setSpacing(0);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  QFrame* side = frame("fraSidePanel", holder);
  side->setFixedWidth(65);
  QFrame* content = frame("fraContent", holder);
  auto* contentLayout = new QVBoxLayout(content);
  content_ = new QLabel(content);
  content_->setObjectName(QStringLiteral("lblContent"));
  content_->setAlignment(Qt::AlignCenter);
  content_->setTextFormat(Qt::RichText);
  contentLayout->addWidget(content_);
  holderLayout->addWidget(side);
  holderLayout->addWidget(content, 1);
  outer->addWidget(holder, 1);

  ToastMessage::CreateInstance(this);
}

AppWidget::~AppWidget() {
  ToastMessage::DestroyInstance();
}

void AppWidget::respectAppState() {
  const AppState state = AppStateMgr::GetAppState();
  if (state == APP_STATE_START || state == APP_STATE_INIT_FAILED) {
    content_->setText(QStringLiteral("<img src=\"%1\" width=\"96\" height=\"96\"><p style=\"font-size:28px;\">%2</p>")
                          .arg(zvui::APP_IMAGE_SMALL.text(), zvui::APPLICATION_NAME.text().toHtmlEscaped()));
  } else {
    content_->clear();
    TSLOG_ERROR("Appstate invalid no widget to display %d", int(state));
  }
  show();
}

void AppWidget::ShowProgressFrame() {
  AppStateMgr::SetAppBusyState(true);
}

void AppWidget::HideProgressFrame() {
  AppStateMgr::SetAppBusyState(false);
}

void AppWidget::BringToTop() {
  showNormal();
  raise();
  activateWindow();
}

void AppWidget::handleChallenge(QORAAuthResponse* response) {
  // No challenge screen can take the record yet: it is released here so that nothing leaks.
  delete response;
}

void AppWidget::DoPreLogOutHouseKeeping() {
  // The dashboard's screens arrive with the main window's view switching; nothing is open yet.
}

void AppWidget::closeEvent(QCloseEvent* event) {
  event->ignore();
  QPointer<AppWidget> self(this);
  if (!AppStateMgr::IsSdkInitialized()) {
    emit WidgetCloseRequested();
    return;
  }
  QString question = QStringLiteral("Are you sure you want to exit the application?");
  const bool yes = MBox::ShowMessageEx(AppTypes::MBICON_QUESTION, question, 0);
  if (self && yes) emit WidgetCloseRequested();
}
