/*
 * Builds the main window's fixed parts and swaps what is shown inside them. A screen enters the
 * content area through AddWidgetToLayout and leaves it through RemoveCurrentWidgetFromLayout, with
 * mpCurrentWidget remembering it in between. The busy overlay is a direct child of the window,
 * sized by hand and raised above the rest. The sub-header takes its title and icon from a table by
 * challenge kind, or from the caller for kinds the table lacks.
 */
#include "ui/challenges/app_widget.h"

#include "appcore/app_state_mgr.h"
#include "appcore/zv_logging.h"
#include "appcore/utils.h"
#include "appcore/zvui_strings.h"
#include "browser/browser_engine.h"
#include "services/external_app_handler.h"
#include "ui/challenges/chlng_handler_frame.h"
#include "ui/challenges/progress_frame.h"
#include "browser/screen_fit.h"
#include "ui/challenges/toast_message.h"
#include "ui/challenges/widget_manager.h"
#include "ui_app_widget.h"

#include <QFontDatabase>
#include <QIcon>
#include <QLabel>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

namespace {

// The fixed title and icon of one challenge kind. If a row set both title and titleText, titleText
// would win because it is applied second. Resource texts are held by pointer and read when the row
// is applied.
struct SubHeaderRow {
  int kind;
  const char* title;       // null: the title stays as it is
  ZvResStr* titleText;     // a resource text instead of a literal title
  ZvResStr* icon;          // null: the icon stays cleared
};

// The sub-header of the challenge kinds that have a fixed one.
const SubHeaderRow kSubHeaders[] = {
    {AppTypes::CHLNG_CHECK_USER, "LOGIN", nullptr, &zvui::LOGIN_HEADER_ICON},
    {AppTypes::CHLNG_SEC_QA, "SECRET QUESTION AND ANSWER", nullptr, &zvui::SECQA_HEADER_ICON},
    {AppTypes::CHLNG_ACT_CODE, "DEVICE ACTIVATION", nullptr, &zvui::DEVICE_ACT_HEADER_ICON},
    {AppTypes::CHLNG_PASSWORD, nullptr, &zvui::PASS_CHLNG_SUB_HEADER, &zvui::PASSWORD_HEADER_ICON},
    {AppTypes::CHLNG_TOTP, nullptr, &zvui::PASS_CHLNG_SUB_HEADER, &zvui::PASSWORD_HEADER_ICON},
    {AppTypes::CHLNG_DEV_BIND, nullptr, nullptr, nullptr},
    {AppTypes::CHLNG_DEV_NAME, nullptr, nullptr, nullptr},
    {AppTypes::CHLNG_OTP, nullptr, &zvui::OTP_CHLNG_SUB_HEADER, &zvui::DEVICE_ACT_HEADER_ICON},
    {AppTypes::CHLNG_EMAIL_ACCESS_CODE, nullptr, &zvui::EMAIL_OTP_CHLNG_SUB_HEADER, &zvui::DEVICE_ACT_HEADER_ICON},
    {AppTypes::CHLNG_SMS_ACCESS_CODE, nullptr, &zvui::SMS_OTP_CHLNG_SUB_HEADER, &zvui::DEVICE_ACT_HEADER_ICON},
    {AppTypes::CHLNG_VERIFY_AUTH_OPTIONS, "VERIFY AUTH", nullptr, &zvui::VERIFY_AUTH_HEADER_ICON},
    {AppTypes::CHLNG_USER_BIOMETRIC, "FINGERPRINT AUTHENTICATION", nullptr, &zvui::FINGER_AUTH_HEADER_ICON},
    {AppTypes::CHLNG_NATIONAL_ID, "NATIONAL-ID", nullptr, nullptr},
};

void setIconButton(QAbstractButton* button, const ZvResStr& icon, const QString& text, const ZvResStr& tip) {
  button->setIcon(QIcon(icon.text()));
  button->setText(text);
  button->setToolTip(tip.text());
  // A button that shows only its icon is announced by its tool tip.
  if (text.isEmpty()) button->setAccessibleName(tip.text());
}

}  // namespace

AppWidget::AppWidget(QWidget* parent) : QWidget(parent), ui(new Ui::AppWidget) {
  ui->setupUi(this);
  // CustomizeWindowHint drops the default decorations, so only the buttons listed here are
  // requested and there is none to maximise.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint |
                 Qt::WindowCloseButtonHint);
  mpWidgetManager = new WidgetManager;

  // A negative id means the font could not be loaded; that is logged and start-up goes on.
  if (QFontDatabase::addApplicationFont(zvui::FONTAWESOME_FONTS.text()) < 0) {
    TSLOG_WARN("FontAwesome cannot be loaded !");
  }
  updateAppWidgetIcons();
  HideShowSubHeader(AppTypes::CHLNG_NONE, QString(), QString(), false);
  ui->lblWelcome->setText(utils::FillPlaceholder(zvui::WELCOME_TEXT.text(), zvui::APPLICATION_NAME.text()));
  // The window filters its own events, so eventFilter sees them before handlers such as
  // keyPressEvent do.
  installEventFilter(this);
  ToastMessage::CreateInstance(this);
  // A scaled or small screen may offer less than the window's height.
  new ScreenFit(this);
}

