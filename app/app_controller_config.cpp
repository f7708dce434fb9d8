// The gateway's configuration list (the kind of dashboard and where updates are announced), the
// update check it leads to, and the controller's small settings routines: whether updates are
// on, where downloads go and whether time-based codes are offered online.
#include "app/app_controller.h"

#include "appcore/app_ini.h"
#include "appcore/app_literals.h"
#include "appcore/app_state_mgr.h"
#include "appcore/qora_controller.h"
#include "appcore/utils.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "appcore/download_ownership.h"
#include "services/updater.h"
#include "ui/challenges/app_widget.h"
#include "ui/challenges/mbox.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkInterface>
#include <QThread>

#include <algorithm>

namespace {

bool isKey(const QString& key, const QString& name) { return key.compare(name, Qt::CaseInsensitive) == 0; }

// The computer's address for the updater: the first IPv4 address of the last running interface
// that is not a loopback; empty without one.
QString computerAddress() {
  QString address;
  for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
    const auto flags = nic.flags();
    if (!(flags & QNetworkInterface::IsRunning) || (flags & QNetworkInterface::IsLoopBack)) continue;
    for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
      if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
        address = entry.ip().toString();
        break;
      }
    }
  }
  return address;
}


}  // namespace

// ---- the configuration list ------------------------------------------------------------------------

void AppController::ParseConfigData(QString config) {
  AppStateMgr::SetControlPanelInfo(AppTypes::CP_MODE_NONE, QString());
  const QString text = config.trimmed();
  if (text.isEmpty()) {
    TSLOG_NOTIFY("Cannot parse : empty config data");
    return;
  }
  TSLOG_NOTIFY("%s", text.toUtf8().constData());
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) {
    TSLOG_ERROR("Unable to parse config, error - %s", error.errorString().toUtf8().constData());
    return;
  }
  const QJsonValue entries = document.object().value(AppLiterals::J_CONN_CONFIG_ARR);
  if (!entries.isArray()) return;

  for (const QJsonValue& element : entries.toArray()) {
    const QJsonObject entry = element.toObject();
    const QString key = entry.value(AppLiterals::J_CONN_CONFIG_OBJ_KEY).toString().trimmed();
    const QJsonValue value = entry.value(AppLiterals::J_CONN_CONFIG_OBJ_VALUE);
    if (isKey(key, AppLiterals::J_CONN_CONFIG_CONTROL_PANEL_URL)) {
      // A web page wins over a button panel, whichever comes first.
      const QString url = value.toString().trimmed();
      if (!url.isEmpty()) AppStateMgr::SetControlPanelInfo(AppTypes::CP_MODE_URL, url);
    } else if (isKey(key, AppLiterals::J_CONN_CONFIG_CONTROL_PANEL)) {
      const QJsonObject panel = value.toObject();
      const QString mode = panel.value(AppLiterals::J_CONN_CONFIG_CP_MODE).toString().trimmed();
      if (!isKey(mode, AppLiterals::J_CONN_CONFIG_CP_MODE_BUTTON_PANEL) ||
          AppStateMgr::GetControlPanelMode() != AppTypes::CP_MODE_NONE) {
        continue;
      }
      const QString data = QString::fromUtf8(
          QJsonDocument(panel.value(AppLiterals::J_CONN_CONFIG_CP_DATA).toArray()).toJson(QJsonDocument::Compact));
      if (!data.isEmpty()) AppStateMgr::SetControlPanelInfo(AppTypes::CP_MODE_BUTTON_PANEL, data);
    } else if (isKey(key, AppLiterals::J_CONN_CONFIG_UPDATE_URL)) {
      const QString url = value.toString().trimmed();
      if (!url.isEmpty()) ConfigureUpdater(url);
    }
  }
}

void AppController::ConfigureUpdater(const QString& url) {
  AppStateMgr::SetUpdateUrl(url);
  if (!updater) return;
  // Update traffic goes through the local proxy, and so through the gateway; without a usable
  // local proxy the updater is told to use none rather than a port that is not there.
  const int port = AppStateMgr::GetVuntDetails().localProxyPort;
  const bool viaLocalProxy = port >= 1 && port <= 65535;
  const QString proxyHost = viaLocalProxy ? QStringLiteral("127.0.0.1") : QString();
  const int proxyPort = viaLocalProxy ? port : 0;
  const QString platform =
      qoraController ? QString::fromStdString(qoraController->getApplicationSpecificValues(QORA_APP_PLATFORM))
                     : QString();
  const QString address = computerAddress();
  const QString appName = AppStateMgr::GetAppName();
  const QString appVersion = AppStateMgr::GetAppVersion();
  const QString appDir = AppStateMgr::GetAppDirPath();
  const QString user = AppStateMgr::GetSessionUsername();
  const QString primaryGroup = AppStateMgr::GetPrimaryGroupName();
  const QStringList secondaryGroups = AppStateMgr::GetSecondaryGroupNames();
  const QString toolPrefix = zvui::MAINTENANCE_TOOL_NAME_PREFIX.text();
  // The updater may be busy on its own thread with an earlier check: its settings change there,
  // in order, never under its feet.
  Updater* target = updater;
  QMetaObject::invokeMethod(
      target,
      [=] {
        target->SetUpgradeCheckUrl(url);
        target->SetProxySettings(proxyHost, proxyPort);
        target->SetAppDetails(appName, appVersion, appDir, platform, address, user, primaryGroup, secondaryGroups,
                              toolPrefix);
      },
      Qt::QueuedConnection);
}

