// Where a download is saved when the user is not asked: a file name without the characters that
// file systems or shells trip over, made unique in the download folder.
#pragma once

#include <QString>

namespace DownloadFileNames {

// Each of the nine characters * \ | : " < > / ? becomes "_".
QString SafeName(const QString& suggested);

// folder (ending with "/") followed by name, or, while a file (or a symbolic link, even a
// dangling one) of that path exists, by base
// "(n)." extension for n = 1, 2, ..., where base and extension are the name split at its first
// dot (the dot is written even for an empty extension: "README(1).").
QString UniqueTarget(const QString& folder, const QString& name);

}  // namespace DownloadFileNames
