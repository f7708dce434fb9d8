#include "app/single_instance_guard.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kRuntimeDirEnv = "QORA_RUNTIME_DIR";
const QLatin1String kFolderName("qora-client");

void complain(const QString& what) {
  std::fprintf(stderr, "qora-client: single-instance check: %s\n", what.toLocal8Bit().constData());
}

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString& key, const QString& folder)
    : QObject(nullptr), key(key), folder_(QDir::cleanPath(folder)) {}

SingleInstanceGuard::~SingleInstanceGuard() {
  if (socket) {
    socket->disconnectFromServer();
    delete socket;
    socket = nullptr;
  }
  if (server) {
    if (sharedMemory) sharedMemory->detach();
    server->close();
    delete server;
    server = nullptr;
  }
}

QString SingleInstanceGuard::DefaultFolder() {
  const QString own = qEnvironmentVariable(kRuntimeDirEnv);
  if (!own.isEmpty()) return own;
  if (geteuid() == 0) return QStringLiteral("/run/") + kFolderName;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty()) return runtime + QLatin1Char('/') + kFolderName;
  return QDir::tempPath() + QLatin1Char('/') + kFolderName + QLatin1Char('-') + QString::number(geteuid());
}

QString SingleInstanceGuard::SegmentKeyPath() const {
  return folder_ + QLatin1Char('/') + key + QStringLiteral(".shm");
}

QString SingleInstanceGuard::ServerPath() const {
  return folder_ + QLatin1Char('/') + key + QStringLiteral(".sock");
}

bool SingleInstanceGuard::PrepareFolder() const {
  const QByteArray path = QFile::encodeName(folder_);
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
    complain(QStringLiteral("cannot create %1: %2").arg(folder_, QString::fromLocal8Bit(strerror(errno))));
    return false;
  }
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    complain(QStringLiteral("%1 is not a folder of this user").arg(folder_));
    return false;
  }
  if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) {
    complain(QStringLiteral("cannot make %1 private").arg(folder_));
    return false;
  }
  return true;
}

bool SingleInstanceGuard::ClaimSegment() {
  // The segment's system key comes from the key file's inode. The file must exist before the
  // look-up: otherwise the look-up finds nothing, and the file made by create() may reuse the
  // inode of a removed folder's file whose killed instance left its segment behind; create()
  // then fails on that stale segment.
  const int fd = ::open(QFile::encodeName(SegmentKeyPath()).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  sharedMemory.emplace();
  sharedMemory->setNativeKey(SegmentKeyPath());
  if (sharedMemory->attach(QSharedMemory::ReadWrite)) {
    if (!socket) socket = new QLocalSocket();
    socket->connectToServer(ServerPath(), QIODevice::WriteOnly);
    if (socket->waitForConnected(1000)) {
      anotherAnswered_ = true;
      return false;
    }
    socket->abort();
    // A segment without a listener is what an instance that was killed leaves behind.
    ClearLeftover();
  }
  return sharedMemory->create(1, QSharedMemory::ReadWrite);
}

void SingleInstanceGuard::ClearLeftover() {
  // The last detach of a segment removes it and its key file. A key file made afresh by create()
  // gets whatever inode the file system hands out, and so a key that may belong to another
  // leftover segment (of any earlier run on this machine): create() then fails. The key file's
  // inode is kept under a second name and put back, so the key is the one just cleared.
  const QByteArray path = QFile::encodeName(SegmentKeyPath());
  const QByteArray kept = path + ".kept";
  ::unlink(kept.constData());
  const bool keeping = ::link(path.constData(), kept.constData()) == 0;
  sharedMemory->detach();
  // A segment still held elsewhere keeps its file: rename() of two links of one file does
  // nothing, so the second name is removed either way.
  if (keeping) ::rename(kept.constData(), path.constData());
  ::unlink(kept.constData());
}

bool SingleInstanceGuard::CheckAndCreateSingleInstance() {
  if (!PrepareFolder()) return false;
  // A round can meet a segment that is still held (an instance between its claim and its
  // listening, which answers a moment later): a few rounds, each on a fresh object.
  bool claimed = false;
  for (int round = 0; round < 4 && !claimed && !anotherAnswered_; ++round) claimed = ClaimSegment();
  if (anotherAnswered_) return false;
  if (!claimed) {
    complain(QStringLiteral("cannot claim the segment of %1: %2").arg(SegmentKeyPath(), sharedMemory->errorString()));
    return false;
  }
  server = new QLocalServer();
  QLocalServer::removeServer(ServerPath());
  if (!server->listen(ServerPath())) {
    complain(QStringLiteral("cannot listen on %1: %2").arg(ServerPath(), server->errorString()));
    return false;
  }
  // The connection itself is the message. Each one is taken and closed, so that knocks do not
  // pile up in the server's queue (a full queue would stop it accepting the next).
  connect(server, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* knock = server->nextPendingConnection()) {
      knock->abort();
      knock->deleteLater();
      emit DuplicateInstanceDetected();
    }
  });
  return true;
}
