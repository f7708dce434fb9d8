// Downloads belong to the desktop user, never to root. When the client runs as root on behalf
// of another user, the engine writes into the program's private staging folder and the finished
// file is placed in the user's folder by a process with the user's rights
// (appcore/user_file_access.h). The download folder itself is made by the user too, except the
// default one inside the application directory, which the user cannot write: that one is made by
// the program through the directory's descriptor and handed over as a descriptor, and the
// application directory is made traversable (0711) so the user can reach it, while its own files
// stay readable by root only. Downloaded files are opened or shown only as a user other than
// root.
#pragma once

#include <QString>

namespace DownloadOwnership {

// Makes the download folder ready for the desktop user; false with the reason when it cannot be
// (the user may not write there, or a link or another user's folder stands in the place of the
// default folder).
bool PrepareFolder(const QString& folder, QString* error);

// True when a downloaded file may be opened or shown: the user it would run as is not root.
// False with the reason otherwise.
bool MayOpenAsUser(QString* why);

}  // namespace DownloadOwnership
