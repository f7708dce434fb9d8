// The name filters of the upload dialog, from what a web page's file input accepts.
#include "appcore/file_type_tables.h"
#include "appcore/utils.h"

#include <QRegularExpression>

namespace utils {

namespace {
const char kAllFiles[] = "All Files (*.*)";
}

QString getGroupFilterStringForMimeType(QString group) {
  const auto& groups = filetypes::MimeGroups();
  const auto it = groups.constFind(group);
  return it == groups.constEnd() ? QString() : it->patterns;
}

QString getSpecificFilterStringForMimeType(QString extension) {
  for (const QMap<QString, QString>* table : filetypes::ExtensionTables()) {
    const auto it = table->constFind(extension);
    if (it != table->constEnd()) return *it + QStringLiteral("(*") + extension + QStringLiteral(")");
  }
  return QString();
}

QString getAcceptFilterString(QStringList accepted) {
  QString filter;
  if (accepted.size() == 1) {
    const QString& entry = accepted.first();
    const auto& groups = filetypes::MimeGroups();
    const auto group = groups.constFind(entry);
    const QString description = group == groups.constEnd() ? QString() : group->description;
    filter = (description + getGroupFilterStringForMimeType(entry)).trimmed();
    if (filter.isEmpty()) filter = getSpecificFilterStringForMimeType(entry).trimmed();
  } else if (accepted.size() > 1) {
    // One custom filter for all entries: an extension (or any other pattern) as "*" and itself,
    // a MIME group as its patterns; a MIME type outside the groups has no pattern to offer.
    QString patterns;
    for (const QString& entry : accepted) {
      if (!entry.contains(QLatin1Char('/'))) {
        patterns += QStringLiteral(" *") + entry;
        continue;
      }
      const QString list = getGroupFilterStringForMimeType(entry);
      if (!list.isEmpty()) patterns += QLatin1Char(' ') + list.mid(1, list.size() - 2);
    }
    if (!patterns.isEmpty()) filter = QStringLiteral("Custom Files (") + patterns + QStringLiteral(")");
  }
  if (!filter.isEmpty()) filter += QStringLiteral(";;");
  return filter + QLatin1String(kAllFiles);
}

QString toDialogNameFilter(const QString& filter) {
  // Qt's dialog splits the patterns inside the parentheses at blanks only.
  static const QRegularExpression parenthesised(QStringLiteral("\\(([^()]*)\\)"));
  QString out;
  int last = 0;
  auto it = parenthesised.globalMatch(filter);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    out += filter.midRef(last, m.capturedStart(1) - last);
    out += m.captured(1).replace(QLatin1Char(';'), QLatin1Char(' '));
    last = m.capturedEnd(1);
  }
  out += filter.midRef(last);
  return out;
}

}  // namespace utils
