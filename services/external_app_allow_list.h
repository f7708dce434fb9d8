// Which external applications may start: the programs ("exe") of the gateway's BTN_EXT_APP
// buttons in the current button panel, and the names listed in the INI file's top-level key
// "AllowedExternalApplications" (";"-separated). Names compare exactly, as file names do.
// Read afresh on every question (any thread), so a new panel or a changed file counts at once.
#pragma once

#include <QString>
#include <QStringList>

namespace ExternalAppAllowList {

QStringList Names();
bool Allows(const QString& name);

}  // namespace ExternalAppAllowList
