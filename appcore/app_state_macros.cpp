// The URL macros and the JavaScript bridge registry of the state store.
#include "appcore/app_literals.h"
#include "appcore/app_state_internal.h"

#include <QObject>
#include <QUrl>

namespace app_state_internal {

Store& state() {
  static Store s;
  return s;
}

std::mutex& lock() {
  static std::mutex m;
  return m;
}

void updateKeywordsMapLocked(Store& s) {
  s.macros.clear();
  s.macros.insert(AppLiterals::__APPVERSION__, s.appVersion);
  s.macros.insert(AppLiterals::__SDKVERSION__, s.sdkVersion);
  s.macros.insert(AppLiterals::__AGENTNAME__, s.profile.name);
  s.macros.insert(AppLiterals::__USERNAME__, s.sessionUserName);
  s.macros.insert(AppLiterals::__SID__, s.sessionId);
  s.macros.insert(AppLiterals::__SSOTOKEN__, QString());  // the store keeps no token
  s.macros.insert(AppLiterals::__LANGUAGE__, s.language);
  s.macros.insert(AppLiterals::__APP_PATH__, s.appDirPath);
  s.macros.insert(AppLiterals::__APP_NAME__, s.appName);
  s.macros.insert(AppLiterals::__CONNECTEDIP__, s.profile.host);
}

}  // namespace app_state_internal

using app_state_internal::Guard;
using app_state_internal::state;

void AppStateMgr::UpdateKeywordsMap() {
  Guard guard;
  app_state_internal::updateKeywordsMapLocked(state());
}

QString AppStateMgr::ReplaceMacrosFromString(const QString& text) {
  QMap<QString, QString> macros;
  {
    Guard guard;
    macros = state().macros;
  }
  QString out = text;
  // QMap iterates in ascending key order (UTF-16 code units).
  for (auto it = macros.cbegin(); it != macros.cend(); ++it) {
    int from = 0;
    while ((from = out.indexOf(it.key(), from, Qt::CaseSensitive)) >= 0) {
      out.replace(from, it.key().size(), it.value());
      from += it.value().size();
    }
  }
  return out;
}

QString AppStateMgr::ReplaceMacrosInUrl(const QString& url) {
  QMap<QString, QString> macros;
  {
    Guard guard;
    macros = state().macros;
  }
  // One pass from left to right: at each position the first macro name (in the map's order)
  // that starts there is replaced by its encoded value; inserted text is not searched again.
  QString out;
  int i = 0;
  while (i < url.size()) {
    bool replaced = false;
    for (auto it = macros.cbegin(); it != macros.cend(); ++it) {
      if (url.midRef(i, it.key().size()) == it.key()) {
        out += QString::fromLatin1(QUrl::toPercentEncoding(it.value()));
        i += it.key().size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += url.at(i++);
  }
  return out;
}

void AppStateMgr::addJavascriptAPIObject(AppTypes::JSBridge kind, QString name, QObject* object) {
  Guard guard;
  state().bridges[kind].insert(name, object);
}

QHash<QString, QObject*> AppStateMgr::getJavascriptAPIObjects(AppTypes::JSBridge kind) {
  Guard guard;
  return state().bridges.value(kind);
}

void AppStateMgr::takeJavascriptAPIObject(AppTypes::JSBridge kind, const QString& name, QObject* object) {
  Guard guard;
  auto found = state().bridges.find(kind);
  if (found == state().bridges.end()) return;
  auto entry = found->find(name);
  if (entry != found->end() && entry.value() == object) found->erase(entry);
}

void AppStateMgr::RemoveJsBridgeObject(AppTypes::JSBridge kind) {
  QHash<QString, QObject*> taken;
  {
    Guard guard;
    taken = state().bridges.take(kind);
  }
  // Outside the lock: a destructor may use the store.
  for (QObject* object : qAsConst(taken)) delete object;
}
