// Which external applications may start: the programs ("exe") of the gateway's BTN_EXT_APP
// buttons in the current button panel, and the names listed in the INI file's top-level key
// "AllowedExternalApplications" (";"-separated). Names compare exactly, as file names do.
// Read afresh on every question (any thread), so a new panel or a changed file counts at once.
//
// An allowed name is started from a folder only when that folder text is exactly the "path"
// that a BTN_EXT_APP button of the gateway's configuration gives for the same program: a page
// or any other caller must not choose where an allowed name is taken from.
#pragma once

#include <QString>
#include <QStringList>

namespace ExternalAppAllowList {

QStringList Names();
bool Allows(const QString& name);
// The "path" texts (trimmed, backslashes as slashes) of the configured buttons for name.
QStringList ConfiguredPaths(const QString& name);
// True when pathText (as given to the launcher) is one of ConfiguredPaths(name).
bool AllowsPath(const QString& name, const QString& pathText);

}  // namespace ExternalAppAllowList
