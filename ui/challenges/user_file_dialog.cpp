/*
 * Turns a request for a file or folder into a list of paths. Ask looks up the user the program
 * runs for: when no switch of user is needed it opens Qt's own dialog, otherwise it runs the
 * chooser program as that user on a pool thread and reads the paths from its output. Meanwhile a
 * nested event loop handles timers and other events, so a caller's state may have changed when Ask
 * returns. Cancelling and failure both give an empty list.
 */
#include "ui/challenges/user_file_dialog.h"

#include "appcore/app_state_mgr.h"
#include "appcore/zv_logging.h"
#include "platform/invoking_user.h"
#include "platform/user_process.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace UserFileDialog {

namespace {

QString g_program;

QStringList askHere(Mode mode, QWidget* parent, const QString& caption, const QString& start, const QString& filter) {
  switch (mode) {
    case Mode::Open: {
      const QString chosen = QFileDialog::getOpenFileName(parent, caption, start, filter, nullptr, QFileDialog::ReadOnly);
      // A cancelled dialog returns an empty string, which must become an empty list and not a list
      // of one empty path.
      return chosen.isEmpty() ? QStringList() : QStringList{chosen};
    }
    case Mode::OpenMany: return QFileDialog::getOpenFileNames(parent, caption, start, filter);
    case Mode::Save: {
      const QString chosen = QFileDialog::getSaveFileName(parent, caption, start, filter);
      return chosen.isEmpty() ? QStringList() : QStringList{chosen};
    }
    case Mode::Folder: {
      const QString chosen = QFileDialog::getExistingDirectory(
          parent, caption, start, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
      return chosen.isEmpty() ? QStringList() : QStringList{chosen};
    }
  }
  return QStringList();
}

const char* modeOption(Mode mode) {
  switch (mode) {
    case Mode::Open: return "--open";
    case Mode::OpenMany: return "--open-many";
    case Mode::Save: return "--save";
    case Mode::Folder: return "--folder";
  }
  return "--open";
}

// Keeps the program's windows from taking input while the user's dialog is open.
class BlockedWindows {
 public:
  BlockedWindows() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      // Only windows disabled here are noted, so one that was already disabled stays so
      // afterwards.
      if (window->isVisible() && window->isEnabled()) {
        window->setEnabled(false);
        blocked_ << window;
      }
    }
  }
  ~BlockedWindows() {
    for (const QPointer<QWidget>& window : blocked_) {
      // A window can be deleted while the event loop runs; its QPointer is then null and is passed
      // over.
      if (window) window->setEnabled(true);
    }
  }

 private:
  QList<QPointer<QWidget>> blocked_;
};

}  // namespace

QString ChooserProgram() {
  return g_program.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/qora-file-chooser") : g_program;
}

void SetChooserProgram(const QString& path) { g_program = path; }

QStringList Ask(Mode mode, QWidget* parent, const QString& caption, const QString& start, const QString& filter) {
  InvokingUser user;
  std::string error;
  if (!platform_invoking_user(&user, &error)) {
    TSLOG_ERROR("No file dialog: %s", error.c_str());
    return QStringList();
  }
  if (!user.switch_needed) return askHere(mode, parent, caption, start, filter);

  ProcessSpec spec;
  spec.argv = {ChooserProgram().toStdString(), modeOption(mode), "--caption", caption.toStdString()};
  if (!start.isEmpty()) spec.argv.insert(spec.argv.end(), {"--start", start.toStdString()});
  if (!filter.isEmpty()) spec.argv.insert(spec.argv.end(), {"--filter", filter.toStdString()});
  spec.env = platform_user_environment(user, platform_process_environment());
  QFutureWatcher<RunResult> watcher;
  QEventLoop loop;
  // Connected before the future is set, so that the end of even a very short run reaches the loop.
  QObject::connect(&watcher, &QFutureWatcher<RunResult>::finished, &loop, &QEventLoop::quit);
  BlockedWindows blocked;
  // The dialog stays open for as long as the user needs: no time limit.
  watcher.setFuture(QtConcurrent::run([user, spec] { return platform_run_as_user(user, spec, -1); }));
  if (!watcher.isFinished()) loop.exec();
  const RunResult result = watcher.result();
  // Status 0 brings paths and 1 is an ordinary end without them; another status, or a program that
  // did not run, is an error.
  if (!result.ran || (result.exit_code != 0 && result.exit_code != 1)) {
    TSLOG_ERROR("The file dialog could not be shown as %s: %s%s", user.name.c_str(),
                result.error.empty() ? "exit status " : result.error.c_str(),
                result.error.empty() ? std::to_string(result.exit_code).c_str() : "");
    return QStringList();
  }
  QStringList chosen;
  // The paths are separated by NUL, which no path can hold, so line breaks in names survive.
  // "/a\0/b\0" splits into three parts, and the empty last one is dropped.
  for (const QByteArray& path : QByteArray::fromStdString(result.out).split('\0')) {
    if (!path.isEmpty()) chosen << QString::fromUtf8(path);
  }
  return result.exit_code == 0 ? chosen : QStringList();
}

}  // namespace UserFileDialog
