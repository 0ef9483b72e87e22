// A file rewritten in place: the content that results for every change of
// length, nothing written where nothing differs, and a failure half way
// (the source's, the scratch file's) that leaves the file as it was.
#include "platform/rewrite.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.h"

using namespace l7;
using l7test::read_file;
using l7test::TempDir;
using l7test::write_file;

namespace {

// A string given out in pieces of `piece` bytes; with `fail_after`, a
// failure (EIO) once that many bytes are given.
class StringSource : public ByteSource {
 public:
  StringSource(std::string bytes, std::size_t piece, std::size_t fail_after = std::string::npos)
      : bytes_(std::move(bytes)), piece_(piece), fail_after_(fail_after) {}
  long read(char* dst, std::size_t n) override {
    if (at_ >= fail_after_) {
      errno = EIO;
      return -1;
    }
    std::size_t take = std::min({n, piece_, bytes_.size() - at_, fail_after_ - at_});
    bytes_.copy(dst, take, at_);
    at_ += take;
    return static_cast<long>(take);
  }

 private:
  std::string bytes_;
  std::size_t piece_, at_ = 0, fail_after_;
};

// 1, 8, 15, ... as bytes, so that a byte out of place shows.
std::string pattern(std::size_t n, int seed = 1) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + static_cast<std::size_t>(seed));
  return s;
}

struct Opened {
  int fd, undo;
  ~Opened() {
    close(fd);
    close(undo);
  }
};

Opened open_pair(const TempDir& dir) {
  return {open(dir.file("file").c_str(), O_RDWR), open(dir.file("undo").c_str(), O_RDWR | O_CREAT, 0600)};
}

std::string with(std::string s, std::size_t at, char c) {
  s[at] = c;
  return s;
}

const std::size_t kMiB = std::size_t{1} << 20;

TEST(RewriteInPlace, GivesTheNewContentWhateverItsLength) {
  const std::string old = pattern(3 * kMiB + 100);
  struct Case {
    const char* what;
    std::string before, after;
    bool changed;
  } cases[] = {
      {"the same bytes", old, old, false},
      {"one byte in the second block", old, with(old, kMiB + 5, 'x'), true},
      {"longer", old, old + pattern(5000, 3), true},
      // Shorter: what stood behind the new end must go, not stay as a tail.
      {"shorter by a little", old, old.substr(0, old.size() - 7), true},
      {"shorter, the start changed too", old, "x" + old.substr(1, kMiB), true},
      {"emptied", old, "", true},
      {"from nothing", "", pattern(2000), true},
      {"nothing to nothing", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("file"), c.before);
    struct stat before;
    ASSERT_EQ(stat(dir.file("file").c_str(), &before), 0);
    ino_t inode = before.st_ino;
    {
      Opened o = open_pair(dir);
      StringSource source(c.after, 100000);
      Rewritten r = rewrite_in_place(o.fd, static_cast<std::int64_t>(c.before.size()), source,
                                     static_cast<std::int64_t>(c.after.size()), o.undo);
      EXPECT_EQ(r.error, 0);
      EXPECT_EQ(r.changed, c.changed);
    }
    EXPECT_EQ(read_file(dir.file("file")), c.after);
    struct stat after;
    ASSERT_EQ(stat(dir.file("file").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, inode);  // the same file, written in place
    if (!c.changed) {
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
  }
}

TEST(RewriteInPlace, AFailureHalfWayLeavesTheFileAsItWas) {
  const std::string old = pattern(3 * kMiB + 100);
  struct Case {
    const char* what;
    std::string after;
    std::size_t fail_after;  // the source fails once it has given so many bytes
    bool undo_writable;
    std::size_t size;        // the size the source is said to have
  } cases[] = {
      {"the source fails after two changed blocks", pattern(4 * kMiB, 2), 2 * kMiB + 10, true, 4 * kMiB},
      {"the source fails in a shorter content", pattern(kMiB, 2), kMiB - 10, true, kMiB},
      {"the source gives fewer bytes than said", pattern(2 * kMiB, 2), std::string::npos, true, 2 * kMiB + 1},
      {"the source gives more bytes than said", pattern(2 * kMiB, 2), std::string::npos, true, 2 * kMiB - 1},
      {"the scratch file takes nothing", pattern(2 * kMiB, 2), std::string::npos, false, 2 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("file"), old);
    Opened o = open_pair(dir);
    if (!c.undo_writable) {
      close(o.undo);
      o.undo = open(dir.file("undo").c_str(), O_RDONLY);
    }
    StringSource source(c.after, 300000, c.fail_after);
    Rewritten r = rewrite_in_place(o.fd, static_cast<std::int64_t>(old.size()), source,
                                   static_cast<std::int64_t>(c.size), o.undo);
    EXPECT_NE(r.error, 0);
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(read_file(dir.file("file")), old);
  }
}

}  // namespace
