// One open file by its descriptor: what each access does to the file at the
// open, the errno of a refused one, a FIFO opened without waiting, the close
// made once, the rules of emptying, what a file is (its identity), and reads
// and writes at the position or at an offset.
#include "platform/file.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.h"

using namespace l7;

using l7test::exists;
using l7test::read_file;
using l7test::TempDir;
using l7test::write_file;

namespace {

// 1, 8, 15, ... as bytes: every position of the file is recognisable.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 1);
  return s;
}

std::string read_some(File& f, std::size_t n) {
  std::string s(n, '\0');
  long got = f.read(s.data(), n);
  s.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return s;
}

enum class Before { Missing, Present, Directory, NoParent };

struct OpenCase {
  File::Access access;
  Before before;
  int error;     // what the open gives
  bool created;  // a missing file is there afterwards
};

std::string describe(const OpenCase& c) {
  static const char* const accesses[] = {"Read", "Write", "ReadWrite"};
  static const char* const befores[] = {"missing", "present", "directory", "parentless"};
  return std::string(accesses[c.access]) + " on a " + befores[static_cast<int>(c.before)] + " file";
}

void PrintTo(const OpenCase& c, std::ostream* os) { *os << describe(c); }

class OpenAccess : public ::testing::TestWithParam<OpenCase> {};

// No access empties a file: a present file keeps its bytes whatever the
// access, a missing one is created only by an access that writes, and a
// directory never opens.
TEST_P(OpenAccess, WhatTheOpenDoesToTheFile) {
  const OpenCase& c = GetParam();
  TempDir dir;
  std::string path = c.before == Before::NoParent ? dir.file("no/such/file") : dir.file("f");
  const std::string old = pattern(45);
  if (c.before == Before::Present) write_file(path, old);
  if (c.before == Before::Directory) {
    ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
  }

  File f;
  EXPECT_EQ(f.open(path.c_str(), c.access), c.error);
  EXPECT_EQ(f.is_open(), c.error == 0);
  EXPECT_EQ(f.descriptor() >= 0, c.error == 0);
  if (c.error != 0) {
    EXPECT_EQ(exists(path), c.before == Before::Present || c.before == Before::Directory);
    return;
  }
  struct stat sb;
  ASSERT_EQ(stat(path.c_str(), &sb), 0);
  EXPECT_TRUE(S_ISREG(sb.st_mode));
  if (c.before == Before::Present) {
    EXPECT_EQ(read_file(path), old);
  }
  if (c.created) {
    EXPECT_EQ(sb.st_size, 0);
    EXPECT_EQ(sb.st_mode & 0600, 0600u) << "a created file may be read and written";
  }
  EXPECT_EQ(f.close(), 0);
}

