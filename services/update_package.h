// Checks of a downloaded update package before anything of it is unpacked: its SHA-256 digest
// against the one the update configuration names, and the names and kinds of its zip entries.
#pragma once

#include <QByteArray>
#include <QString>

namespace UpdatePackage {

// The 32 bytes of a SHA-256 digest written as 64 hexadecimal digits (either letter case,
// surrounding blanks ignored); empty for any other text.
QByteArray DigestFromHex(const QString& hex);

// True when the file can be read and its SHA-256 equals digest (compared in constant time).
bool FileMatchesDigest(const QString& path, const QByteArray& digest);

enum class EntryScan {
  Safe,        // every entry stays inside the folder it is unpacked into
  Unsafe,      // an entry is absolute, has a ".." segment or is a link; its name in *entry
  Unreadable,  // the file is no zip archive that can be listed
};

EntryScan ScanEntries(const QString& zipPath, QString* entry);

}  // namespace UpdatePackage
