// The TCP ports a process listens on, read from /proc as any tool outside the process would: the
// socket inodes among its open files matched against the kernel's table of listening sockets.
// A service that starts shows as a port that was not there before.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace e2e {

inline QSet<int> ListeningPorts(pid_t pid) {
  QSet<QString> inodes;
  const QString fds = QString("/proc/%1/fd").arg(pid);
  for (const QString& fd : QDir(fds).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
    const QString target = QFileInfo(fds + "/" + fd).symLinkTarget();
    // "socket:[12345]" (symLinkTarget makes it an absolute path: keep what is in the brackets).
    const int open = target.indexOf("socket:[");
    if (open >= 0) inodes.insert(target.mid(open + 8).section(']', 0, 0));
  }
  QSet<int> ports;
  for (const char* table : {"tcp", "tcp6"}) {
    QFile file(QString("/proc/%1/net/%2").arg(pid).arg(table));
    if (!file.open(QIODevice::ReadOnly)) continue;
    file.readLine();  // the heading
    while (!file.atEnd()) {
      // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode"
      const QStringList f = QString::fromLatin1(file.readLine()).simplified().split(' ');
      if (f.size() < 10 || f[3] != "0A" || !inodes.contains(f[9])) continue;
      ports.insert(f[1].section(':', -1).toInt(nullptr, 16));
    }
  }
  return ports;
}

}  // namespace e2e
