// The file-type tables of the upload dialog's filters: the MIME groups a page may accept with
// their descriptions and fixed pattern lists, and six tables (image, audio, video, text,
// application, message) from a file extension (with its dot, case-sensitive) to a description.
// Built once before main runs and never changed.
#pragma once

#include <QMap>
#include <QString>
#include <QVector>

namespace filetypes {

struct MimeGroup {
  QString description;
  QString patterns;  // a parenthesised list, ";" between patterns
};

// "image/*", "audio/*", "video/*", "text/*", "application/*", "message/*".
const QMap<QString, MimeGroup>& MimeGroups();
// The six extension tables in the order they are searched.
const QVector<const QMap<QString, QString>*>& ExtensionTables();

}  // namespace filetypes