using A = File;
INSTANTIATE_TEST_SUITE_P(
    ThreeAccesses, OpenAccess,
    ::testing::Values(OpenCase{A::Read, Before::Missing, ENOENT, false},
                      OpenCase{A::Read, Before::Present, 0, false},
                      OpenCase{A::Read, Before::Directory, EISDIR, false},
                      OpenCase{A::Write, Before::Missing, 0, true},
                      OpenCase{A::Write, Before::Present, 0, false},
                      OpenCase{A::Write, Before::Directory, EISDIR, false},
                      OpenCase{A::Write, Before::NoParent, ENOENT, false},
                      OpenCase{A::ReadWrite, Before::Missing, 0, true},
                      OpenCase{A::ReadWrite, Before::Present, 0, false},
                      OpenCase{A::ReadWrite, Before::Directory, EISDIR, false}),
    [](const auto& info) {
      std::string name = describe(info.param);
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

TEST(FileOpen, AnOpenFileRefusesASecondOpenAndKeepsItsOwn) {
  TempDir dir;
  File f;
  ASSERT_EQ(f.open(dir.file("first").c_str(), File::Write), 0);
  int fd = f.descriptor();
  EXPECT_EQ(f.open(dir.file("second").c_str(), File::Write), EBUSY);
  EXPECT_FALSE(exists(dir.file("second")));
  EXPECT_EQ(f.descriptor(), fd);
  EXPECT_EQ(f.write_all("abc", 3), 0);
  EXPECT_EQ(f.close(), 0);
  EXPECT_EQ(read_file(dir.file("first")), "abc");
}

// The descriptor is closed once: a second close, or the destructor after
// one, must leave alone the descriptor the system hands out again.
TEST(FileClose, ClosesOnceAndNeverADescriptorOpenedLater) {
  TempDir dir;
  write_file(dir.file("f"), "abc");
  int reused = -1;
  {
    File f;
    EXPECT_EQ(f.close(), 0) << "nothing to close";
    ASSERT_EQ(f.open(dir.file("f").c_str(), File::Read), 0);
    int fd = f.descriptor();
    EXPECT_EQ(f.close(), 0);
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(f.descriptor(), -1);
    reused = ::open(dir.file("f").c_str(), O_RDONLY);
    ASSERT_EQ(reused, fd) << "the system hands out the lowest free descriptor";
    EXPECT_EQ(f.close(), 0);
  }
  EXPECT_EQ(fcntl(reused, F_GETFD), 0) << "the later descriptor was closed";
  ::close(reused);

  {
    File f;  // the destructor closes an open file
    ASSERT_EQ(f.open(dir.file("f").c_str(), File::Read), 0);
    reused = f.descriptor();
  }
  EXPECT_EQ(fcntl(reused, F_GETFD), -1);
}

// Emptying: a regular file with bytes is emptied; an empty one and a device
// are left as they are (and say so); a file opened only for reading refuses.
TEST(FileTruncate, WhatIsEmptiedAndWhatIsLeftAlone) {
  struct Case {
    const char* what;
    const char* device;  // else a scratch file with `bytes`
    std::string bytes;
    File::Access access;
    bool result;
    bool touched;  // the file's modification time moves
  };
  const Case cases[] = {
      {"a file with bytes", nullptr, "abc", File::Write, true, true},
      {"an empty file", nullptr, "", File::Write, true, false},
      {"a device", "/dev/null", "", File::Write, true, false},
      {"a file opened for reading", nullptr, "abc", File::Read, false, false},
  };
  const struct timespec old_times[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string path = c.device ? c.device : dir.file("f");
    if (!c.device) {
      write_file(path, c.bytes);
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
    }
    File f;
    ASSERT_EQ(f.open(path.c_str(), c.access), 0);
    EXPECT_EQ(f.truncate(), c.result);
    if (c.device) continue;
    struct stat sb;
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_size, c.result ? 0 : static_cast<off_t>(c.bytes.size()));
    EXPECT_EQ(sb.st_mtim.tv_sec != old_times[1].tv_sec, c.touched);
  }
  File closed;
  EXPECT_FALSE(closed.truncate());
}

TEST(FileIdentity, TellsTheSameFileAndItsType) {
  TempDir dir;
  const std::string file = dir.file("f"), other = dir.file("g"), link = dir.file("link"), hard = dir.file("hard"),
                    fifo = dir.file("fifo");
  write_file(file, "abc");
  write_file(other, "abc");
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  ASSERT_EQ(::link(file.c_str(), hard.c_str()), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  File f;
  ASSERT_EQ(f.open(file.c_str(), File::Read), 0);
  FileIdentity opened, by_name, by_link, by_hard, of_other;
  ASSERT_TRUE(identify(f.descriptor(), opened));
  ASSERT_TRUE(identify(file.c_str(), by_name));
  ASSERT_TRUE(identify(link.c_str(), by_link));
  ASSERT_TRUE(identify(hard.c_str(), by_hard));
  ASSERT_TRUE(identify(other.c_str(), of_other));
  EXPECT_EQ(opened.type, FileIdentity::Regular);
  EXPECT_TRUE(opened.same_file(by_name));
  EXPECT_TRUE(opened.same_file(by_link)) << "a symbolic link is followed";
  EXPECT_TRUE(opened.same_file(by_hard));
  EXPECT_FALSE(opened.same_file(of_other)) << "same contents, another file";

  struct TypeCase {
    std::string name;
    FileIdentity::Type type;
  };
  const TypeCase types[] = {
      {"/dev/null", FileIdentity::EndingDevice},
      {"/dev/zero", FileIdentity::CharDevice},
      {dir.path(), FileIdentity::Directory},
      {fifo, FileIdentity::Fifo},
  };
  for (const TypeCase& t : types) {
    SCOPED_TRACE(t.name);
    FileIdentity id;
    ASSERT_TRUE(identify(t.name.c_str(), id));
    EXPECT_EQ(id.type, t.type);
  }
  FileIdentity none;
  EXPECT_FALSE(identify(dir.file("missing").c_str(), none));
  EXPECT_FALSE(identify(-1, none));
}

// Reads and writes at an offset leave the position where the reads at it
// left it; the file's size follows the writes.
TEST(FileAtOffset, ReadsAndWritesLeaveThePositionAlone) {
  TempDir dir;
  const std::string data = pattern(100);
  write_file(dir.file("f"), data);
  File f;
  ASSERT_EQ(f.open(dir.file("f").c_str(), File::ReadWrite), 0);
  EXPECT_EQ(f.size(), 100);
  EXPECT_EQ(read_some(f, 10), data.substr(0, 10));

  std::string got(20, '\0');
  EXPECT_EQ(f.read_at(50, got.data(), 20), 20);
  EXPECT_EQ(got, data.substr(50, 20));
  EXPECT_EQ(f.read_at(90, got.data(), 20), 10) << "fewer only where the file ends";
  EXPECT_EQ(got.substr(0, 10), data.substr(90, 10));
  EXPECT_EQ(f.read_at(100, got.data(), 20), 0);

  EXPECT_EQ(f.write_at(12, "ABC", 3), 0);
  EXPECT_EQ(f.write_at(200, "end", 3), 0);
  EXPECT_EQ(f.size(), 203);
  std::string want = data.substr(10, 2) + "ABC" + data.substr(15, 5);
  EXPECT_EQ(read_some(f, 10), want) << "the position is where the reads ended";

  EXPECT_TRUE(f.seek(95));
  EXPECT_EQ(read_some(f, 3), data.substr(95, 3));
  EXPECT_FALSE(f.seek(-1));
  f.close();
  EXPECT_EQ(f.read_at(0, got.data(), 1), -1) << "not open";

  File ro;
  ASSERT_EQ(ro.open(dir.file("f").c_str(), File::Read), 0);
  EXPECT_EQ(ro.write_at(0, "x", 1), EBADF);
  EXPECT_EQ(ro.write_all("x", 1), EBADF);
}

// Several threads read records at offsets of one file at once, each getting
// its own bytes: no read moves a position another one depends on.
TEST(FileAtOffset, ThreadsReadAtOnce) {
  TempDir dir;
  const std::string data = pattern(30 * 1000);
  write_file(dir.file("f"), data);
  File f;
  ASSERT_EQ(f.open(dir.file("f").c_str(), File::Read), 0);
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      char rec[30];
      for (int round = 0; round < 20; ++round)
        for (std::size_t i = static_cast<std::size_t>(t); i < 1000; i += 4)
          if (f.read_at(static_cast<std::int64_t>(30 * i), rec, 30) != 30 ||
              std::memcmp(rec, data.data() + 30 * i, 30) != 0)
            ++wrong[static_cast<std::size_t>(t)];
    });
  }
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// Another writer that adds to the file moves nothing: the writes go on at
// the position, over its bytes; a cut shortens the file.
TEST(FileWrite, WritesGoToThePositionWhereverTheEndGoes) {
  TempDir dir;
  const std::string data = pattern(30);
  write_file(dir.file("f"), data);
  File f;
  ASSERT_EQ(f.open(dir.file("f").c_str(), File::Write), 0);
  EXPECT_TRUE(f.seek(30));
  File other;
  ASSERT_EQ(other.open(dir.file("f").c_str(), File::Write), 0);
  ASSERT_TRUE(other.seek(30));
  ASSERT_EQ(other.write_all("xxxxxxxxxx", 10), 0);
  EXPECT_EQ(f.write_all("AAAA", 4), 0);
  EXPECT_EQ(f.write_all("BBBB", 4, 1), 0);  // a byte a call
  EXPECT_EQ(read_file(dir.file("f")), data + "AAAABBBBxx");
  EXPECT_TRUE(f.cut(32));
  EXPECT_EQ(f.size(), 32);
  f.close();
  EXPECT_EQ(read_file(dir.file("f")), data + "AA");
  EXPECT_FALSE(f.cut(0)) << "a closed file";
}

