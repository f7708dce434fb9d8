#include "appcore/resource_string.h"

#include "appcore/zv_logging.h"

#include <QCoreApplication>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

QMap<int, ZvResStr*>* ZvResStr::ZvResStrs = nullptr;
int ZvResStr::totalZvResStrs = 0;

namespace {

QString translated(const QString& text) {
  return QCoreApplication::translate("ZvResStr", text.toLocal8Bit().constData());
}

// Whether the file may override the program's texts: it must belong to root or to us and be
// writable by nobody else (the texts reach every screen, the style-sheet path included).
bool trustedOverrideFile(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

ZvResStr::ZvResStr(int id_, const char* defaultText) : id(id_), m_text(translated(QString::fromUtf8(defaultText))) {
  registerSelf();
}

ZvResStr::ZvResStr(int id_, const QString& defaultText) : id(id_), m_text(translated(defaultText)) {
  registerSelf();
}

void ZvResStr::registerSelf() {
  if (!ZvResStrs) ZvResStrs = new QMap<int, ZvResStr*>();
  ++totalZvResStrs;
  ZvResStrs->insert(id, this);  // a later string with the same identifier takes its place
}

ZvResStr::~ZvResStr() {
  // The entry stays until the last one goes (they all go together at process exit).
  if (--totalZvResStrs == 0) {
    delete ZvResStrs;
    ZvResStrs = nullptr;
  }
}

QString ZvResStr::text() const {
  return translated(m_text);
}

void ZvResStr::setText(const QString& text) {
  m_text = text;
}

bool ZvResStr::setResourceText(int id, QString text) {
  if (id == 1) text.replace(QLatin1String("\\n"), QLatin1String("\n"));
  if (!ZvResStrs) return false;
  auto it = ZvResStrs->find(id);
  if (it == ZvResStrs->end()) return false;
  it.value()->setText(text);
  return true;
}

// Grammar of the file: each read takes at most 2047 bytes up to and including a line feed (a
// longer line is read in pieces, each taken as a line of its own). Lines starting with "#" are
// comments. One trailing line feed, then one carriage return, are dropped. The identifier is the
// text before the first blank (not a number: 0); the next word up to the second blank is
// ignored; the text is the rest of the line as Latin-1, ending early at a zero byte.
bool ZvResStr::loadResourceStringsFromFile(QString path) {
  return loadResourceStrings(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC), path);
}

bool ZvResStr::loadResourceStringsFromFile(int dirfd, QString name) {
  if (dirfd < 0) return false;
  return loadResourceStrings(::openat(dirfd, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC),
                             name);
}

bool ZvResStr::loadResourceStrings(int fd, const QString& path) {
  if (fd < 0) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> file(::fdopen(fd, "rb"), &std::fclose);
  if (!file) {
    ::close(fd);
    return false;
  }
  if (!trustedOverrideFile(fileno(file.get()))) {
    TSLOG_WARN("Resource file %s ignored: it must belong to root or this user and be writable by no one else",
               QFile::encodeName(path).constData());
    return false;
  }
  char buffer[2048];
  while (std::fgets(buffer, sizeof buffer, file.get())) {
    size_t length = std::strlen(buffer);
    if (length == 0 || buffer[0] == '#') continue;
    if (buffer[length - 1] == '\n') buffer[--length] = '\0';
    if (length > 0 && buffer[length - 1] == '\r') buffer[--length] = '\0';

    const char* firstBlank = std::strchr(buffer, ' ');
    if (!firstBlank) continue;
    const char* secondBlank = std::strchr(firstBlank + 1, ' ');
    if (!secondBlank) continue;
    bool ok = false;
    int id = QByteArray(buffer, static_cast<int>(firstBlank - buffer)).toInt(&ok);
    if (!ok) id = 0;
    setResourceText(id, QString::fromLatin1(secondBlank + 1));
  }
  return true;
}
