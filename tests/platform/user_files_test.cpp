// Paths the desktop user chose, reached with the user's rights: run as root for the user nobody
// (PKEXEC_UID=65534), each row opens or makes a path through a process of that user and checks
// what came back and that nothing the user could not touch alone was touched.
#include "platform/session_test_support.h"
#include "platform/user_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks that files are opened and folders made with the rights of the desktop user even though
// the calling process is root. The fixture builds a folder of root's next to one of the user's,
// with links leading from the second into the first, and sets PKEXEC_UID so that nobody() resolves
// to that user. Each attempt is then judged by its result and by whether root's folder stayed as
// it was. The fixture's tests need root and are skipped otherwise; the last test covers the case
// without a switch of user.
struct Seen {
  bool exists = false;
  uid_t uid = 0;
  mode_t mode = 0;
  off_t size = 0;
  bool operator==(const Seen& o) const { return exists == o.exists && uid == o.uid && mode == o.mode && size == o.size; }
};

// Uses lstat, so a link is described itself and not what it points to. A path that cannot be
// examined gives the default value with exists false.
Seen seen(const std::string& path) {
  struct stat st;
  Seen s;
  if (::lstat(path.c_str(), &st) != 0) return s;
  return {true, st.st_uid, st.st_mode, st.st_size};
}

// Reads the user from the environment, so PKEXEC_UID must be set before the call. It uses EXPECT
// because an ASSERT cannot be used in a function that returns a value.
InvokingUser nobody() {
  InvokingUser user;
  std::string error;
  EXPECT_TRUE(platform_invoking_user(&user, &error)) << error;
  return user;
}

class UserFiles : public ::testing::Test {
 protected:
  // Only root can give files to another user. The temporary folder is opened to 0755 at the end,
  // since the user has to pass through it to reach the "user" folder.
  void SetUp() override {
    SKIP_UNLESS_ROOT();
    ::mkdir((root_ / "user").c_str(), 0755);
    ::chown((root_ / "user").c_str(), kNobody, kNobody);
    ::mkdir((root_ / "private").c_str(), 0700);
    write_file(root_ / "private/shadow", "secret", 0600);
    write_file(root_ / "user/mine.txt", "mine", 0600);
    ::chown((root_ / "user/mine.txt").c_str(), kNobody, kNobody);
    ::chmod(root_.path().c_str(), 0755);
    ::symlink((root_ / "private/planted").c_str(), (root_ / "user/link-into-private").c_str());
    ::symlink((root_ / "private/shadow").c_str(), (root_ / "user/link-to-shadow").c_str());
  }

  NoInvokingUser clean_;
  // Members are built in declaration order, so the variable is set after clean_ has done its work;
  // swapping the two could undo it.
  ScopedEnv user_{"PKEXEC_UID", "65534"};
  TempDir root_;
};

TEST_F(UserFiles, OpenRows) {
  // The target of link-into-private does not exist, so opening the link with O_CREAT would make a
  // file in root's folder. That row leaves out O_EXCL on purpose: O_EXCL refuses any link by
  // itself, and the user's rights would not be tested.
  struct Row {
    const char* label;
    std::string path;
    int flags;
    bool opens;
    std::string content;  // read back for O_RDONLY rows that open
  } rows[] = {
      {"a file only root may read", root_ / "private/shadow", O_RDONLY, false, ""},
      {"a link to it in the user's folder", root_ / "user/link-to-shadow", O_RDONLY, false, ""},
      {"the user's own file", root_ / "user/mine.txt", O_RDONLY, true, "mine"},
      {"a new file in the user's folder", root_ / "user/new.pdf", O_WRONLY | O_CREAT | O_EXCL, true, ""},
      {"a new file through a link into root's folder", root_ / "user/link-into-private", O_WRONLY | O_CREAT, false, ""},
      {"a new file in root's folder", root_ / "private/new.pdf", O_WRONLY | O_CREAT | O_EXCL, false, ""},
      {"an existing file is not replaced", root_ / "user/mine.txt", O_WRONLY | O_CREAT | O_EXCL, false, ""},
      {"a relative path", "user/mine.txt", O_RDONLY, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const Seen before = seen(root_ / "private/shadow");
    std::string error;
    const int fd = platform_open_as_user(nobody(), row.path, row.flags, 0666, &error);
    EXPECT_EQ(fd >= 0, row.opens) << error;
    if (fd >= 0) {
      // O_RDONLY is 0 and cannot be tested as a bit, so a row counts as reading when O_WRONLY is
      // absent.
      if (!(row.flags & O_WRONLY)) {
        char buffer[64] = {};
        // One byte less than the zeroed buffer is read, so the text stays terminated.
        EXPECT_EQ(::read(fd, buffer, sizeof buffer - 1), static_cast<ssize_t>(row.content.size()));
        EXPECT_EQ(std::string(buffer), row.content);
      } else {
        struct stat st;
        ASSERT_EQ(::fstat(fd, &st), 0);
        EXPECT_EQ(st.st_uid, kNobody);
        // 0666 requested, less 022, gives 0644.
        EXPECT_EQ(st.st_mode & 07777, 0644u);  // the user's umask 022
      }
      ::close(fd);
    } else {
      EXPECT_FALSE(error.empty());
    }
    // Runs for rows that open as well as for those that fail: owner, mode and size of root's file
    // must not have moved.
    EXPECT_EQ(seen(root_ / "private/shadow"), before);
    EXPECT_FALSE(file_exists(root_ / "private/planted"));
    EXPECT_FALSE(file_exists(root_ / "private/new.pdf"));
  }
}

TEST_F(UserFiles, FoldersAreMadeAsTheUser) {
  std::string error;
  // Neither a nor b exists yet, so the missing parent is made too, and both must belong to the
  // user.
  ASSERT_TRUE(platform_make_folder_as_user(nobody(), root_ / "user/a/b", &error)) << error;
  EXPECT_EQ(seen(root_ / "user/a").uid, kNobody);
  EXPECT_EQ(seen(root_ / "user/a/b").uid, kNobody);
  // A folder that is already there and writable counts as success, so the call can be repeated.
  EXPECT_TRUE(platform_make_folder_as_user(nobody(), root_ / "user/a/b", &error)) << error;
  EXPECT_FALSE(platform_make_folder_as_user(nobody(), root_ / "private/x", &error));
  EXPECT_FALSE(file_exists(root_ / "private/x"));
  // A folder there already in which the user may not write.
  EXPECT_FALSE(platform_make_folder_as_user(nobody(), root_ / "private", &error));
  // The path exists but is a file, which must not pass for a folder.
  EXPECT_FALSE(platform_make_folder_as_user(nobody(), root_ / "user/mine.txt", &error));
}

// Without a desktop user to switch to, the path is opened as the process itself.
TEST(UserFilesWithoutSwitch, OpensDirectly) {
  NoInvokingUser clean;
  TempDir dir;
  write_file(dir / "f", "x", 0600);
  InvokingUser me;
  std::string error;
  ASSERT_TRUE(platform_invoking_user(&me, &error)) << error;
  const int fd = platform_open_as_user(me, dir / "f", O_RDONLY, 0, &error);
  // The mode passed above is 0 because it only matters when a file is created.
  EXPECT_GE(fd, 0) << error;
  if (fd >= 0) ::close(fd);
}

}  // namespace
