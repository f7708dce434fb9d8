#include "app/app_controller.h"

#include "appcore/app_directory.h"
#include "appcore/app_ini.h"
#include "appcore/app_literals.h"
#include "appcore/app_state_mgr.h"
#include "appcore/qora_controller.h"
#include "appcore/qora_sdk.h"
#include "appcore/launch_options.h"
#include "appcore/resource.h"
#include "appcore/resource_string.h"
#include "appcore/ui_seams.h"
#include "appcore/utils.h"
#include "appcore/zv_logging.h"
#include "appcore/zvui_strings.h"
#include "app/gpu_probe.h"
#include "app/shared_gl_context.h"
#include "app/mac_message_box.h"
#include "app/single_instance_guard.h"
#include "platform/private_dir.h"
#include "browser/browser_engine.h"
#include "browser/virtual_keyboard.h"
#include "services/proxy_mgr.h"
#include "services/session_backends.h"
#include "services/updater.h"
#include "ui/challenges/app_widget.h"
#include "ui/challenges/challenge_dialogs.h"
#include "ui/challenges/mbox.h"
#include "ui/management/profiles/connection_profile_mgr.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QSettings>
#include <QStyleFactory>
#include <QTextCodec>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

bool AppController::mExitApplication = false;

namespace {

// The framework's application name before Initialize replaces it: the executable's name, after
// which the INI file and the log are named.
QString g_defaultAppName;

// The folder and the reason go to the user: reinstalling helps with neither.
const char* const kUnusableFolderText = "The application folder %1 cannot be used: %2.";

// Cuts an owned object's connections, deletes it and forgets it.
template <typename T>
void release(T*& object) {
  if (!object) return;
  object->disconnect();
  delete object;
  object = nullptr;
}

void stopThread(QThread* thread) {
  if (!thread) return;
  thread->quit();
  thread->wait();
}

}  // namespace

AppController::AppController(int& argc, char** argv) : QApplication(argc, argv) {
  if (g_defaultAppName.isEmpty()) g_defaultAppName = QCoreApplication::applicationName();
}

AppController::~AppController() {
  CleanUp();
  delete sdkThread;
  sdkThread = nullptr;
  delete updaterThread;
  updaterThread = nullptr;
}