TEST(FileWrite, AFullDeviceGivesItsErrno) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  File f;
  ASSERT_EQ(f.open("/dev/full", File::ReadWrite), 0);
  EXPECT_EQ(f.write_all("abc", 3), ENOSPC);
  EXPECT_EQ(f.write_at(0, "abc", 3), ENOSPC);
}

// A child that opens `fifo` for writing after 200 ms, writes `bytes` and
// ends; its pid.
pid_t writer_after_a_while(const std::string& fifo, const std::string& bytes) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    usleep(200 * 1000);
    int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd >= 0 && !bytes.empty()) (void)!::write(fd, bytes.data(), bytes.size());
    _exit(0);
  }
  return pid;
}

// No open waits for a FIFO's other end: for reading it opens at once and
// its first read waits for a writer's data, or for a writer that came and
// went; for writing it is refused. Without the wait the first read would
// find no writer and end the data at once.
TEST(FileFifo, OpensWithoutWaitingAndItsFirstReadWaitsForAWriter) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  File w;
  EXPECT_EQ(w.open(fifo.c_str(), File::Write), ENXIO) << "no reader";

  for (const std::string& bytes : {std::string("data"), std::string()}) {
    SCOPED_TRACE(bytes.empty() ? "a writer without data" : "a writer with data");
    File r;
    ASSERT_EQ(r.open(fifo.c_str(), File::Read), 0);
    FileIdentity id;
    ASSERT_TRUE(identify(r.descriptor(), id));
    EXPECT_EQ(id.type, FileIdentity::Fifo);
    pid_t child = writer_after_a_while(fifo, bytes);
    ASSERT_GT(child, 0);
    std::string got = read_some(r, 16);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(read_some(r, 16), "") << "no writer is left";
  }
}

}  // namespace
