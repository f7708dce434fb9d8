// Resident memory of another process, read from /proc: of the process alone, and of the process
// with all its descendants (the web engine's helper processes).
#pragma once

#include <QtGlobal>

namespace bench {

// Resident memory of the process in MB (0 when it is gone).
double RssMb(qint64 pid);
// Resident memory of the process and every descendant in MB. Resident, not proportional: a
// proportional share moves with whatever else on the machine maps the same libraries, so it
// would compare two programs measured at different moments unfairly.
double TreeRssMb(qint64 pid);
// How many descendants the process has (its helper processes).
int DescendantCount(qint64 pid);

}  // namespace bench
