/*
 * Answers reads of named settings from a map that the first read fills: the built-in JSON goes in
 * first, then the file named by CORE_SETTINGS_FILE replaces single entries. One mutex guards the
 * map and its loaded flag, and the type checks run on a copy after it is released. Reload only
 * drops the flag, so the next read does the work.
 */
#include "appcore/app_settings.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cstdio>
#include <cstdlib>
#include <mutex>

extern const char* const kAppSettingsBuiltinJson;

namespace {

struct Store {
  std::mutex lock;
  bool loaded = false;
  QJsonObject values;  // key -> value (the "value" member of each entry)
};

Store& store() {
  static Store s;
  return s;
}

void merge(const QByteArray& json, QJsonObject& into, const char* origin) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (!doc.isObject()) {
    std::fprintf(stderr, "app settings: %s is not a JSON object; ignored\n", origin);
    return;
  }
  const QJsonObject object = doc.object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    // Entries without a "value" member are skipped, so an override such as {"a": 5} leaves the
    // built-in a in place, while {"a": {"value": 5}} replaces it.
    if (it.value().isObject() && it.value().toObject().contains("value")) {
      into.insert(it.key(), it.value().toObject().value("value"));
    }
  }
}

void loadLocked(Store& s) {
  if (s.loaded) return;
  s.values = QJsonObject();
  merge(QByteArray(kAppSettingsBuiltinJson), s.values, "built-in settings");
  if (const char* path = std::getenv("CORE_SETTINGS_FILE"); path && *path) {
    QFile file(QString::fromLocal8Bit(path));
    if (file.open(QIODevice::ReadOnly)) {
      merge(file.readAll(), s.values, path);
    } else {
      std::fprintf(stderr, "app settings: cannot read %s; using built-in values\n", path);
    }
  }
  // Set even when the override was unreadable, so its message appears once per load and not at
  // each read.
  s.loaded = true;
}

[[noreturn]] void fatal(const char* what, const char* key) {
  std::fprintf(stderr, "app settings: %s \"%s\"\n", what, key ? key : "(null)");
  std::abort();
}

QJsonValue entry(const char* key) {
  Store& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  loadLocked(s);
  const QJsonValue v = s.values.value(QLatin1String(key ? key : ""));
  if (v.isUndefined()) fatal("missing setting", key);
  return v;
}

}  // namespace

namespace AppSettings {

QString Text(const char* key) {
  const QJsonValue v = entry(key);
  if (!v.isString()) fatal("setting is not a text", key);
  return v.toString();
}

qint64 Integer(const char* key) {
  const QJsonValue v = entry(key);
  if (!v.isDouble()) fatal("setting is not a number", key);
  // The fraction is cut off towards zero: 2.9 gives 2 and -2.9 gives -2.
  return static_cast<qint64>(v.toDouble());
}

void Reload() {
  Store& s = store();
  std::lock_guard<std::mutex> guard(s.lock);
  s.loaded = false;
}

}  // namespace AppSettings
