#include "services/service_call_log.h"

#include <mutex>

namespace {

// Enough for every call of a session; older lines give way.
constexpr int kKeptCalls = 500;

// The updater and the launcher record on their own threads.
std::mutex g_lock;
QStringList g_calls;
thread_local int t_depth = 0;

}  // namespace

namespace ServiceCallLog {

void Record(const QString& call) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_calls << call;
  if (g_calls.size() > kKeptCalls) g_calls.removeFirst();
}

QStringList Calls() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_calls;
}

void Clear() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_calls.clear();
}

Scope::Scope(const QString& call) {
  if (t_depth++ == 0) Record(call);
}

Scope::~Scope() { --t_depth; }

}  // namespace ServiceCallLog