AppWidget::~AppWidget() {
  BrowserEngine::CloseWindows();
  StopPoller();
  // The frame cache owns these screens, so the pointers are cleared before it is deleted and
  // cannot be left dangling.
  mpProgressFrame = nullptr;
  mpCurrentWidget = nullptr;
  delete mpWidgetManager;
  mpWidgetManager = nullptr;
  ToastMessage::DestroyInstance();
  delete ui;
  ui = nullptr;
  CleanUp();
  // A submitted record is the SDK controller's to free; deleting it here too would free it twice.
  if (!mbHeldRecordSubmitted) delete mpHeldRecord;
  mpHeldRecord = nullptr;
}

// Finds the attempts line by its text, not by a widget name, so it works for whichever screen is
// hosted. The resource text becomes a pattern with a number in place of %1, and each visible label
// that matches is rewritten with 0.
void AppWidget::ShowAttemptsExhausted() {
  auto* host = qobject_cast<ChlngHandlerFrame*>(mpWidgetManager->getWidget(WidgetManager::CHALLENGE_HOST_FRAME));
  QWidget* screen = host ? host->currentChallengeFrame() : nullptr;
  if (!screen) return;
  // Only a line that counts attempts now (the same line may count the questions to set).
  QStringList parts = zvui::ATTEMPTS_LEFT.text().split(QLatin1String("%1"));
  for (QString& part : parts) part = QRegularExpression::escape(part);
  // With a text of "Left: %1" the pattern accepts "Left: 2" and "Left: -1" but not "Left: 2
  // questions", because both ends are anchored. The fixed parts were escaped above, so punctuation
  // in them is matched literally.
  const QRegularExpression counting(QStringLiteral("^") + parts.join(QLatin1String("-?\\d+")) + QStringLiteral("$"));
  for (QLabel* line : screen->findChildren<QLabel*>()) {
    // Visibility is judged relative to the screen, so a label still counts when the screen itself
    // is hidden.
    if (line->isVisibleTo(screen) && counting.match(line->text()).hasMatch()) {
      line->setText(zvui::ATTEMPTS_LEFT.text().arg(0));
    }
  }
}

void AppWidget::updateAppWidgetIcons() {
  ui->lblAppImage->setStyleSheet(QStringLiteral("image: url(%1);").arg(zvui::APP_IMAGE_WHITE_NEW.text()));
  setIconButton(ui->btnHome, zvui::HOME_NEW_ICON, QStringLiteral("Home"), zvui::TT_HOME);
  setIconButton(ui->btnLogout, zvui::LOG_OFF_NEW_ICON, QString(), zvui::TT_LOG_OUT);
  setIconButton(ui->btnProxySettings, zvui::PROXY_SETTING_NEW_ICON, QStringLiteral("Proxy\nSettings"),
                zvui::TT_PROXY_SETTINGS);
  setIconButton(ui->btnServices, zvui::SERVICES_NEW_ICON, QStringLiteral("Services"), zvui::TT_SERVICES);
  setIconButton(ui->btnConnectionProfileSettings, zvui::CONN_PROFILE_NEW_ICON, QStringLiteral("Connection\nProfile"),
                zvui::TT_CONN_PROFILE);
  setIconButton(ui->btnAboutUs, zvui::ABOUT_US_NEW_ICON, QString(), zvui::TT_ABOUT_US);
  setIconButton(ui->btnTotp, zvui::TOTP_BTN_ICON, QString(), zvui::TT_TOTP);
  ui->btnNotification->setFixedSize(28, 28);
  setIconButton(ui->btnNotification, zvui::NOTIFICATION_BELL, QString(), zvui::TT_NOTIFICATION);
  ui->btnNotification->hide();
  setIconButton(ui->btnSettings, zvui::SETTINGS_NEW_ICON, QStringLiteral("Settings"), zvui::TT_SETTINGS);
  ui->btnSettings->show();
  // This is a copy, so the new colour takes effect only when the palette is set back on the line.
  QPalette palette = ui->lVerticalLine->palette();
  palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(Qt::white, Qt::SolidPattern));
  ui->lVerticalLine->setPalette(palette);
}

