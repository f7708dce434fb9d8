// The application directory: the one folder that holds the INI file, "logs/", "res", the
// store and the download folders. It is the folder given by --app-dir, else by the environment
// variable QORA_APP_DIR, else the executable's folder.
//
// The process usually runs as root on behalf of a desktop user, so the folder must be its own:
// owned by the process's user, writable by no one else, and reachable only through folders that
// no other user can change. Then nothing another user can place or swap there (a link at the
// log file, a folder in place of the store) makes root write, chmod or chown anything else.
#pragma once

#include <QString>
#include <QStringList>

namespace AppDirectory {

extern const char* const kAppDirEnv;  // "QORA_APP_DIR"
// The folder (readable by the process's user only) in which files the browser receives or
// sends wait until a process of the desktop user takes them over; emptied at every start.
extern const char* const kStagingFolder;  // "Staging"

// The entries of the folder that the program itself opens, creates or removes.
QStringList OwnEntries(const QString& iniFileName);

struct Result {
  QString folder;  // absolute, without links; set also when refused
  QString error;   // why the folder cannot be used; empty when it can
};

// Resolves, prepares and checks the folder: a relative path counts from the working folder; a
// missing folder is created (0700). Refused, with the reason: a folder that cannot be created
// or written; one that is not a folder; one owned by another user or writable by others; one
// inside a folder that another user owns or may write in; one whose own entries (OwnEntries)
// are links, belong to another user or are writable by others; and a given folder (option or
// environment, not the executable's) that already exists and is neither empty nor holds
// iniFileName: start-up deletes "Downloads/" in the application directory, so it must not adopt
// a folder that belongs to something else.
//   optionDir: the --app-dir value (may be empty); envDir: QORA_APP_DIR (may be empty);
//   executableDir: the executable's folder; iniFileName: the INI file's name ("qora-client.ini").
Result Resolve(const QString& optionDir, const QString& envDir, const QString& executableDir,
               const QString& iniFileName);

// The checked descriptor of the folder that Resolve accepted last, open for the rest of the
// process; -1 before.
int Descriptor();

// Removes the entry name of the folder ("Folder/entry" for one inside a folder of it) with
// everything in it, following no link.
bool RemoveEntry(const QString& name, QString* error);

}  // namespace AppDirectory
