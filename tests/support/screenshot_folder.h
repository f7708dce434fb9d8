// Where a test's screenshots go: build/screenshots/<test>/ on a desktop at its own scale, and
// build/screenshots/<test>-scale<F>/ where the test runs scaled (QT_SCALE_FACTOR=F, the scaled
// runs registered with qora_add_scaled_run), so the pictures of both runs stay side by side.
// The folder is created.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

inline QString ScreenshotFolder(const QString& test) {
  const QByteArray scale = qgetenv("QT_SCALE_FACTOR").trimmed();
  QString folder = QStringLiteral(QORA_BINARY_DIR "/screenshots/") + test;
  if (!scale.isEmpty() && scale != "1") folder += QStringLiteral("-scale") + QString::fromLatin1(scale);
  QDir().mkpath(folder);
  return folder;
}
