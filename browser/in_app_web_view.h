// One web page inside the main window: the user-registration page, the control-panel page and
// quick-app pages. A thin progress bar over a content area holding one web view, created on the
// first load and reused for every later one; the view kind of that first load decides which
// JavaScript objects the page gets.
#pragma once

#include "appcore/app_types.h"

#include <QFrame>
#include <QPointer>
#include <QString>

namespace Ui {
class InAppWebView;
}

class InAppWebView : public QFrame {
  Q_OBJECT
  Q_DISABLE_COPY(InAppWebView)

 public:
  explicit InAppWebView(QWidget* parent = nullptr);
  ~InAppWebView() override;

  // Stops a running load and loads url into the frame's view (created on the first call).
  void LoadUrl(const QString& url, AppTypes::QuickAppView view);
  void StopLoading();

 public slots:
  void OnLoadProgress(int progress, QWidget* webView);

 signals:
  // The registration page asks to return to the login challenges.
  void ShowCheckUserFrame();

 private:
  Ui::InAppWebView* ui;
  QPointer<QWidget> view_;  // the engine's web view (see browser_engine.h)
};
