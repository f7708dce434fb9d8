#include "ui/challenges/about_box.h"

#include "appcore/app_state_mgr.h"
#include "appcore/qora_controller.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "platform/user_launcher.h"
#include "ui_about_box.h"

#include <QUrl>

AboutUs::AboutUs(QWidget* parent) : QDialog(parent, Qt::Dialog), ui(new Ui::AboutUs) {
  ui->setupUi(this);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  setWindowTitle(QStringLiteral("About ") + AppStateMgr::GetAppName());
  ui->tbAboutusData->setText(
      zvui::ABOUT_US.text().arg(AppStateMgr::GetAppVersion(), QoraController::QoraGetSdkVersion()));
  // The text browser would open an external link itself, as this (privileged) process; the
  // link goes to the desktop user's opener instead. The text has no pages of its own to follow.
  ui->tbAboutusData->setOpenExternalLinks(false);
  ui->tbAboutusData->setOpenLinks(false);
  connect(ui->tbAboutusData, &QTextBrowser::anchorClicked, this, &AboutUs::openLink);
  // A way out of the box on a desktop whose window manager draws no title bar, and the
  // application's picture beside the details.
  connect(ui->btnClose, &QPushButton::clicked, this, &QDialog::accept);
  ui->btnClose->setDefault(true);
  ui->lblAboutImage->setStyleSheet(QStringLiteral("image: url(%1);").arg(zvui::APP_IMAGE_SMALL.text()));
}

AboutUs::~AboutUs() { delete ui; }

void AboutUs::openLink(const QUrl& link) {
  if (link.isRelative()) return;
  const StartResult result = platform_open_with_desktop(link.toString(QUrl::FullyEncoded).toStdString());
  if (!result.started) TSLOG_WARN("Could not open the link: %s", result.error.c_str());
}
