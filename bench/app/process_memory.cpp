/*
 * Walks /proc to measure resident memory and count processes, for one pid or for it and its
 * descendants. Each tree query takes a new snapshot of the parent links, grows the set of
 * descendants from it and then reads each member's status. Nothing is kept between calls, and a
 * process that ends in between adds 0.
 */
#include "bench/app/process_memory.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <map>
#include <set>

namespace bench {

namespace {

std::map<qint64, qint64> ParentsOfAll() {
  std::map<qint64, qint64> parent;
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
    bool numeric = false;
    const qint64 pid = entry.toLongLong(&numeric);
    if (!numeric) continue;
    QFile stat("/proc/" + entry + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    // The command name may hold spaces and parentheses: the fields start after the last ')'.
    const int close = text.lastIndexOf(')');
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // For "7 (a b) S 3 ..." the cut leaves "S 3 ...", so fields[1] is the parent, 3.
    if (fields.size() > 1) parent[pid] = fields[1].toLongLong();
  }
  return parent;
}

std::set<qint64> Tree(qint64 root) {
  const std::map<qint64, qint64> parent = ParentsOfAll();
  std::set<qint64> tree{root};
  // Repeats until a pass adds nothing: the map runs in pid order, and a child can have a lower pid
  // than its parent.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent) {
      if (tree.count(ppid) && !tree.count(pid)) grew = tree.insert(pid).second;
    }
  }
  return tree;
}

qint64 VmRssKb(qint64 pid) {
  QFile file(QString("/proc/%1/status").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
  }
  return 0;
}

}  // namespace

double RssMb(qint64 pid) { return VmRssKb(pid) / 1024.0; }

double TreeRssMb(qint64 pid) {
  qint64 kb = 0;
  for (qint64 member : Tree(pid)) kb += VmRssKb(member);
  return kb / 1024.0;
}

int DescendantCount(qint64 pid) { return static_cast<int>(Tree(pid).size()) - 1; }

}  // namespace bench