// The icon is cleared on entry but the title is not, so a table row without either shows no icon
// and keeps the title of the step before.
void AppWidget::HideShowSubHeader(AppTypes::Challenge kind, QString iconPath, QString title, bool show) {
  ui->lblHeaderIcon->clear();
  if (!show) {
    ui->fraSubHeader->hide();
    return;
  }
  ui->fraSubHeader->show();
  const QSize iconSize = ui->lblHeaderIcon->size();
  auto setIcon = [&](const QString& path) { ui->lblHeaderIcon->setPixmap(QIcon(path).pixmap(iconSize)); };

  // Kind 20 gets the recovery title, the other two the alternate-username title. The caller's icon
  // and title are overwritten, and the common path at the end applies the new ones.
  if (kind == AppTypes::CHLNG_LOGIN_ID || kind == 21 || kind == 20) {
    title = kind == 20 ? QStringLiteral("RECOVER USERNAME") : QStringLiteral("SET ALTERNATE USERNAME");
    iconPath = zvui::LOGIN_HEADER_ICON.text();
  } else {
    for (const SubHeaderRow& row : kSubHeaders) {
      if (row.kind != kind) continue;
      // Device binding and naming are steps of the flow before them: they keep its title and
      // show no icon of their own.
      if (row.title) ui->lblHeaderTitle->setText(QString::fromLatin1(row.title));
      if (row.titleText) ui->lblHeaderTitle->setText(row.titleText->text());
      if (row.icon) setIcon(row.icon->text());
      // A kind found in the table ends here, so the caller's icon and title are ignored for it.
      return;
    }
  }
  iconPath = iconPath.trimmed();
  title = title.trimmed();
  // Both are needed: a title without an icon, or one made only of blanks, hides the sub-header
  // again.
  if (iconPath.isEmpty() || title.isEmpty()) {
    ui->fraSubHeader->hide();
    return;
  }
  ui->lblHeaderTitle->setText(title);
  setIcon(iconPath);
}

// Does nothing without a timer, so it may be called repeatedly. The pointer is reset because
// notificationPollTimer() hands it out.
void AppWidget::StopPoller() {
  if (!mpPollTimer) return;
  disconnect(mpPollTimer, nullptr, nullptr, nullptr);
  mpPollTimer->stop();
  delete mpPollTimer;
  mpPollTimer = nullptr;
}

void AppWidget::CleanUp() {
  if (mpExtAppThread) {
    mpExtAppThread->quit();
    // A QThread must not be deleted while it runs. quit() only asks its event loop to end, so this
    // blocks, without a time limit, until the thread has finished.
    mpExtAppThread->wait();
  }
  if (mpExtAppHandler) {
    mpExtAppHandler->deleteLater();
    mpExtAppHandler = nullptr;
  }
  delete mpExtAppThread;
  mpExtAppThread = nullptr;
}

// ---- busy overlay and content area ----------------------------------------------------------

void AppWidget::ShowProgressFrame() {
  // Set before the overlay is looked up, so the application counts as busy even if there is none
  // to show.
  AppStateMgr::SetAppBusyState(true);
  mpProgressFrame = qobject_cast<ProgressFrame*>(mpWidgetManager->getWidget(WidgetManager::PROGRESS_FRAME));
  if (!mpProgressFrame) return;
  // setParent() hides a widget, which is one reason show() has to follow.
  if (mpProgressFrame->parentWidget() != this) mpProgressFrame->setParent(this);
  mpProgressFrame->resize(size());
  mpProgressFrame->startProgressGif();
  mpProgressFrame->show();
  mpProgressFrame->raise();
}

void AppWidget::HideProgressFrame() {
  AppStateMgr::SetAppBusyState(false);
  if (!mpProgressFrame) return;
  mpProgressFrame->hide();
  mpProgressFrame->stopProgressGif();
  // Only the pointer is dropped; the overlay stays in the frame cache for the next
  // ShowProgressFrame, and busyOverlay() returns null until then.
  mpProgressFrame = nullptr;
}

void AppWidget::RemoveCurrentWidgetFromLayout() {
  if (!mpCurrentWidget) return;
  // removeWidget() only ends the layout's control; the screen remains a child of the content frame
  // and must be hidden separately.
  ui->fraContent->layout()->removeWidget(mpCurrentWidget);
  mpCurrentWidget->hide();
  mpCurrentWidget->setEnabled(false);
  // Cuts all connections from the screen's own signals, so whoever shows it again has to connect
  // them anew.
  disconnect(mpCurrentWidget, nullptr, nullptr, nullptr);
  mpCurrentWidget = nullptr;
}

// Does not take out the previous screen: RemoveCurrentWidgetFromLayout has to run first, or both
// would share the layout and the older one would no longer be tracked.
void AppWidget::AddWidgetToLayout(QWidget* widget) {
  mpCurrentWidget = widget;
  ui->fraContent->layout()->addWidget(widget);
  widget->resize(ui->fraContent->size());
  widget->show();
  // Undoes the disabling done when a cached screen was last taken out.
  widget->setEnabled(true);
  show();
}

void AppWidget::placeHost(QWidget* host) {
  HideProgressFrame();
  AddWidgetToLayout(host);
  // Comes last because a disabled widget does not accept focus, and AddWidgetToLayout has only
  // just enabled the host.
  host->setFocus(Qt::OtherFocusReason);
}