int AppController::InitiateApplication(int& argc, char** argv) {
  auto* controller = new AppController(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  {
    // The start message goes before the controller: a widget must not outlive the application
    // object.
    MacMessageBox startMessage(nullptr);
    startMessage.setText(QStringLiteral("Initializing Application..."));
    startMessage.setStandardButtons(QMessageBox::Ok);
    startMessage.mnTimeout = 2;
    startMessage.mbAutoClose = true;
    startMessage.exec();
  }
  // The web engine's shared context and the probe's own load the OpenGL driver, which takes a
  // while with a software one: they are made after the start message, not before it. The web
  // engine reads its flags when the first page is made, later still.
  SharedGlContext::Create();
  if (!isGPUAvailable()) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
  // A relaunched process runs as root with real and effective user alike. A failure leaves the
  // ids as they were, which is what the process started with: ignored.
  const bool groupSet = setgid(getgid()) == 0;
  const bool userSet = setuid(geteuid()) == 0;
  Q_UNUSED(groupSet);
  Q_UNUSED(userSet);
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
  int status = 0;
  if (controller->GetInstanceChecker()->CheckAndCreateSingleInstance()) {
    if (controller->Initialize()) {
      controller->mainWidget->respectAppState();
      QGuiApplication::setQuitOnLastWindowClosed(true);
      QApplication::exec();
    } else {
      status = 1;
    }
  }
  delete controller;
  return status;
}

bool AppController::isGPUAvailable() {
  return GpuProbe::ProbeCurrentRenderer();
}

AppDirectory::Result AppController::AppAccessibleDir() {
  const QString iniName = g_defaultAppName + AppLiterals::INI_EXTENSION;
  return AppDirectory::Resolve(LaunchOptions::Parse(QCoreApplication::arguments()).appDir,
                               qEnvironmentVariable(AppDirectory::kAppDirEnv), QCoreApplication::applicationDirPath(),
                               iniName);
}

void AppController::loadStyleSheet(QString path) {
  const QString sheet = utils::ReadDataFromFile(path).trimmed();
  if (sheet.isEmpty()) {
    TSLOG_WARN("Failed to set stylesheet : Empty data");
    return;
  }
  qApp->setStyleSheet(sheet);
}

SingleInstanceGuard* AppController::GetInstanceChecker() {
  if (!instanceChecker) instanceChecker = new SingleInstanceGuard(QString() + Resource::mqszBuildClient);
  return instanceChecker;
}

bool AppController::Initialize() {
  // The widget dialogs, unless a test put its own presenters in place first.
  if (!uiseam::GetMessageBox()) ChallengeDialogs::Install();

  // The resource-string file lives in the application directory with the program's other
  // files; it is read first because it may replace the style sheet's path.
  const AppDirectory::Result directory = AppAccessibleDir();
  const QString appDir = directory.error.isEmpty() ? directory.folder : QString();
  if (!appDir.isEmpty()) ZvResStr::loadResourceStringsFromFile(AppDirectory::Descriptor(), AppLiterals::RESOURCE_FILE);
  Resource::GetInstance()->InitResources();
  const QString defaultAppName = g_defaultAppName;
  QCoreApplication::setOrganizationName(AppLiterals::ORGANIZATION_NAME);
  QCoreApplication::setApplicationName(zvui::APPLICATION_NAME.text());
  QCoreApplication::setApplicationVersion(Resource::mqszBuildVersion);
  AppStateMgr::SetAppName(QCoreApplication::applicationName());
  AppStateMgr::SetAppVersion(QCoreApplication::applicationVersion());
  loadStyleSheet(zvui::STYLESHEET_FILE.text());

  if (appDir.isEmpty()) {
    const QString text = QString::fromLatin1(kUnusableFolderText).arg(directory.folder, directory.error);
    std::fprintf(stderr, "qora-client: %s\n", text.toLocal8Bit().constData());
    QString shown = utils::PlainTextToRichText(text);
    MBox::ShowMessage(AppTypes::MBICON_ERROR, shown, 0);
    return false;
  }
  // The updater's download folder, and what the browser left waiting for the desktop user.
  for (const QString& leftOver : {QStringLiteral("Downloads"), QString::fromLatin1(AppDirectory::kStagingFolder)}) {
    QString error;
    if (!AppDirectory::RemoveEntry(leftOver, &error)) qWarning("Cannot remove %s: %s", qPrintable(leftOver), qPrintable(error));
  }
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, appDir);
  AppStateMgr::SetAppDirPath(appDir);
  AppStateMgr::SetIniFile(appDir + QLatin1Char('/') + defaultAppName + AppLiterals::INI_EXTENSION);
  // The INI file marks the folder as the client's own, so a later start accepts it again even
  // when nothing has been saved yet.
  {
    std::string error;
    const int ini = platform_open_private_file(AppDirectory::Descriptor(),
                                               QFile::encodeName(defaultAppName + AppLiterals::INI_EXTENSION).toStdString(),
                                               O_RDWR | O_CREAT, &error);
    if (ini < 0) TSLOG_WARN("Cannot create the INI file: %s", error.c_str());
    if (ini >= 0) ::close(ini);
  }
  AppStateMgr::SetControlPanelInfo(AppTypes::CP_MODE_NONE, QString());
  QApplication::setWindowIcon(QIcon(zvui::APP_IMAGE_SMALL.text()));

  mainWidget = new AppWidget(nullptr);
  AppStateMgr::SetAppWidget(mainWidget);
  MBox::SetParentWidget(mainWidget);
  mainWidget->setWindowTitle(QCoreApplication::applicationName());

  SetupConnections();
  SetupLoggingFramework(defaultAppName);
  ReadLoggingLevel();
  connect(GetInstanceChecker(), &SingleInstanceGuard::DuplicateInstanceDetected, this,
          &AppController::HandleDuplicateInstance, Qt::UniqueConnection);

  sdkThread = new QThread(this);
  updaterThread = new QThread(this);
  updater = new Updater();
  SetupUpdaterConnections();
  registerQoraDataTypes();
  instantiateQoraController();
  // The registration page finds its object only when it exists before the page loads.
  instantiateUserRegJsBridge();

  TSLOG_NOTIFY("--------------------------Start of Session V:%s-%s--------------------------",
               AppStateMgr::GetAppVersion().toLocal8Bit().constData(),
               AppStateMgr::GetSdkVersion().toLocal8Bit().constData());
  if (qgetenv("QTWEBENGINE_DISABLE_SANDBOX") == "1") {
    TSLOG_NOTIFY("The web engine's sandbox is turned off%s",
                 geteuid() == 0 ? " (the client runs as root, where the sandbox cannot start)" : "");
  }

  // The protected store and the desktop's proxy setting, before the profiles and the proxy
  // settings need them.
  SessionBackends::Install(AppStateMgr::GetAppDirPath());
  ConnectionProfileMgr::GetInstance();

  ProxyMgr proxyMgr;
  proxyMgr.GetRegistryKey();
  proxyMgr.CheckAndRevertSystemProxy(false);
  AppProxy_s proxy;
  if (proxyMgr.LoadProxySettingFromDatabase(&proxy)) {
    const QString host = proxy.host.trimmed();
    if (!host.isEmpty() && proxy.port >= 1 && proxy.port <= 65535) proxyMgr.SetApplicationProxy(host, proxy.port, false);
  }

  if (!trayIcon) {
    trayIcon = new QSystemTrayIcon(QIcon(zvui::APP_IMAGE_SMALL.text()), mainWidget);
    connect(this, &AppController::ShowBalloonMessage, trayIcon,
            qOverload<const QString&, const QString&, const QIcon&, int>(&QSystemTrayIcon::showMessage),
            Qt::UniqueConnection);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &AppController::OnSystemTrayIconActivated,
            Qt::UniqueConnection);
    connect(trayIcon, &QSystemTrayIcon::messageClicked, this, &AppController::OnSystemTrayMessageClicked,
            Qt::UniqueConnection);
    trayIcon->setVisible(true);
  }

  ReadStartupSettings();
  SetDownloadLocationFromIni();
  return true;
}

