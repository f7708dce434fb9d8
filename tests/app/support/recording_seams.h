// Recording fakes for the application's dialog seams: a message box that answers as told and
// records what it was asked, a toast and a Windows-login prompt that record. Each installs
// itself for its lifetime and restores what was there before.
#pragma once

#include "app/core/ui_seams.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <vector>

struct RecordedBox {
  AppTypes::MBIcon icon;
  QString text;
  int code;
  bool waitForPermit;
};

class RecordingMessageBox : public uiseam::MessageBox {
 public:
  explicit RecordingMessageBox(bool answer = true) : answer_(answer), previous_(uiseam::GetMessageBox()) {
    uiseam::SetMessageBox(this);
  }
  ~RecordingMessageBox() override { uiseam::SetMessageBox(previous_); }
  bool showMessage(AppTypes::MBIcon icon, const QString& text, int code, bool waitForPermit) override {
    std::lock_guard<std::mutex> guard(lock_);
    boxes_.push_back({icon, text, code, waitForPermit});
    return answer_;
  }
  std::vector<RecordedBox> boxes() {
    std::lock_guard<std::mutex> guard(lock_);
    return boxes_;
  }

 private:
  std::mutex lock_;
  bool answer_;
  uiseam::MessageBox* previous_;
  std::vector<RecordedBox> boxes_;
};

class RecordingToast : public uiseam::Toast {
 public:
  RecordingToast() : previous_(uiseam::GetToast()) { uiseam::SetToast(this); }
  ~RecordingToast() override { uiseam::SetToast(previous_); }
  void showMessage(const QString& header, const QString& text) override {
    std::lock_guard<std::mutex> guard(lock_);
    headers_ << header;
    texts_ << text;
  }
  QStringList headers() {
    std::lock_guard<std::mutex> guard(lock_);
    return headers_;
  }
  QStringList texts() {
    std::lock_guard<std::mutex> guard(lock_);
    return texts_;
  }

 private:
  std::mutex lock_;
  uiseam::Toast* previous_;
  QStringList headers_;
  QStringList texts_;
};

class RecordingIwaPrompt : public uiseam::IwaPrompt {
 public:
  RecordingIwaPrompt(bool submit, QString user, QString password)
      : submit_(submit), user_(std::move(user)), password_(std::move(password)), previous_(uiseam::GetIwaPrompt()) {
    uiseam::SetIwaPrompt(this);
  }
  ~RecordingIwaPrompt() override { uiseam::SetIwaPrompt(previous_); }
  bool requestIwaCreds(const QString& target, QString& user, QString& password) override {
    targets << target;
    if (!submit_) return false;
    user = user_;
    password = password_;
    return true;
  }
  QStringList targets;

 private:
  bool submit_;
  QString user_;
  QString password_;
  uiseam::IwaPrompt* previous_;
};

// A file dialog that answers at once: a save dialog with what answerSave gives for its caption
// and proposed path (by default the proposed path: accepted as offered), an open dialog with
// openAnswer. It records every dialog it was asked for.
struct RecordedFileDialog {
  QString kind;  // "save" or "open"
  QString caption;
  QString path;  // the proposed path or start folder
  QString filter;
};

class RecordingFileDialog : public uiseam::FileDialog {
 public:
  RecordingFileDialog() : previous_(uiseam::GetFileDialog()) { uiseam::SetFileDialog(this); }
  ~RecordingFileDialog() override { uiseam::SetFileDialog(previous_); }
  QString getSaveFileName(QWidget* /*parent*/, const QString& caption, const QString& proposedPath,
                          const QString& filter) override {
    dialogs.push_back({QStringLiteral("save"), caption, proposedPath, filter});
    return answerSave ? answerSave(caption, proposedPath) : proposedPath;
  }
  QStringList getOpenFileNames(QWidget* /*parent*/, const QString& caption, const QString& folder,
                               const QString& filter) override {
    dialogs.push_back({QStringLiteral("open"), caption, folder, filter});
    return openAnswer;
  }
  QStringList captions() const {
    QStringList out;
    for (const RecordedFileDialog& dialog : dialogs) out << dialog.caption;
    return out;
  }

  std::function<QString(const QString& caption, const QString& proposedPath)> answerSave;
  QStringList openAnswer;
  std::vector<RecordedFileDialog> dialogs;

 private:
  uiseam::FileDialog* previous_;
};
