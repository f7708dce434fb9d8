// The single-instance guard on its own: a second guard in the same folder is turned away and
// knocks on the first; a segment left by a killed instance whose folder has since been removed
// does not stop a start in a fresh folder whose key file reuses the removed file's inode.
#include "app/single_instance_guard.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>

namespace {

// The system key a native key file stands for, as the segment's owner computes it.
key_t KeyOf(const QString& path) {
  return ftok(QFile::encodeName(path).constData(), 'Q');
}

ino_t InodeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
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
    QTemporaryDir scratch;
    const QString folder = scratch.path() + "/run";
    const SingleInstanceGuard names("guard-test", folder);
    QVERIFY(QDir().mkpath(folder));
    QFile keyFile(names.SegmentKeyPath());
    QVERIFY(keyFile.open(QIODevice::WriteOnly));
    keyFile.close();
    const ino_t removedInode = InodeOf(names.SegmentKeyPath());
    const key_t key = KeyOf(names.SegmentKeyPath());
    QVERIFY(key != -1);
    const int stale = shmget(key, 1, 0600 | IPC_CREAT | IPC_EXCL);
    if (stale < 0) QSKIP("a segment with this key exists already: not this test's to remove");
    QVERIFY(QFile::remove(names.SegmentKeyPath()));

    SingleInstanceGuard guard("guard-test", folder);
    const bool started = guard.CheckAndCreateSingleInstance();
    const bool sameInode = InodeOf(names.SegmentKeyPath()) == removedInode;
    shmctl(stale, IPC_RMID, nullptr);  // gone already when the guard took it over
    if (started && !sameInode) QSKIP("the file system gave the fresh key file another inode: nothing collided");
    QVERIFY2(started, "a stale segment with the fresh key file's key stopped the start");
  }
};

QTEST_GUILESS_MAIN(SingleInstanceGuardTest)
#include "single_instance_guard_test.moc"