void AppController::OnConfigReceived(QoraStatus* status) {
  AppStateMgr::SetControlPanelInfo(AppTypes::CP_MODE_NONE, QString());
  AppStateMgr::SetUpdateUrl(QString());

  QString message;
  int code = 0;
  const bool failed = !status || status->errorCode != 0;
  if (status && status->errorCode != 0) {
    code = status->errorCode;
    message = QoraController::GetErrorString(QoraController::GetErrorInfo(status->errorCode));
  } else if (status) {
    const QString config = status->configText ? QString::fromStdString(*status->configText).trimmed() : QString();
    if (!config.isEmpty()) {
      ParseConfigData(config);
    } else {
      TSLOG_NOTIFY("Empty config received");
    }
  }
  ReleaseCallBackStatus(status);
  if (failed && message.trimmed().isEmpty()) message = QStringLiteral("Error while fetching application configuration.");

  if (!message.isEmpty()) {
    // Without its configuration the dashboard cannot be built: the user is logged off.
    if (mainWidget) mainWidget->HideProgressFrame();
    MBox::ShowMessage(AppTypes::MBICON_ERROR, message, code);
    if (mainWidget) mainWidget->ShowProgressFrame();
    emit QoraLogOff();
    return;
  }
  EnterDashboard();
}

// ---- updates -------------------------------------------------------------------------------------------

bool AppController::IsUpgradeEnabled() {
  return AppIni::ReadUpgradeEnabled(AppStateMgr::GetIniFile());
}

void AppController::StartUpdateCheck() {
  if (!updater || !updaterThread) return;
  updaterThread->start(QThread::InheritPriority);  // a running thread stays as it is
  if (updater->thread() != updaterThread) updater->moveToThread(updaterThread);
  TSLOG_NOTIFY("Checking for updates");
  if (mainWidget) mainWidget->ShowProgressFrame();
  // The updater's network objects live on its thread: the check runs there, and the busy
  // overlay stays until the updater reports (UpdateProcessed).
  QMetaObject::invokeMethod(updater, "CheckForUpdates", Qt::QueuedConnection);
}

// ---- the download folder ----------------------------------------------------------------------------

void AppController::SetDownloadLocationFromIni() {
  const QString fallback = AppStateMgr::GetAppDirPath() + QStringLiteral("/AppDownloads/");
  QString path;
  QString error;
  utils::getIniConfigStr(AppIni::GRP_GENERALSETTINGS, AppIni::DOWNLOAD_DIR, fallback, path, error);
  path = path.trimmed();

  // The folder is made and checked with the desktop user's rights: the user must be able to
  // write there, whatever root could. The default one is made for the user at start-up.
  error.clear();
  const bool isDefault = path.isEmpty() || QDir::cleanPath(path) == QDir::cleanPath(fallback);
  const bool existed = QFileInfo::exists(path);
  const bool usable = !isDefault && DownloadOwnership::PrepareFolder(path, &error);
  if (!isDefault && !usable && !existed) {
    TSLOG_ERROR("Unable to create download directory - %s (%s)", path.toUtf8().constData(), error.toUtf8().constData());
  }
  QString folder = fallback;
  if (usable) {
    folder = QFileInfo(path).absoluteFilePath();
  } else if (!isDefault) {
    TSLOG_WARN("Download directory (%s) is either not a valid directory or not writable, falling back to default "
               "directory (%s)",
               path.toUtf8().constData(), fallback.toUtf8().constData());
  }
  if (folder == fallback && !DownloadOwnership::PrepareFolder(fallback, &error)) {
    TSLOG_ERROR("The default download folder cannot be used: %s", error.toUtf8().constData());
  }
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  AppStateMgr::SetDownloadLocation(folder);
}

// ---- time-based codes online ----------------------------------------------------------------------

void AppController::HandleOnlineTotpMode() {
  const std::vector<std::string> registered = AppStateMgr::GetTotpUsernames();
  if (registered.empty()) return;
  QStringList names = AppStateMgr::GetLoginIds();
  if (names.isEmpty()) names << AppStateMgr::GetSessionUsername();
  for (const QString& name : names) {
    if (std::find(registered.begin(), registered.end(), name.toStdString()) != registered.end()) {
      AppStateMgr::SetTotpMode(TOTP_MODE_ONLINE);
    }
  }
}
