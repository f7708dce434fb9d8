/*
 * Shows and changes the general settings: automatic initialisation, asking before downloads,
 * logging level and download folder. SetupUiResources fills the widgets from the INI file and
 * AppStateMgr, and the constructor connects them only after that. From then on each change goes
 * two ways, to AppStateMgr for the running program and to the INI file for later starts. A
 * download folder must first pass DownloadOwnership::PrepareFolder, and a refused one changes
 * neither.
 */
#include "ui/management/settings_frame.h"

#include "appcore/app_ini.h"
#include "appcore/download_ownership.h"
#include "appcore/app_state_mgr.h"
#include "appcore/ui_seams.h"
#include "appcore/utils.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "platform/folder_reveal.h"
#include "ui/challenges/custom_line_edit.h"
#include "ui/management/switch_button.h"
#include "ui_settings_frame.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QSettings>
#include <QSignalBlocker>

namespace {

// The INI file and the SDK know this level as REQRESP, the user sees SDKDEBUG. The list does not
// offer it, so it can only come from the INI file.
const QString kReqResp = QStringLiteral("REQRESP");
const QString kReqRespShown = QStringLiteral("SDKDEBUG");
const QString kDefaultLevel = QStringLiteral("NOTIFY");

// What the user is told when a choice of this screen cannot take effect (%1, %2: folders).
const char kFolderNotShown[] = "The folder %1 cannot be shown in the file manager.<br>%2";
const char kDownloadFolderRefused[] =
    "The folder %1 cannot hold downloads: it is not a folder that can be written to.<br>"
    "Downloads still go to %2.";

// A path inside a box's text, which may hold markup: shown as it is.
QString shownPath(const QString& path) {
  return QStringLiteral("<b>%1</b>").arg(path.toHtmlEscaped());
}

// "/data/dl" becomes "/data/dl/"; a path that already ends in a slash is left alone.
QString withTrailingSlash(QString path) {
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  return path;
}

}  // namespace

SettingsFrame::SettingsFrame(QWidget* parent) : QFrame(parent), ui(new Ui::SettingsFrame) {
  ui->setupUi(this);
  // Has to run before the connects below. Filling an empty combo box can select its first entry,
  // and a connected HandleLogLevelChange would then write WARN over the stored level.
  SetupUiResources();
  // The level box is higher than the form's least height for its row: a short window squeezes
  // the row no lower than the box, which would be cut off.
  ui->fraStartup2->setMinimumHeight(
      qMax(ui->fraStartup2->minimumHeight(), ui->cbLoggingLevel->minimumSizeHint().height()));
  connect(ui->tbAutoInit, &SwitchButton::ButtonStateChanged, this, &SettingsFrame::HandleAutoInit,
          Qt::UniqueConnection);
  connect(ui->tbToggleAskBeforeDownloading, &SwitchButton::ButtonStateChanged, this,
          &SettingsFrame::HandleAlwaysAskBeforeDownloading, Qt::UniqueConnection);
  connect(ui->cbLoggingLevel, &QComboBox::currentTextChanged, this, &SettingsFrame::HandleLogLevelChange,
          Qt::UniqueConnection);
  QWidget* popup = ui->cbLoggingLevel->view()->window();
  popup->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
}

SettingsFrame::~SettingsFrame() {
  delete ui;
}

