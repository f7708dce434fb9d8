#include "browser/download_file_names.h"

#include <QFileInfo>

namespace DownloadFileNames {

namespace {

// A dangling symbolic link counts as taken: the download must not be written through it.
bool taken(const QString& path) {
  const QFileInfo info(path);
  return info.exists() || info.isSymLink();
}

}  // namespace

QString SafeName(const QString& suggested) {
  QString name = suggested;
  for (QChar c : QStringLiteral("*\\|:\"<>/?")) name.replace(c, QLatin1Char('_'));
  return name;
}

QString UniqueTarget(const QString& folder, const QString& name) {
  QString target = folder + name;
  const int dot = name.indexOf(QLatin1Char('.'));
  const QString base = dot < 0 ? name : name.left(dot);
  const QString extension = dot < 0 ? QString() : name.mid(dot + 1);
  for (int n = 1; taken(target); ++n) {
    target = folder + base + QLatin1Char('(') + QString::number(n) + QStringLiteral(").") + extension;
  }
  return target;
}

}  // namespace DownloadFileNames
