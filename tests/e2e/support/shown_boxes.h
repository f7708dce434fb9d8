// What the program's message boxes said, from its log: the program logs every box it shows as
// "Message box shown (code N): text", with the text as the box shows it, before the box opens.
// The program turns its accessibility off, so a test that drives its window from outside cannot
// read a box's words from the window itself.
#pragma once

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>

namespace e2e {

struct LoggedBox {
  int code = 0;
  QString text;
};

// The boxes a piece of the program's log says were shown, in the order they were.
inline QList<LoggedBox> BoxesInLog(const QByteArray& log) {
  static const QRegularExpression line(QStringLiteral("Message box shown \\(code (-?\\d+)\\): ([^\\n]*)"));
  QList<LoggedBox> out;
  for (auto it = line.globalMatch(QString::fromUtf8(log)); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    out.append(LoggedBox{m.captured(1).toInt(), m.captured(2)});
  }
  return out;
}

}  // namespace e2e
