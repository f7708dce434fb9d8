#include "ui/challenges/widget_manager.h"

#include "appcore/app_state_mgr.h"
#include "ui/challenges/access_code_frame.h"
#include "ui/challenges/act_code_frame.h"
#include "ui/challenges/biometric_frame.h"
#include "ui/challenges/check_user_frame.h"
#include "ui/challenges/chlng_handler_frame.h"
#include "ui/challenges/device_alias_frame.h"
#include "ui/challenges/device_binding_frame.h"
#include "ui/challenges/login_id_frame.h"
#include "ui/challenges/national_id.h"
#include "ui/challenges/sec_qna_frame.h"
#include "ui/challenges/verify_auth_frame.h"
#include "ui/challenges/login_frame.h"
#include "ui/challenges/password_frame.h"
#include "ui/challenges/progress_frame.h"
#include "browser/in_app_web_view.h"
#include "ui/management/control_panel_frame.h"
#include "ui/management/notifications/live_notification_list_frame.h"
#include "ui/management/notifications/notification_hist_list_frame.h"
#include "ui/management/profiles/connection_profiles_frame.h"
#include "ui/management/proxy_settings_frame.h"
#include "ui/management/services_frame.h"
#include "ui/management/settings_frame.h"
#include "ui/management/ssdm_frame.h"
#include "ui/management/totp_frame.h"

namespace {

using Factory = QWidget* (*)();

template <class Frame>
QWidget* create() {
  return new Frame(nullptr);
}

// The two in-app web views are separate frames (the registration page and the quick app); each
// load decides which page objects the view publishes.
QWidget* createRegistrationWebView() { return new InAppWebView(nullptr); }
QWidget* createQuickAppWebView() { return new InAppWebView(nullptr); }

// The services frame lists the session's services once, when it is made: the view switch
// destroys it after each login so the next one lists them afresh.
QWidget* createServicesFrame() {
  auto* frame = new ServicesFrame(nullptr);
  frame->PopulateServiceDetails();
  return frame;
}

// One row per frame id. A row without a factory belongs to a screen not built yet: the cache
// answers null for it, its "cannot create" path.
struct FrameRow {
  int id;
  Factory factory;
};

const FrameRow kFrames[] = {
    {WidgetManager::LOGIN_FRAME, create<LoginFrame>},
    {WidgetManager::PROGRESS_FRAME, create<ProgressFrame>},
    {WidgetManager::PROXY_SETTINGS_FRAME, create<ProxySettingsFrame>},
    {WidgetManager::CONNECTION_PROFILES_FRAME, create<ConnectionProfilesFrame>},
    {WidgetManager::SERVICES_FRAME, createServicesFrame},
    {WidgetManager::SETTINGS_FRAME, create<SettingsFrame>},
    {WidgetManager::CHECK_USER_FRAME, create<CheckUserFrame>},
    {WidgetManager::ACT_CODE_FRAME, create<ActCodeFrame>},
    {WidgetManager::PASSWORD_FRAME, create<PasswordFrame>},
    {WidgetManager::BIOMETRIC_FRAME, create<BiometricAuthenticationFrame>},
    {WidgetManager::SECQNA_FRAME, create<SecQnAFrame>},
    {WidgetManager::ACCESS_CODE_FRAME, create<AccessCodeFrame>},
    {WidgetManager::DEVICE_BINDING_FRAME, create<DeviceBindingFrame>},
    {WidgetManager::DEVICE_ALIAS_FRAME, create<DeviceAliasFrame>},
    {WidgetManager::VERIFY_AUTH_FRAME, create<VerifyAuthFrame>},
    {WidgetManager::LOGIN_ID_FRAME, create<LoginIDFrame>},
    {WidgetManager::NATIONAL_ID_FRAME, create<NationalId>},
    {WidgetManager::CHALLENGE_HOST_FRAME, create<ChlngHandlerFrame>},
    {WidgetManager::DEVICE_MGMT_FRAME, create<SSDMFrame>},
    // Two independent in-app web views: the registration page and the quick app.
    {WidgetManager::REGISTRATION_WEB_VIEW, createRegistrationWebView},
    {WidgetManager::QUICK_APP_WEB_VIEW, createQuickAppWebView},
    {WidgetManager::LIVE_NOTIFICATIONS_FRAME, create<LiveNotificationListFrame>},
    {WidgetManager::NOTIFICATION_HISTORY_FRAME, create<NotificationHistListFrame>},
    {WidgetManager::TOTP_FRAME, create<TotpFrame>},
    {WidgetManager::CONTROL_PANEL_FRAME, create<ControlPanelFrame>},
};

constexpr int kFirstId = WidgetManager::LOGIN_FRAME;
constexpr int kLastId = WidgetManager::CONTROL_PANEL_FRAME;

QWidget* createFrame(int id) {
  for (const FrameRow& row : kFrames) {
    if (row.id == id) return row.factory ? row.factory() : nullptr;
  }
  return nullptr;
}

}  // namespace

WidgetManager::~WidgetManager() {
  destroyAllWidgets(true);
  mFrames.clear();
}

QWidget* WidgetManager::getWidget(int id) {
  auto it = mFrames.find(id);
  if (it != mFrames.end() && !it.value().isNull()) return it.value().data();
  QWidget* frame = createFrame(id);
  mFrames.insert(id, frame);
  return frame;
}

void WidgetManager::release(int id) {
  auto it = mFrames.find(id);
  if (it == mFrames.end()) return;
  QWidget* frame = it.value().data();
  mFrames.erase(it);
  if (!frame) return;
  if (frame->testAttribute(Qt::WA_DeleteOnClose)) {
    frame->close();
  } else {
    delete frame;
  }
}

void WidgetManager::destroyWidget(int id) {
  release(id);
}

void WidgetManager::destroyAllWidgets(bool all) {
  for (int id = kFirstId; id <= kLastId; ++id) {
    if (id == PROGRESS_FRAME && !all) continue;
    auto it = mFrames.constFind(id);
    if (it == mFrames.constEnd() || it.value().isNull()) continue;
    release(id);
  }
  AppStateMgr::RemoveJsBridgeObject(AppTypes::JSB_ZAVRID_API);
}
