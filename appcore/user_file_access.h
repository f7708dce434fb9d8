// The desktop user's files as the program reaches them: every path a user chooses (an upload, a
// download's target, a print file, a profile to import, the download folder) is opened or made
// by a process with the user's rights (platform/user_files.h), and the program reads or writes
// only through the descriptor that process hands back. Files the browser receives or sends wait
// meanwhile in the application directory's staging folder, which only the program's user can
// read.
#pragma once

#include <QByteArray>
#include <QString>

namespace UserFileAccess {

// A new, empty folder for one file inside the staging folder; empty with *error when it
// cannot be made (no application directory, or a staging folder that is not private).
QString NewStagingFolder(QString* error);

// Copies the user's file at path (opened with the user's rights) into a staging folder of its
// own under the same name; the copy's path, or empty with *error (for instance: the user may
// not read the file).
QString StageUserFile(const QString& path, QString* error);

// Places the staged file at target, created anew with the user's rights (never replacing a
// file that is there, never through a link the user could not follow alone): true when every
// byte arrived. With replace, an existing file of the user's is replaced instead (a print file
// that was asked for by name).
bool PlaceForUser(const QString& staged, const QString& target, bool replace, QString* error);

// Reads at most maxBytes + 1 bytes of the user's file (opened with the user's rights).
bool ReadUserFile(const QString& path, qint64 maxBytes, QByteArray* content, QString* error);

// Makes the folder with its missing parents with the user's rights; true when the user may
// write in it.
bool MakeUserFolder(const QString& path, QString* error);

// Whether the program acts for another user than the one it runs as (it runs as root for the
// desktop user), so that what the user chooses must be reached with that user's rights.
bool ActsForAnotherUser();

}  // namespace UserFileAccess
