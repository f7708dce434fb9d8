// The single-instance guard on its own: a second guard in the same folder is turned away and
// knocks on the first; a segment left by a killed instance whose folder has since been removed
// does not stop a start in a fresh folder whose key file reuses the removed file's inode; a
// segment left in the same folder is taken over at its own key.
#include "app/single_instance_guard.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The system key a native key file stands for, as the segment's owner computes it.
key_t KeyOf(const QString& path) {
  return ftok(QFile::encodeName(path).constData(), 'Q');
}

ino_t InodeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

constexpr int kNoSetUp = -2;
// Folders tried before a case gives up on meeting its collision.
constexpr int kAttempts = 50;

// What a killed instance leaves: the key file in the folder and a segment of its key that no one
// holds. The segment's id; -1 when a segment of that key exists already, kNoSetUp when the folder
// or the file could not be made. inode: the key file's.
int LeaveSegment(const QString& folder, const QString& keyPath, ino_t* inode) {
  QFile keyFile(keyPath);
  if (!QDir().mkpath(folder) || !keyFile.open(QIODevice::WriteOnly)) return kNoSetUp;
  keyFile.close();
  *inode = InodeOf(keyPath);
  const key_t key = KeyOf(keyPath);
  if (key == -1) return kNoSetUp;
  return shmget(key, 1, 0600 | IPC_CREAT | IPC_EXCL);
}

}  // namespace

class SingleInstanceGuardTest : public QObject {
  Q_OBJECT

 private slots:
  void secondGuardInTheSameFolderKnocks() {
    QTemporaryDir scratch;
    const QString folder = scratch.path() + "/run";
    SingleInstanceGuard first("guard-test", folder);
    QVERIFY(first.CheckAndCreateSingleInstance());
    QSignalSpy knocked(&first, &SingleInstanceGuard::DuplicateInstanceDetected);
    {
      SingleInstanceGuard second("guard-test", folder);
      QVERIFY(!second.CheckAndCreateSingleInstance());
    }
    QTRY_COMPARE_WITH_TIMEOUT(knocked.count(), 1, 5000);
  }

  // A killed instance keeps its segment while its folder (and key file) goes; the freed inode
  // is what the next fresh folder's key file gets on most file systems, and so the same key.
  void staleSegmentOfARemovedFolderIsTakenOver() {
    // Keys are 16 bits of an inode, and tests running beside this one make files and segments
    // too: a key that is taken already, or an inode the file system did not hand out again, is
    // no collision to test; another folder is tried.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      QTemporaryDir scratch;
      const QString folder = scratch.path() + "/run";
      const SingleInstanceGuard names("guard-test", folder);
      ino_t removedInode = 0;
      const int stale = LeaveSegment(folder, names.SegmentKeyPath(), &removedInode);
      QVERIFY(stale != kNoSetUp);
      if (stale < 0) continue;  // a segment with this key exists already: not this test's to remove
      QVERIFY(QFile::remove(names.SegmentKeyPath()));

      SingleInstanceGuard guard("guard-test", folder);
      const bool started = guard.CheckAndCreateSingleInstance();
      const bool sameInode = InodeOf(names.SegmentKeyPath()) == removedInode;
      shmctl(stale, IPC_RMID, nullptr);  // gone already when the guard took it over
      QVERIFY2(started, "a stale segment with the fresh key file's key stopped the start");
      if (sameInode) return;
    }
    QSKIP("no folder's key file reused the removed file's inode: nothing collided");
  }

  // A killed instance's segment in the same folder: the next start clears it and claims the same
  // key again. Were the key file made afresh, its new inode could name another run's leftover
  // segment (hundreds of them pile up on a test machine), and that start ended without a word.
  // A second link of the test keeps the old inode from being handed out again, so a fresh file
  // would show here as another inode.
  void leftoverSegmentInTheFolderIsTakenOverAtItsKey() {
    // A key that is taken already (see above): another folder.
    std::unique_ptr<QTemporaryDir> dir;
    int stale = -1;
    ino_t inode = 0;
    for (int attempt = 0; attempt < kAttempts && stale < 0; ++attempt) {
      dir = std::make_unique<QTemporaryDir>();
      stale = LeaveSegment(dir->path() + "/run", SingleInstanceGuard("guard-test", dir->path() + "/run").SegmentKeyPath(),
                           &inode);
      QVERIFY(stale != kNoSetUp);
    }
    if (stale < 0) QSKIP("every key tried was taken already");
    QTemporaryDir& scratch = *dir;
    const QString folder = scratch.path() + "/run";
    const SingleInstanceGuard names("guard-test", folder);
    const QString held = scratch.path() + "/held";
    QVERIFY(::link(QFile::encodeName(names.SegmentKeyPath()).constData(), QFile::encodeName(held).constData()) == 0);

    SingleInstanceGuard guard("guard-test", folder);
    const bool started = guard.CheckAndCreateSingleInstance();
    struct shmid_ds state {};
    const bool leftoverGone = shmctl(stale, IPC_STAT, &state) != 0;
    if (!leftoverGone) shmctl(stale, IPC_RMID, nullptr);
    QVERIFY2(started, "the leftover segment stopped the start");
    QVERIFY2(leftoverGone, "the leftover segment is still there");
    QCOMPARE(InodeOf(names.SegmentKeyPath()), inode);
    QVERIFY2(!QFile::exists(names.SegmentKeyPath() + ".kept"), "the second name of the key file stayed");
    // A later start still meets the instance at that key.
    SingleInstanceGuard second("guard-test", folder);
    QVERIFY(!second.CheckAndCreateSingleInstance());
  }
};

QTEST_GUILESS_MAIN(SingleInstanceGuardTest)
#include "single_instance_guard_test.moc"
