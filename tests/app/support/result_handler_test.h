// The common part of the result-handler tests: the window calls and toasts recorded for each
// test, and the message boxes shown since it began.
#pragma once

#include "tests/app/support/handler_app.h"
#include "tests/app/support/recording_window.h"

#include <QObject>

#include <memory>
#include <vector>

class ResultHandlerTest : public QObject {
 protected:
  std::unique_ptr<RecordingWindow> window;
  std::unique_ptr<RecordingToast> toast;
  size_t boxesBefore = 0;

  void startRecording() {
    window = std::make_unique<RecordingWindow>();
    toast = std::make_unique<RecordingToast>();
    boxesBefore = handlertest::Box().boxes().size();
  }
  void stopRecording() {
    window.reset();
    toast.reset();
  }
  std::vector<RecordedBox> newBoxes() {
    const auto all = handlertest::Box().boxes();
    return std::vector<RecordedBox>(all.begin() + boxesBefore, all.end());
  }
};
