// Advisory locks on open files: which second lock a held one refuses, the
// shared lock a held exclusive one becomes, the release, and the lock kept
// past the close of the descriptor it was taken on.
#include "platform/file_lock.h"

#include <cerrno>
#include <memory>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/text_output.h"
#include "support/test_support.h"

using namespace l7;
using l7test::TempDir;
using Outcome = FileLock::Outcome;

namespace {

// Whether another open of `path` may take the lock now.
bool free_to_lock(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  bool got = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return got;
}

// A scratch file opened twice: two open files, whose locks meet as those of
// two processes do.
class TwoOpens {
 public:
  TwoOpens() : path_(dir_.file("locked")) {
    l7test::write_file(path_, "");
    first = ::open(path_.c_str(), O_RDONLY);
    second = ::open(path_.c_str(), O_RDONLY);
  }
  ~TwoOpens() {
    close(first);
    close(second);
  }
  const std::string& path() const { return path_; }
  int first = -1, second = -1;

 private:
  TempDir dir_;
  std::string path_;
};

enum class Take { Exclusive, Shared, ExclusiveThenShared, ExclusiveThenReleased };

Outcome take(FileLock& lock, Take how, int fd) {
  switch (how) {
    case Take::Exclusive: return lock.take_exclusive(fd);
    case Take::Shared: return lock.take_shared(fd);
    case Take::ExclusiveThenShared: {
      Outcome got = lock.take_exclusive(fd);
      lock.share();
      return got;
    }
    case Take::ExclusiveThenReleased: {
      Outcome got = lock.take_exclusive(fd);
      lock.release();
      return got;
    }
  }
  return Outcome::NotLocked;
}

TEST(FileLock, ASecondLockAsTheFirstAllows) {
  struct Case {
    const char* what;
    Take first, second;
    Outcome second_gets;
  } cases[] = {
      {"exclusive against exclusive", Take::Exclusive, Take::Exclusive, Outcome::HeldByAnother},
      {"shared beside shared", Take::Shared, Take::Shared, Outcome::Taken},
      {"exclusive against shared", Take::Shared, Take::Exclusive, Outcome::HeldByAnother},
      {"shared against exclusive", Take::Exclusive, Take::Shared, Outcome::HeldByAnother},
      {"shared beside one made shared", Take::ExclusiveThenShared, Take::Shared, Outcome::Taken},
      {"exclusive against one made shared", Take::ExclusiveThenShared, Take::Exclusive, Outcome::HeldByAnother},
      // The first open stays open: the release alone must free the file.
      {"exclusive after a release", Take::ExclusiveThenReleased, Take::Exclusive, Outcome::Taken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoOpens file;
    FileLock first, second;
    ASSERT_EQ(take(first, c.first, file.first), Outcome::Taken);
    EXPECT_EQ(first.held(), c.first != Take::ExclusiveThenReleased);
    EXPECT_EQ(take(second, c.second, file.second), c.second_gets);
    EXPECT_EQ(second.held(), c.second_gets == Outcome::Taken);
    EXPECT_EQ(second.descriptor() >= 0, second.held());
  }
}

// One lock taken, released and taken again; a take in place of the lock
// held, on the same file or another.
TEST(FileLock, TakenAgain) {
  TwoOpens file, other;
  FileLock first, second;
  ASSERT_EQ(first.take_exclusive(file.first), Outcome::Taken);
  first.release();
  EXPECT_FALSE(first.held());
  EXPECT_EQ(first.descriptor(), -1);
  ASSERT_EQ(first.take_exclusive(file.first), Outcome::Taken);
  EXPECT_EQ(second.take_shared(file.second), Outcome::HeldByAnother);
  ASSERT_EQ(first.take_shared(file.first), Outcome::Taken);
  EXPECT_EQ(second.take_shared(file.second), Outcome::Taken);
  second.release();
  ASSERT_EQ(first.take_exclusive(other.first), Outcome::Taken);
  EXPECT_TRUE(free_to_lock(file.path())) << "the lock on the first file stayed";
  EXPECT_FALSE(free_to_lock(other.path()));
}

TEST(FileLock, HeldPastTheDescriptorItWasTakenOn) {
  TwoOpens file;
  FileLock lock;
  int fd = ::open(file.path().c_str(), O_RDONLY);
  ASSERT_EQ(lock.take_exclusive(fd), Outcome::Taken);
  EXPECT_NE(lock.descriptor(), fd);
  EXPECT_TRUE(fcntl(lock.descriptor(), F_GETFD) & FD_CLOEXEC);
  close(fd);
  EXPECT_FALSE(free_to_lock(file.path())) << "the lock went with the descriptor";
  lock.release();
  EXPECT_TRUE(free_to_lock(file.path()));
}

// With standard input closed, the lowest free descriptor is 0: the holder
// must not land there, where the next open of standard input would take it.
TEST(FileLock, NeverHeldOnAStandardDescriptor) {
  TwoOpens file;
  int saved_stdin = dup(0);
  ASSERT_GE(saved_stdin, 0);
  close(0);
  FileLock lock;
  Outcome got = lock.take_shared(file.first);
  int holder = lock.descriptor();
  lock.release();
  dup2(saved_stdin, 0);
  close(saved_stdin);
  ASSERT_EQ(got, Outcome::Taken);
  EXPECT_GE(holder, 3);
}

TEST(FileLock, MovedWithItsHolder) {
  TwoOpens file, other;
  FileLock kept;
  ASSERT_EQ(kept.take_exclusive(other.first), Outcome::Taken);
  {
    FileLock lock;
    ASSERT_EQ(lock.take_exclusive(file.first), Outcome::Taken);
    int holder = lock.descriptor();
    FileLock moved(std::move(lock));
    EXPECT_FALSE(lock.held());
    kept = std::move(moved);
    EXPECT_FALSE(moved.held());
    EXPECT_TRUE(free_to_lock(other.path())) << "the lock moved over stayed";
    EXPECT_EQ(kept.descriptor(), holder);
  }
  EXPECT_FALSE(free_to_lock(file.path())) << "a moved-from lock released it";
  kept.release();
  EXPECT_TRUE(free_to_lock(file.path()));
}

TEST(FileLock, NothingToLockOnADescriptorThatIsNotOpen) {
  File closed;
  FileLock lock;
  EXPECT_EQ(lock.take_exclusive(closed.descriptor()), Outcome::NotLocked);
  EXPECT_EQ(lock.take_shared(closed.descriptor()), Outcome::NotLocked);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock.descriptor(), -1);
  lock.share();  // nothing held: nothing to do
  lock.release();
}

// A device is every program's: locked by none, so that another program's
// lock on it never keeps a run out.
TEST(FileLock, NeverOnADevice) {
  int other = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);  // as another program may hold it
  int fd = ::open("/dev/null", O_WRONLY);
  FileLock lock;
  EXPECT_EQ(lock.take_exclusive(fd), Outcome::NotLocked);
  EXPECT_EQ(lock.take_shared(fd), Outcome::NotLocked);
  EXPECT_FALSE(lock.held());
  flock(other, LOCK_UN);
  close(fd);
  close(other);
}

// The run's own lock on its report: taken on the report's descriptor, it
// outlives the report and keeps a second run out until it is released.
TEST(ReportLock, HeldPastTheReportUntilReleased) {
  TempDir dir;
  const std::string path = dir.file("l7_out.txt");
  auto report = std::make_unique<TextOutput>();
  ASSERT_EQ(report->open(path.c_str(), nullptr, false), 0);
  FileLock lock;
  ASSERT_EQ(lock.take_exclusive(report->file().descriptor()), Outcome::Taken);
  ASSERT_GE(lock.descriptor(), 3);
  EXPECT_TRUE(fcntl(lock.descriptor(), F_GETFD) & FD_CLOEXEC);

  auto second = std::make_unique<TextOutput>();  // a second run on the same report
  ASSERT_EQ(second->open(path.c_str(), nullptr, false), 0);
  FileLock theirs;
  EXPECT_EQ(theirs.take_exclusive(second->file().descriptor()), Outcome::HeldByAnother);

  report->close();
  EXPECT_FALSE(free_to_lock(path)) << "the lock went with the report";
  lock.release();
  EXPECT_TRUE(free_to_lock(path));
}

}  // namespace
