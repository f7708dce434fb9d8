// A trace of what the application asked of the platform services, in order, one line per call
// ("Class::Method(arguments)", never a password). Only the outermost call of a thread is
// traced, so a service that calls its own operations adds nothing; the trace keeps the most
// recent calls only. Tests of the application's handlers read it.
#pragma once

#include <QString>
#include <QStringList>

namespace ServiceCallLog {

void Record(const QString& call);
QStringList Calls();  // a copy
void Clear();

// Marks one call of a service for the life of the object: traced when no other traced call of
// the same thread is under way.
class Scope {
 public:
  explicit Scope(const QString& call);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

}  // namespace ServiceCallLog