void SettingsFrame::SetupUiResources() {
  auto* edit = new CustomLineEdit(ui->cbLoggingLevel);
  edit->setPlaceHolderMsg(zvui::PH_LOGGING_LEVEL.text());
  // The combo box takes ownership of the edit, so it is not deleted here.
  ui->cbLoggingLevel->setLineEdit(edit);

  QString autoInit;
  QString error;
  utils::getIniConfigStr(AppIni::GRP_GENERALSETTINGS, AppIni::AUTOINIT, QStringLiteral("true"), autoInit, error);
  // Only "false", in any case, switches this off. A missing entry gives "true", and other text
  // such as "0" also counts as on.
  ui->tbAutoInit->setValue(autoInit.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) != 0);
  ui->tbToggleAskBeforeDownloading->setValue(AppStateMgr::AskBeforeDownload());

  mlstLogLevels = QStringList{QStringLiteral("WARN"), kDefaultLevel, QStringLiteral("NETWORK"), QStringLiteral("DEBUG"),
                              QStringLiteral("VERBOSE")};
  for (const QString& level : mlstLogLevels) {
    ui->cbLoggingLevel->addItem(level);
    const int index = ui->cbLoggingLevel->count() - 1;
    ui->cbLoggingLevel->setItemData(index, level, Qt::ToolTipRole);
    ui->cbLoggingLevel->setItemData(index, int(Qt::AlignLeft | Qt::AlignVCenter), Qt::TextAlignmentRole);
  }
  // The level reaches the SDK only at its initialisation, so it is fixed once that happened.
  if (AppStateMgr::IsSdkInitialized()) {
    ui->cbLoggingLevel->setEnabled(false);
    ui->cbLoggingLevel->setStyleSheet(QStringLiteral("QComboBox::drop-down:disabled{\nborder:  0;\n}"));
  } else {
    ui->cbLoggingLevel->setEnabled(true);
    ui->cbLoggingLevel->setStyleSheet(QStringLiteral("QComboBox::down-arrow{\nimage: url(%1);\nborder-width: 0px;\n}")
                                          .arg(zvui::DROP_DOWN_ARROW_BLUE.text()));
  }
  // Makes the list the only way to choose a level; free text cannot be typed.
  edit->setReadOnly(true);
  edit->setAlignment(Qt::AlignCenter);
  // An empty level means the stored one: this call reads it from the INI file, shows it and passes
  // it to AppStateMgr.
  HandleLogLevelChange(QString());

  const QString appDir = AppStateMgr::GetAppDirPath();
  ui->lblPath->setText(appDir);
  ui->lblPath->setToolTip(appDir);
  ui->lblPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
  const QString downloads = AppStateMgr::GetDownloadLocation();
  ui->lblSettingsDownloadLocationValue->setText(downloads);
  ui->lblSettingsDownloadLocationValue->setToolTip(downloads);
  ui->lblSettingsDownloadLocationValue->setTextInteractionFlags(Qt::TextSelectableByMouse);
  ui->btnLogCopy->setIcon(QIcon(zvui::OPEN_FOLDER_ICON.text()));
  ui->btnLogCopy->setToolTip(QStringLiteral("Open Directory Location"));
}

// Takes a level from the list, or the stored one when the argument is empty, then saves, shows and
// applies it. A stored "REQRESP" is kept as it is but shown as "SDKDEBUG". An unknown "FOO" is
// logged and replaced by NOTIFY, in the INI file too, so the warning does not return at the next
// start.
void SettingsFrame::HandleLogLevelChange(QString qszLogLeveL) {
  QString level = qszLogLeveL.trimmed();
  QSettings settings(AppStateMgr::GetIniFile(), QSettings::IniFormat);
  settings.beginGroup(AppIni::GRP_LOGGING);
  if (level.isEmpty()) level = settings.value(AppIni::LOGGING_LEVEL, kDefaultLevel).toString().trimmed();
  const bool reqResp = level.compare(kReqResp, Qt::CaseInsensitive) == 0;
  QString shown = reqResp ? kReqRespShown : level;
  // REQRESP is left out of this test because it is valid without being in mlstLogLevels.
  if (!reqResp && !mlstLogLevels.contains(level, Qt::CaseInsensitive)) {
    TSLOG_WARN("Invalid Logging Level specified");
    level = kDefaultLevel;
    shown = kDefaultLevel;
  }
  settings.setValue(AppIni::LOGGING_LEVEL, level);
  QLineEdit* edit = ui->cbLoggingLevel->lineEdit();
  if (edit) {
    // The box would hand the shown name ("SDKDEBUG") back to this slot as a new choice.
    const QSignalBlocker quiet(ui->cbLoggingLevel);
    edit->setText(shown);
    edit->setToolTip(shown);
  }
  // The stored name is converted, not the shown one, which differs for REQRESP.
  AppStateMgr::SetLoggingLevel(utils::GetQoraLoggingLevelFromString(level));
  settings.endGroup();
  settings.sync();
}

void SettingsFrame::storeGeneralSetting(const QString& key, bool value) {
  QSettings settings(AppStateMgr::GetIniFile(), QSettings::IniFormat);
  // Picks up what others have written to the file before this value is added; the sync at the end
  // writes it out at once instead of at some later time.
  settings.sync();
  settings.beginGroup(AppIni::GRP_GENERALSETTINGS);
  settings.setValue(key, value);
  settings.endGroup();
  settings.sync();
}

