// Pictures of the management screens with the application's style sheet, saved under
// build/screenshots/<test>/ for a person to look at (tests assert on widgets, never on pixels).
#pragma once

#include "appcore/resource.h"
#include "tests/support/screenshot_folder.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QWidget>

namespace shots {

inline void UseAppStyle() {
  Resource::GetInstance();  // registers the compiled resources
  QFontDatabase::addApplicationFont(QStringLiteral(":/Roboto"));
  QFile sheet(QStringLiteral(":/ZavridStyleNew"));
  if (sheet.open(QIODevice::ReadOnly)) qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

inline bool Save(QWidget* widget, const char* test, const QString& name) {
  return widget->grab().save(ScreenshotFolder(QLatin1String(test)) + "/" + name + ".png");
}

}  // namespace shots
