// Recording fakes for the application's dialog seams: a message box that answers as told and
// records what it was asked, a toast, a Windows-login prompt and a virtual keyboard that record,
// and a file dialog that answers a chosen file (empty: cancelled) and records what it was asked.
// Each installs itself for its lifetime and restores what was there before.
#pragma once

#include "appcore/ui_seams.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <vector>

// Stands in for the user at the application's dialog seams: a call that reaches a seam is noted
// and answered at once from values the test has set, so nothing waits for input. Constructors
// remember the seam's current implementation and put themselves in its place, and destructors put
// the remembered one back. Fakes of one kind may therefore be nested, provided they are destroyed
// in reverse order of construction. Tests set the answers before the action and read the recorded
// requests after it.
struct RecordedBox {
  AppTypes::MBIcon icon;
  QString text;
  int code;
  bool waitForPermit;
  bool withPreference = false;  // asked through ShowMessageWithUserPreference
  bool showCheckBox = false;
  QString checkBoxText;
};

class RecordingMessageBox : public uiseam::MessageBox {
 public:
  // The previous box is read in the initializer list, before the body installs this one; read
  // afterwards, it would be this object, and the destructor would reinstall a box about to
  // disappear.
  explicit RecordingMessageBox(bool answer = true) : answer_(answer), previous_(uiseam::GetMessageBox()) {
    uiseam::SetMessageBox(this);
  }
  ~RecordingMessageBox() override { uiseam::SetMessageBox(previous_); }
  bool showMessage(AppTypes::MBIcon icon, const QString& text, int code, bool waitForPermit) override {
    std::lock_guard<std::mutex> guard(lock_);
    boxes_.push_back({icon, text, code, waitForPermit, false, false, QString()});
    return answer_;
  }
  bool showMessageWithPreference(AppTypes::MBIcon icon, const QString& text, int code, bool showCheckBox,
                                 const QString& checkBoxText, bool& checked) override {
    std::lock_guard<std::mutex> guard(lock_);
    // This seam has no waitForPermit argument, so the record holds a fixed true there; the second
    // true marks the box as asked with a preference.
    boxes_.push_back({icon, text, code, true, true, showCheckBox, checkBoxText});
    // Written on each call, whatever the caller passed in: a tick set through setTicked counts
    // only if the box shows its checkbox, so ticked_ true with showCheckBox false still gives
    // false.
    checked = showCheckBox && ticked_;
    return answer_;
  }
  // Whether the user leaves the remember-choice checkbox ticked (where one is shown).
  void setTicked(bool ticked) {
    std::lock_guard<std::mutex> guard(lock_);
    ticked_ = ticked;
  }
  // Returns a copy made under the lock, so a test can walk through it while other threads add
  // boxes.
  std::vector<RecordedBox> boxes() {
    std::lock_guard<std::mutex> guard(lock_);
    return boxes_;
  }

 private:
  std::mutex lock_;
  bool answer_;
  bool ticked_ = false;
  uiseam::MessageBox* previous_;
  std::vector<RecordedBox> boxes_;
};

class RecordingToast : public uiseam::Toast {
 public:
  RecordingToast() : previous_(uiseam::GetToast()) { uiseam::SetToast(this); }
  ~RecordingToast() override { uiseam::SetToast(previous_); }
  void showMessage(const QString& header, const QString& text) override {
    std::lock_guard<std::mutex> guard(lock_);
    // Header and text are added under one lock, so equal positions in the two lists belong to the
    // same toast.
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
    // A refused prompt still leaves its target in the list, but user and password keep the values
    // the caller gave them.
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

struct RecordedFileDialog {
  QString caption;
  QString folder;
  QString filter;
  bool readOnly;
};

class RecordingFileDialog : public uiseam::FileDialog {
 public:
  explicit RecordingFileDialog(QString answer = QString())
      : answer_(std::move(answer)), previous_(uiseam::GetFileDialog()) {
    uiseam::SetFileDialog(this);
  }
  ~RecordingFileDialog() override { uiseam::SetFileDialog(previous_); }
  QString getOpenFileName(const QString& caption, const QString& folder, const QString& filter,
                          bool readOnly) override {
    std::lock_guard<std::mutex> guard(lock_);
    dialogs_.push_back({caption, folder, filter, readOnly});
    return answer_;
  }
  // Save dialogs answer with what answerSave gives for the caption and proposed path (by
  // default the proposed path: accepted as offered); open-several dialogs with openAnswer.
  QString getSaveFileName(QWidget* /*parent*/, const QString& caption, const QString& proposedPath,
                          const QString& filter) override {
    std::lock_guard<std::mutex> guard(lock_);
    dialogs_.push_back({caption, proposedPath, filter, false});
    // The callback runs with lock_ held, and the mutex is not recursive: an answerSave that calls
    // captions, dialogs or answer on this object would deadlock. It should work from its two
    // arguments alone.
    return answerSave ? answerSave(caption, proposedPath) : proposedPath;
  }
  QStringList getOpenFileNames(QWidget* /*parent*/, const QString& caption, const QString& folder,
                               const QString& filter) override {
    std::lock_guard<std::mutex> guard(lock_);
    dialogs_.push_back({caption, folder, filter, false});
    return openAnswer;
  }
  QStringList captions() {
    std::lock_guard<std::mutex> guard(lock_);
    QStringList out;
    for (const RecordedFileDialog& dialog : dialogs_) out << dialog.caption;
    return out;
  }
  std::function<QString(const QString& caption, const QString& proposedPath)> answerSave;
  QStringList openAnswer;

  // Replaces the answer for later getOpenFileName calls only; save dialogs and open-several
  // dialogs take theirs from answerSave and openAnswer.
  void answer(const QString& path) {
    std::lock_guard<std::mutex> guard(lock_);
    answer_ = path;
  }
  std::vector<RecordedFileDialog> dialogs() {
    std::lock_guard<std::mutex> guard(lock_);
    return dialogs_;
  }

 private:
  std::mutex lock_;
  QString answer_;
  uiseam::FileDialog* previous_;
  std::vector<RecordedFileDialog> dialogs_;
};

class RecordingVirtualKeyboard : public uiseam::VirtualKeyboard {
 public:
  RecordingVirtualKeyboard() : previous_(uiseam::GetVirtualKeyboard()) { uiseam::SetVirtualKeyboard(this); }
  ~RecordingVirtualKeyboard() override { uiseam::SetVirtualKeyboard(previous_); }
  void showVirtualKeyboard(bool show, const QString& inputType) override {
    std::lock_guard<std::mutex> guard(lock_);
    // The parentheses make the input type follow either word; without them it would be joined to
    // "hide " only. For example, show true with type "text" is recorded as "show text".
    requests_ << (show ? QStringLiteral("show ") : QStringLiteral("hide ")) + inputType;
  }
  QStringList requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
  }

 private:
  std::mutex lock_;
  uiseam::VirtualKeyboard* previous_;
  QStringList requests_;
};
