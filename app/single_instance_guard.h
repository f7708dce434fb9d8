// Only one instance of the application runs at a time. The first claims a one-byte
// shared-memory segment and listens on a local socket, both named after one key; a later
// instance finds the segment, connects to the socket (the connection is the message) and ends,
// and the first brings its window to the front.
//
// The segment's native key and the socket are files in a private folder (0700, owned by this
// user): QORA_RUNTIME_DIR when set, else /run/qora-client/ for root, else "qora-client" under
// XDG_RUNTIME_DIR (or the temporary folder). Removing a stale socket there touches nothing of
// anyone else's.
#pragma once

#include <QObject>
#include <QSharedMemory>
#include <QString>

#include <optional>

class QLocalServer;
class QLocalSocket;

class SingleInstanceGuard : public QObject {
  Q_OBJECT

 public:
  explicit SingleInstanceGuard(const QString& key, const QString& folder = DefaultFolder());
  ~SingleInstanceGuard() override;

  // True when this process is now the single instance; false when another instance answered,
  // or the folder, the segment or the server could not be made (the reason goes to stderr).
  bool CheckAndCreateSingleInstance();

  static QString DefaultFolder();
  QString SegmentKeyPath() const;
  QString ServerPath() const;

 signals:
  // Emitted by the first instance each time a later one connects.
  void DuplicateInstanceDetected();

 private:
  bool PrepareFolder() const;
  // One round of the check: false when another instance answered or the segment is taken.
  bool ClaimSegment();
  // Detaches from a segment that no instance listens for, which removes it when nothing else
  // holds it, and keeps its key file's inode so that the key stays the one just cleared.
  void ClearLeftover();

  QString key;
  // Made anew for every round: once create() has been called, a QSharedMemory with a native key
  // fails every later attach() and create() ("unable to set key on lock"), so a second round on
  // the same object could never succeed.
  std::optional<QSharedMemory> sharedMemory;
  QLocalServer* server = nullptr;
  QLocalSocket* socket = nullptr;
  QString folder_;
  bool anotherAnswered_ = false;
};
