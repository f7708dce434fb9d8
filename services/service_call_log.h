// What the application asked of the platform services, in order, one line per call ("Class::
// Method(arguments)"). The services that are still stand-ins record every call here, the updater
// what the application hands it and asks of it; tests of the application read it.
#pragma once

#include <QString>
#include <QStringList>

namespace ServiceCallLog {

void Record(const QString& call);
QStringList Calls();  // a copy
void Clear();

}  // namespace ServiceCallLog
