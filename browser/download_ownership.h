// Downloads belong to the desktop user, never to root. When the client runs as root on behalf
// of another user, the download folder and every finished file are handed to that user, and
// the application directory (where the default folder lies) is made traversable for them while
// its own files stay readable by root only. Downloaded files are opened or shown only as a user
// other than root.
#pragma once

#include <QString>

namespace DownloadOwnership {

// Hands folder to the invoking user when the process acts for one. Folders between the
// application directory and folder are made traversable (0711), the application directory
// too; the application directory itself, or a folder holding it, is never handed over.
void PrepareFolder(const QString& folder);

// Hands a finished download to the invoking user when the process acts for one.
void HandOver(const QString& file);

// True when a downloaded file may be opened or shown: the user it would run as is not root.
// False with the reason otherwise.
bool MayOpenAsUser(QString* why);

}  // namespace DownloadOwnership
