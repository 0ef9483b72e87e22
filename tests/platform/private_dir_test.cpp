// A private directory under a parent that others may write: private and
// new, its files made, opened and removed through it, and a parent whose
// name for it is swapped meanwhile for a link to another directory, which
// must come out untouched.
#include "platform/private_dir.h"

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.h"

using namespace l7;
using l7test::exists;
using l7test::read_file;
using l7test::TempDir;
using l7test::write_file;

namespace {

// The names in `path`, but "." and "..".
std::vector<std::string> names_in(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (struct dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The one directory `make` put under `parent`.
std::string made_in(const std::string& parent) {
  std::vector<std::string> names = names_in(parent);
  return names.size() == 1 ? parent + "/" + names[0] : "";
}

void put(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

TEST(PrivateDirectory, IsNewPrivateAndRemovedWithWhatIsInIt) {
  TempDir parent;
  chmod(parent.path().c_str(), 0777);  // a parent everyone may write
  mode_t mask = umask(0);  // a umask that would leave it open
  PrivateDirectory dir;
  ASSERT_EQ(dir.make(parent.path().c_str(), "l7-"), 0);
  umask(mask);
  std::string path = made_in(parent.path());
  ASSERT_NE(path, "");
  EXPECT_EQ(path.rfind(parent.path() + "/l7-", 0), 0u);
  struct stat sb;
  ASSERT_EQ(stat(path.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);

  put(dir.create("copy"), "text");
  EXPECT_EQ(dir.create("copy"), -1);  // made new, never opened as found
  EXPECT_EQ(errno, EEXIST);
  // Another process reaches the file by the path given, the same file.
  EXPECT_EQ(read_file(dir.path_of("copy")), "text");
  int scratch = dir.scratch();
  ASSERT_GE(scratch, 0);
  EXPECT_EQ(names_in(path), std::vector<std::string>{"copy"});  // the scratch file has no name
  close(scratch);
  // What an editor leaves: a backup, a link, a directory with a file in it.
  write_file(path + "/copy~", "old");
  ASSERT_EQ(symlink(parent.path().c_str(), (path + "/link").c_str()), 0);
  ASSERT_EQ(mkdir((path + "/sub").c_str(), 0700), 0);
  write_file(path + "/sub/swap", "x");
  write_file(parent.file("outside"), "stays");
  dir.remove();
  EXPECT_EQ(names_in(parent.path()), std::vector<std::string>{"outside"});
}

TEST(PrivateDirectory, OpensWithoutFollowingALinkOrWaitingForAFifo) {
  TempDir parent, elsewhere;
  PrivateDirectory dir;
  ASSERT_EQ(dir.make(parent.path().c_str(), "l7-"), 0);
  std::string path = made_in(parent.path());
  write_file(elsewhere.file("secret"), "secret");
  ASSERT_EQ(symlink(elsewhere.file("secret").c_str(), (path + "/copy").c_str()), 0);
  EXPECT_EQ(dir.open_for_reading("copy"), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(dir.create("copy"), -1);  // nor made through the link
  EXPECT_EQ(read_file(elsewhere.file("secret")), "secret");
  ASSERT_EQ(mkfifo((path + "/fifo").c_str(), 0600), 0);
  int fd = dir.open_for_reading("fifo");  // returns at once, with no writer
  ASSERT_GE(fd, 0);
  struct stat sb;
  ASSERT_EQ(fstat(fd, &sb), 0);
  EXPECT_TRUE(S_ISFIFO(sb.st_mode));
  close(fd);
}

TEST(PrivateDirectory, ANameSwappedInTheParentLeadsNothingElsewhere) {
  TempDir parent, victim;
  write_file(victim.file("precious"), "keep me");
  PrivateDirectory dir;
  ASSERT_EQ(dir.make(parent.path().c_str(), "l7-"), 0);
  std::string path = made_in(parent.path());
  put(dir.create("copy"), "text");
  // The directory moved away and a link to the victim put under its name.
  ASSERT_EQ(rename(path.c_str(), parent.file("moved").c_str()), 0);
  ASSERT_EQ(symlink(victim.path().c_str(), path.c_str()), 0);
  EXPECT_EQ(read_file(dir.path_of("copy")), "text");  // still the directory made
  put(dir.create("more"), "x");
  dir.remove();
  EXPECT_EQ(names_in(victim.path()), std::vector<std::string>{"precious"});
  EXPECT_EQ(read_file(victim.file("precious")), "keep me");
  EXPECT_EQ(names_in(parent.file("moved")), std::vector<std::string>{});  // emptied through its handle
  EXPECT_TRUE(exists(path));  // the link is no directory of its own to remove
}

TEST(PrivateDirectory, TakesNoDirectoryThatIsNotNew) {
  TempDir parent;
  PrivateDirectory dir;
  EXPECT_EQ(dir.make(parent.file("missing").c_str(), "l7-"), ENOENT);
  write_file(parent.file("file"), "");
  EXPECT_EQ(dir.make(parent.file("file").c_str(), "l7-"), ENOTDIR);
}

}  // namespace