// The value is written as true or false, which fits the comparison with "FALSE" in
// SetupUiResources.
void SettingsFrame::HandleAutoInit(bool bState) {
  AppStateMgr::SetAutoInit(bState);
  ui->tbAutoInit->setValue(bState);
  storeGeneralSetting(AppIni::AUTOINIT, bState);
}

void SettingsFrame::HandleAlwaysAskBeforeDownloading(bool bState) {
  AppStateMgr::SetAskBeforeDownload(bState);
  ui->tbToggleAskBeforeDownloading->setValue(bState);
  storeGeneralSetting(AppIni::ASK_BEFORE_DOWNLOAD, bState);
}

// The desktop's file manager is asked without waiting; the path travels as data only.
void SettingsFrame::on_btnLogCopy_clicked() {
  // The folder is taken from the label, which SetupUiResources filled with the application
  // directory.
  const QString folder = QDir::toNativeSeparators(withTrailingSlash(ui->lblPath->text()));
  const StartResult result = platform_folder_revealer().reveal(folder.toStdString());
  if (result.started) return;
  TSLOG_WARN("Unable to reveal %s: %s", qUtf8Printable(folder), result.error.c_str());
  // The box text is markup, so the path and the error are both escaped. They go in through one
  // two-argument arg call; with chained calls, a "%2" inside the folder name would be replaced by
  // the error text.
  uiseam::ShowMessage(AppTypes::MBICON_ERROR,
                      QString::fromLatin1(kFolderNotShown)
                          .arg(shownPath(folder), QString::fromStdString(result.error).toHtmlEscaped()),
                      0);
}

QString SettingsFrame::askForDownloadFolder(const QString& startFolder) {
  // The dialog runs as the desktop user (the program may run as root).
  return uiseam::GetExistingDirectory(this, tr("Open Directory"), startFolder);
}

// Asks for a new download folder, starting in the current one. A cancelled dialog changes nothing.
void SettingsFrame::on_btnChange_clicked() {
  const QString previous = ui->lblSettingsDownloadLocationValue->text();
  const QString chosen = askForDownloadFolder(previous).trimmed();
  if (chosen.isEmpty()) return;
  // Made and checked with the desktop user's rights: the downloads land there as that user.
  QString error;
  const bool usable = DownloadOwnership::PrepareFolder(chosen, &error);
  if (!usable) TSLOG_ERROR("Unable to create download directory - %s (%s)", qUtf8Printable(chosen), qUtf8Printable(error));
  const QFileInfo info(chosen);
  // Returns before the label, AppStateMgr or the INI file is touched, so downloads go on using the
  // previous folder.
  if (!usable) {
    TSLOG_WARN("Download directory (%s) is either not a valid directory or not writable, falling back to previous set "
               "directory (%s)",
               qUtf8Printable(chosen), qUtf8Printable(previous));
    uiseam::ShowMessage(AppTypes::MBICON_ERROR,
                        QString::fromLatin1(kDownloadFolderRefused).arg(shownPath(chosen), shownPath(previous)), 0);
    return;
  }
  // Stored as an absolute path with a trailing slash, so it does not depend on the working
  // directory of a later start.
  const QString folder = withTrailingSlash(info.absoluteFilePath());
  ui->lblSettingsDownloadLocationValue->setText(folder);
  ui->lblSettingsDownloadLocationValue->setToolTip(folder);
  // The running program uses the new folder from here on; the INI entry below keeps it for the
  // next start.
  AppStateMgr::SetDownloadLocation(folder);
  QSettings settings(AppStateMgr::GetIniFile(), QSettings::IniFormat);
  settings.sync();
  settings.beginGroup(AppIni::GRP_GENERALSETTINGS);
  settings.setValue(AppIni::DOWNLOAD_DIR, folder);
  settings.endGroup();
  settings.sync();
}

// Return and Enter press whichever of the two folder buttons has the focus. Other keys are
// accepted without effect, so they do not reach the parent widget.
void SettingsFrame::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    if (ui->btnLogCopy->hasFocus()) {
      on_btnLogCopy_clicked();
    } else if (ui->btnChange->hasFocus()) {
      on_btnChange_clicked();
    }
  }
  event->accept();
}
