// The exclusive lock on an open file: refused to a second holder, kept past
// the close of the stream it was taken on, gone with its own descriptor.
#include "platform/file_lock.h"

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/filestream.h"
#include "support/test_support.h"

using namespace l7;
using l7test::TempDir;

namespace {

// Whether another open of `path` may take the lock now.
bool free_to_lock(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  bool got = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return got;
}

TEST(FileLock, HeldPastTheStreamUntilItsDescriptorCloses) {
  TempDir dir;
  const std::string path = dir.file("l7_out.txt");
  auto report = std::make_unique<FileStream>();
  report->open(path.c_str(), FileStream::TextWrite);
  int holder = lock_exclusive(report->descriptor());
  ASSERT_GE(holder, 3);
  EXPECT_TRUE(fcntl(holder, F_GETFD) & FD_CLOEXEC);

  auto second = std::make_unique<FileStream>();  // a second run on the same report
  second->open_keeping_contents(path.c_str(), FileStream::TextWrite);
  errno = 0;
  EXPECT_EQ(lock_exclusive(second->descriptor()), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);

  report->close();
  EXPECT_FALSE(free_to_lock(path)) << "the lock went with the stream";
  close(holder);
  EXPECT_TRUE(free_to_lock(path));
}

TEST(FileLock, AStreamThatIsNotOpenHasNothingToLock) {
  auto closed = std::make_unique<FileStream>();
  errno = 0;
  EXPECT_EQ(lock_exclusive(closed->descriptor()), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