void AppController::ReadStartupSettings() {
  QSettings ini(AppStateMgr::GetIniFile(), QSettings::IniFormat);
  ini.sync();
  ini.beginGroup(QStringLiteral("CACHE"));
  ini.remove(QStringLiteral("DEFAULTGRP"));
  ini.endGroup();
  ini.sync();

  ini.beginGroup(QStringLiteral("GENERALSETTINGS"));
  AppStateMgr::SetAutoInit(true);
  const QString autoInit = ini.value(QStringLiteral("AUTOINIT"), true).toString();
  if (autoInit.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0) AppStateMgr::SetAutoInit(false);
  const QString ask = ini.value(QStringLiteral("AskBeforeDownload"), false).toString();
  AppStateMgr::SetAskBeforeDownload(ask.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) != 0);
  ini.endGroup();
  ini.sync();
}

void AppController::SetupLoggingFramework(QString defaultAppName) {
  if (AppDirectory::Descriptor() >= 0) {
    ZvLogging::openLogFilesAt(AppDirectory::Descriptor(), defaultAppName);
  } else {
    ZvLogging::openLogFiles(AppStateMgr::GetAppDirPath(), defaultAppName);
  }
}

void AppController::ReadLoggingLevel() {
  QORALoggingLevel level = AppStateMgr::GetLoggingLevel();
  if (AppIni::ReadSdkLoggingLevel(AppStateMgr::GetIniFile(), level)) AppStateMgr::SetLoggingLevel(level);
}

void AppController::WriteLogsToFile(QORALoggingLevel /*level*/, QString line) {
  ZvLogging::writeSdkLine(line.trimmed());
}

// ---- exit ---------------------------------------------------------------------------------------

void AppController::MainWidgetCloseRequested() {
  if (AppStateMgr::IsSdkInitialized()) {
    if (mainWidget) mainWidget->ShowProgressFrame();
    InitiateExitSequence();
    return;
  }
  LeaveAtOnce();
}

