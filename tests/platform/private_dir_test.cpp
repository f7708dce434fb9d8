// The private folder of the program (the application directory) and what lies in it, through
// descriptors: each row plants what another user (or a mistake) could have put there and checks
// that nothing is followed or touched.
#include "platform/private_dir.h"
#include "platform/session_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Plants links, foreign files and folders open to others, then checks that the descriptor-based
// calls refuse them or remove only the link itself. Each test gets two temporary folders: one
// plays the private folder and is handed over as an open descriptor, the other holds what the
// planted links point to. A snapshot of owner, mode, size and time taken before a call and
// compared after it shows whether the target was touched. Checks that need files of another user
// run only as root.
struct Facts {
  uid_t uid;
  mode_t mode;
  off_t size;
  long long mtime_ns;
  bool operator==(const Facts& o) const { return uid == o.uid && mode == o.mode && size == o.size && mtime_ns == o.mtime_ns; }
};

// Uses lstat, so a link is described itself and not what it points to.
Facts facts(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  // Seconds and nanoseconds are joined into one number, so two changes within the same second can
  // still differ: 2 s and 5 ns give 2000000005.
  return {st.st_uid, st.st_mode, st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
}

class PrivateDir : public ::testing::Test {
 protected:
  // The targets belong to the user running the test and are readable, so plain permissions would
  // not stop a call that followed a link to them.
  void SetUp() override {
    write_file(target_ / "file", "target", 0644);
    ::mkdir((target_ / "folder").c_str(), 0755);
    write_file(target_ / "folder/inside", "inside", 0644);
    fd_ = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd_, 0);
  }
  // Runs before the members are destroyed, so the descriptor is closed before TempDir deletes the
  // folder.
  void TearDown() override { ::close(fd_); }
  Facts file_before() { return facts(target_ / "file"); }

  TempDir dir_;
  TempDir target_;
  int fd_ = -1;
};

TEST_F(PrivateDir, FilesAreNeverOpenedThroughALinkOrOfAnotherUser) {
  const Facts before = facts(target_ / "file");
  ASSERT_EQ(::symlink((target_ / "file").c_str(), (dir_ / "link").c_str()), 0);
  std::string error;
  // O_CREAT must not get past the link either: the name is taken, and the call has to fail rather
  // than open or create the target.
  EXPECT_LT(platform_open_private_file(fd_, "link", O_RDWR | O_APPEND | O_CREAT, &error), 0);
  EXPECT_EQ(error, "link is a link");
  // The name has to stay inside the folder; this one would lead to its parent.
  EXPECT_LT(platform_open_private_file(fd_, "../x", O_RDWR | O_CREAT, &error), 0);
  // A new file: created 0600; an existing one of ours is narrowed to 0600.
  int fd = platform_open_private_file(fd_, "new.log", O_RDWR | O_APPEND | O_CREAT, &error);
  ASSERT_GE(fd, 0) << error;
  ::close(fd);
  // The mask drops the file type bits that st_mode also carries and leaves the permissions.
  EXPECT_EQ(facts(dir_ / "new.log").mode & 07777, 0600u);
  ::chmod((dir_ / "new.log").c_str(), 0644);
  // The mode was widened to 0644 just before; opening narrows it again even when the file is
  // opened only for reading.
  fd = platform_open_private_file(fd_, "new.log", O_RDONLY, &error);
  ASSERT_GE(fd, 0) << error;
  ::close(fd);
  EXPECT_EQ(facts(dir_ / "new.log").mode & 07777, 0600u);
  ::mkdir((dir_ / "folder").c_str(), 0700);
  EXPECT_LT(platform_open_private_file(fd_, "folder", O_RDONLY, &error), 0);
  // Only root can give a file to another user. The rest of the test runs for everybody, so this is
  // a condition and not a skip.
  if (::geteuid() == 0) {
    write_file(dir_ / "theirs", "x", 0600);
    ::chown((dir_ / "theirs").c_str(), kNobody, kNobody);
    EXPECT_LT(platform_open_private_file(fd_, "theirs", O_RDONLY, &error), 0);
    EXPECT_NE(error.find("belongs to user nobody (65534)"), std::string::npos) << error;
    EXPECT_EQ(facts(dir_ / "theirs").mode & 07777, 0600u);
  }
  // A write would show in size or time, a changed mode or owner in the other two fields.
  EXPECT_EQ(facts(target_ / "file"), before);
}

