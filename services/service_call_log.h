// What the application asked of the platform services, in order, one line per call ("Class::
// Method(arguments)"). The services record here until their real bodies exist; tests read it.
#pragma once

#include <QString>
#include <QStringList>

namespace ServiceCallLog {

void Record(const QString& call);
QStringList Calls();  // a copy
void Clear();

}  // namespace ServiceCallLog
