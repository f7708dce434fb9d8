// The busy overlay: a dimmed, animated layer the main window lays over its whole client area
// while a request to the gateway runs. The animation only runs while the overlay is shown.
#pragma once

#include <QFrame>

class QMovie;

namespace Ui {
class ProgressFrame;
}

class ProgressFrame : public QFrame {
  Q_OBJECT

 public:
  explicit ProgressFrame(QWidget* parent = nullptr);
  ~ProgressFrame() override;

  // With a readable animation: a black backdrop, the animation sized to the overlay, started.
  // Without one nothing changes (the overlay still shows and hides).
  void startProgressGif();
  void stopProgressGif();

  QMovie* movie() const { return mpMovie; }

 private:
  Q_DISABLE_COPY(ProgressFrame)

  Ui::ProgressFrame* ui;
  QMovie* mpMovie;
};
