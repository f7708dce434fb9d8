// How the program draws on a scaled desktop: at the screen's own scale factor, unrounded, and
// its icons at the screen's resolution (the pictures are vector images; without this a scaled
// window shows them magnified from their one-to-one size, blurred). Said before any Qt
// application object exists: by the program and by the tests that show its screens as it does.
#pragma once

#include <QCoreApplication>
#include <QGuiApplication>

inline void PrepareHighDpiScaling() {
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}
