// qora-file-chooser: the file dialog of the desktop user. When the client runs as root for the
// user, it starts this program as that user, so that the dialog shows and offers only what the
// user may see; the client then opens the chosen paths with the user's rights too.
//
//   qora-file-chooser --open|--open-many|--save|--folder --caption TEXT [--start PATH] [--filter TEXT]
//
// (Not --title: the X platform of Qt takes that one for itself.)
//
// Prints each chosen path followed by a NUL byte and ends with 0; ends with 1 when the user
// cancelled, 2 on wrong arguments.
#include <QApplication>
#include <QCommandLineParser>
#include <QFileDialog>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCommandLineParser parser;
  const QCommandLineOption open("open"), openMany("open-many"), save("save"), folder("folder");
  const QCommandLineOption title("caption", "The dialog's title.", "text");
  const QCommandLineOption start("start", "The folder or file the dialog starts with.", "path");
  const QCommandLineOption filter("filter", "The name filters, separated by ;;.", "text");
  parser.addOptions({open, openMany, save, folder, title, start, filter});
  if (!parser.parse(QCoreApplication::arguments())) {
    std::fprintf(stderr, "qora-file-chooser: %s\n", qPrintable(parser.errorText()));
    return 2;
  }
  const QString caption = parser.value(title);
  const QString from = parser.value(start);
  const QString filters = parser.value(filter);
  QStringList chosen;
  if (parser.isSet(openMany)) {
    chosen = QFileDialog::getOpenFileNames(nullptr, caption, from, filters);
  } else if (parser.isSet(save)) {
    chosen << QFileDialog::getSaveFileName(nullptr, caption, from, filters);
  } else if (parser.isSet(folder)) {
    chosen << QFileDialog::getExistingDirectory(nullptr, caption, from,
                                                QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
  } else if (parser.isSet(open)) {
    chosen << QFileDialog::getOpenFileName(nullptr, caption, from, filters, nullptr, QFileDialog::ReadOnly);
  } else {
    std::fprintf(stderr, "qora-file-chooser: one of --open, --open-many, --save or --folder is needed\n");
    return 2;
  }
  chosen.removeAll(QString());
  if (chosen.isEmpty()) return 1;
  for (const QString& path : chosen) {
    const QByteArray bytes = path.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\0', stdout);
  }
  return 0;
}
