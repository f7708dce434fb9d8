#include "browser/bridge_origin_policy.h"

#include "appcore/app_literals.h"
#include "appcore/app_settings.h"
#include "appcore/app_state_mgr.h"
#include "appcore/utils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// utils::GetActionEnum numbers of the buttons that carry an address.
constexpr int kOpenAppViewer = 3;
constexpr int kOpenUrl = 7;
constexpr int kQuickApp = 11;

QString originOf(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return QString();
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return QString();
  const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
  return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') + QString::number(port);
}

void addOrigin(QStringList& origins, const QString& address) {
  const QString text = address.trimmed();
  if (text.isEmpty()) return;
  const QString origin = originOf(QUrl::fromUserInput(AppStateMgr::ReplaceMacrosInUrl(text)));
  if (!origin.isEmpty() && !origins.contains(origin)) origins << origin;
}

// The parameters' "path". The gateway's dashboard configuration carries "params" as a JSON
// object (the dashboard reads it so); a text holding the object's JSON is read the same way.
QString paramPath(const QJsonValue& params) {
  const QJsonObject object =
      params.isObject() ? params.toObject() : QJsonDocument::fromJson(params.toString().trimmed().toUtf8()).object();
  return object.value(AppLiterals::CP_BTN_PARAM_PATH).toString();
}

// A quick app's address: the parameters' "path", or a text that is the address itself (the
// form the page bridge hands over).
QString quickAppAddress(const QJsonValue& params) {
  const QString path = paramPath(params);
  return path.isEmpty() && params.isString() ? params.toString() : path;
}

}  // namespace

namespace BridgeOriginPolicy {

QStringList ConfiguredOrigins() {
  QStringList origins;
  const QString data = AppStateMgr::GetControlPanelData();
  switch (AppStateMgr::GetControlPanelMode()) {
    case AppTypes::CP_MODE_URL: addOrigin(origins, data); break;
    case AppTypes::CP_MODE_BUTTON_PANEL:
      for (const QJsonValue& value : QJsonDocument::fromJson(data.toUtf8()).array()) {
        const QJsonObject button = value.toObject();
        const QJsonValue params = button.value(AppLiterals::CP_BTN_PARAMS);
        switch (utils::GetActionEnum(button.value(AppLiterals::CP_BTN_ACTION).toString())) {
          case kOpenAppViewer: addOrigin(origins, paramPath(params)); break;
          case kQuickApp: addOrigin(origins, quickAppAddress(params)); break;
          case kOpenUrl: addOrigin(origins, button.value(AppLiterals::CP_BTN_EXE).toString()); break;
          default: break;
        }
      }
      break;
    default: break;
  }
  return origins;
}

QString GatewayOrigin() {
  QString name, host, agent, certificateName, certificate, certificatePassword;
  int port = 0;
  int sslEnable = 0;
  AppStateMgr::GetCurrentProfile(name, host, port, agent, certificateName, certificate, certificatePassword, sslEnable);
  host = host.trimmed();
  if (host.isEmpty() || port < 1 || port > 65535) return QString();
  QUrl url;
  url.setScheme(sslEnable == 1 ? QStringLiteral("https") : QStringLiteral("http"));
  url.setHost(host);
  url.setPort(port);
  return originOf(url);
}

QString RegistrationOrigin() {
  const QString port = QString::number(AppSettings::Integer("app_registration_port"));
  return originOf(QUrl(AppStateMgr::ReplaceMacrosInUrl(QStringLiteral("https://__CONNECTEDIP__:") + port + QLatin1Char('/'))));
}

bool IsTrusted(const QUrl& url) {
  // The program's own pages (the keyboard) come from its resources, never from the network.
  if (url.scheme() == QLatin1String("qrc")) return true;
  // The whole origin counts: another port or plain http on the gateway's host may be served by
  // anyone who can open a port there, and is not the gateway.
  const QString origin = originOf(url);
  if (origin.isEmpty()) return false;
  if (origin == GatewayOrigin() || origin == RegistrationOrigin()) return true;
  return ConfiguredOrigins().contains(origin);
}

}  // namespace BridgeOriginPolicy