TEST_F(PrivateDir, SubfoldersAreNeverFollowedOrOfOthers) {
  const Facts before = facts(target_ / "folder");
  ASSERT_EQ(::symlink((target_ / "folder").c_str(), (dir_ / "logs").c_str()), 0);
  std::string error;
  // Asking for the folder to be created does not help when a link already has its name.
  EXPECT_LT(platform_open_private_subdir(fd_, "logs", true, &error), 0);
  EXPECT_EQ(error, "logs is a link or not a folder");
  EXPECT_EQ(facts(target_ / "folder"), before);
  int made = platform_open_private_subdir(fd_, "fresh", true, &error);
  ASSERT_GE(made, 0) << error;
  ::close(made);
  EXPECT_EQ(facts(dir_ / "fresh").mode & 07777, 0700u);
  ::mkdir((dir_ / "open").c_str(), 0777);
  ::chmod((dir_ / "open").c_str(), 0777);
  // The chmod after mkdir is needed because the umask trims the mode given to mkdir: 0777 with
  // umask 022 becomes 0755, which would not be open to others.
  EXPECT_LT(platform_open_private_subdir(fd_, "open", false, &error), 0);
  EXPECT_EQ(error, "open: other users may write in it");
  EXPECT_EQ(platform_private_entry_problem(fd_, "logs", ::geteuid()), "logs is a link");
  EXPECT_EQ(platform_private_entry_problem(fd_, "open", ::geteuid()), "open: other users may write in it");
  // A missing entry is no problem, so the answer is empty, the same as for a good one.
  EXPECT_EQ(platform_private_entry_problem(fd_, "missing", ::geteuid()), "");
}

TEST_F(PrivateDir, RemovingATreeFollowsNoLink) {
  ::mkdir((dir_ / "Downloads").c_str(), 0700);
  ::mkdir((dir_ / "Downloads/App").c_str(), 0700);
  write_file(dir_ / "Downloads/App/file", "x", 0600);
  ASSERT_EQ(::symlink((target_ / "folder").c_str(), (dir_ / "Downloads/App/to-folder").c_str()), 0);
  ASSERT_EQ(::symlink((target_ / "file").c_str(), (dir_ / "Downloads/to-file").c_str()), 0);
  // Taken after the links are made and before the removal. Deleting an entry inside the target
  // folder would change that folder's time.
  const Facts folder = facts(target_ / "folder");
  const Facts file = facts(target_ / "file");
  std::string error;
  EXPECT_TRUE(platform_remove_tree_at(fd_, "Downloads", &error)) << error;
  // file_exists does not follow links, so even a dangling link left under this name would be
  // noticed.
  EXPECT_FALSE(file_exists(dir_ / "Downloads"));
  EXPECT_EQ(facts(target_ / "folder"), folder);
  EXPECT_EQ(facts(target_ / "file"), file);
  EXPECT_TRUE(file_exists(target_ / "folder/inside"));
  // A link in the entry's own place is removed, its target stays.
  ASSERT_EQ(::symlink((target_ / "folder").c_str(), (dir_ / "Staging").c_str()), 0);
  EXPECT_TRUE(platform_remove_tree_at(fd_, "Staging", &error)) << error;
  EXPECT_TRUE(file_exists(target_ / "folder/inside"));
  // Nothing to remove counts as success, so callers need not check first.
  EXPECT_TRUE(platform_remove_tree_at(fd_, "never-there", &error));
}

TEST_F(PrivateDir, ThePathToTheFolderMustBeOursAlone) {
  EXPECT_EQ(platform_private_path_problem(dir_.path(), ::geteuid()), "");
  EXPECT_EQ(platform_private_path_problem("relative", ::geteuid()), "it is not an absolute path");
  ::mkdir((dir_ / "open").c_str(), 0777);
  ::chmod((dir_ / "open").c_str(), 0777);
  ::mkdir((dir_ / "open/app").c_str(), 0700);
  // The folder itself is ours with mode 0700; the fault lies one level up, so the whole path is
  // checked and the message names the parent.
  EXPECT_EQ(platform_private_path_problem(dir_ / "open/app", ::geteuid()),
            "it lies in " + (dir_ / "open") + ", in which other users may write");
  // The sticky bit keeps others from moving what is not theirs: /tmp itself is fine.
  ::chmod((dir_ / "open").c_str(), 01777);
  EXPECT_EQ(platform_private_path_problem(dir_ / "open/app", ::geteuid()), "");
  // The checks above have already run for any user; those below need chown.
  SKIP_UNLESS_ROOT();
  ::mkdir((dir_ / "users").c_str(), 0755);
  ::chown((dir_ / "users").c_str(), kNobody, kNobody);
  ::mkdir((dir_ / "users/app").c_str(), 0700);
  // The owner of a parent can rename or replace what lies in it, even a folder of root's with mode
  // 0700.
  EXPECT_EQ(platform_private_path_problem(dir_ / "users/app", 0),
            "it lies in " + (dir_ / "users") + ", which belongs to user nobody (65534), who could replace it");
  ::chown((dir_ / "users/app").c_str(), kNobody, kNobody);
  // The parent still belongs to nobody, but the folder's own owner is reported first.
  EXPECT_EQ(platform_private_path_problem(dir_ / "users/app", 0),
            "it belongs to user nobody (65534), not to user root (0)");
}

}  // namespace