void AppController::InitiateExitSequence() {
  mExitApplication = true;
  if (!AppStateMgr::IsSdkInitialized()) {
    LeaveAtOnce();
    return;
  }
  AppStateMgr::ResetAppState();
  DestroyWebSingletons();
  StopMonitoringClipBoard();
  // The SDK controller restores the system proxy and terminates the SDK; the termination
  // handler then leaves the event loop.
  emit QoraTerminate();
}

void AppController::LeaveAtOnce() {
  VirtualKeyboard::destroyInstance();
  if (mainWidget) mainWidget->hide();
  if (AppStateMgr::GetUpgradeStatus() == UPGRADE_DOWNLOADED) emit InstallUpdates();
  QCoreApplication::exit(0);
}

void AppController::DestroyWebSingletons() {
  VirtualKeyboard::destroyInstance();
  BrowserEngine::CloseWindows();
}

void AppController::HandleChallengeCancelRequest() {
  AppStateMgr::SetAppState(APP_STATE_CHALLENGE_CANCELLED);
  if (mainWidget) mainWidget->respectAppState();
  AppStateMgr::ResetAppState();
  if (mainWidget) mainWidget->ShowProgressFrame();
  DestroyWebSingletons();
  StopMonitoringClipBoard();
  emit QoraTerminate();
}

void AppController::HandleSwitchUser() {
  AppStateMgr::ClearAppStateOnSwitchUser();
  emit ResetSDKAuthState();
}

void AppController::ResetCoreState() {
  emit ResetSDKAuthState();
}

void AppController::CleanUp() {
  pendingNotificationIds.clear();
  release(instanceChecker);
  if (trayIcon) trayIcon->hide();
  release(trayIcon);
  if (mainWidget) AppStateMgr::SetAppWidget(nullptr);
  release(mainWidget);
  ChallengeDialogs::Uninstall();
  // Both workers are deleted here, once their threads have ended: a deferred deletion posted
  // to a thread that no longer runs would never happen.
  stopThread(sdkThread);
  release(qoraController);
  QoraSdk::AwaitEndingThreads();
  stopThread(updaterThread);
  release(updater);
}

// ---- single instance, tray and clipboard ---------------------------------------------------------

void AppController::HandleDuplicateInstance() {
  if (!mainWidget) return;
  QApplication::alert(mainWidget, 3000);
  mainWidget->activateWindow();
  mainWidget->showNormal();
}

void AppController::OnSystemTrayIconActivated(QSystemTrayIcon::ActivationReason reason) {
  if (reason != QSystemTrayIcon::DoubleClick && reason != QSystemTrayIcon::Trigger &&
      reason != QSystemTrayIcon::MiddleClick) {
    return;
  }
  OnSystemTrayMessageClicked();
}

void AppController::OnSystemTrayMessageClicked() {
  if (!mainWidget) return;
  mainWidget->showNormal();
  mainWidget->BringToTop();
}

void AppController::StartMonitoringClipBoard() {
  clipboard = QGuiApplication::clipboard();
  // Only this controller's own connections: other parts of the toolkit follow the clipboard too.
  disconnect(clipboard, nullptr, this, nullptr);
  clipboard->clear(QClipboard::Clipboard);
  connect(clipboard, &QClipboard::changed, this, &AppController::ClipBoardChanged, Qt::UniqueConnection);
}

void AppController::StopMonitoringClipBoard() {
  if (clipboard) disconnect(clipboard, nullptr, this, nullptr);
}

void AppController::ClipBoardChanged(QClipboard::Mode /*mode*/) {
  ClipBoardDataChanged();
}

void AppController::ClipBoardDataChanged() {
  QClipboard* board = QGuiApplication::clipboard();
  // The contents are looked up afresh for each rule: clearing deletes what the first held.
  const QMimeData* data = board->mimeData(QClipboard::Clipboard);
  if (AppStateMgr::IsCopyPasteBlocked() && data && data->hasText() && !data->hasImage()) {
    board->clear(QClipboard::Clipboard);
    TSLOG_NOTIFY("ClipBoard Text Copy Detected");
  }
  data = board->mimeData(QClipboard::Clipboard);
  if (AppStateMgr::IsPrintScreenBlocked() && data && data->hasImage() && !data->hasText()) {
    board->clear(QClipboard::Clipboard);
    TSLOG_NOTIFY("ClipBoard Image Copy Detected");
  }
}
