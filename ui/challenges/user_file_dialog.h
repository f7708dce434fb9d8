// The file dialogs of the program. When the program runs as root for the desktop user, a
// dialog in this process would show root's view of the files and let the user pick anything
// root may read (/etc/shadow for an upload): the dialog then runs as the user, in the chooser
// program beside the client (app/file_chooser_main.cpp), and this process waits for its answer
// with its own windows blocked. Otherwise the dialog runs here. Either way the program reaches
// the chosen paths only with the user's rights (appcore/user_file_access.h).
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace UserFileDialog {

enum class Mode { Open, OpenMany, Save, Folder };

// The chosen paths; empty when the user cancelled or the dialog could not be shown (logged).
QStringList Ask(Mode mode, QWidget* parent, const QString& caption, const QString& start, const QString& filter);

// The chooser program: "qora-file-chooser" beside this program unless a test names another.
QString ChooserProgram();
void SetChooserProgram(const QString& path);

}  // namespace UserFileDialog
