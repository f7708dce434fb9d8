#include "services/service_call_log.h"

#include <mutex>

namespace {

// The updater records on its own thread.
std::mutex g_lock;
QStringList g_calls;

}  // namespace

namespace ServiceCallLog {

void Record(const QString& call) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_calls << call;
}

QStringList Calls() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_calls;
}

void Clear() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_calls.clear();
}

}  // namespace ServiceCallLog
