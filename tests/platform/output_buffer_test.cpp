// Output on its way to one file: whole units (lines, records, or any byte)
// in the file while it runs and at a signal, a unit longer than the buffer,
// shared pieces written with the pending bytes in one call, failures with
// their errno, and every pending byte of the run's outputs at its end.
#include "platform/output_buffer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run_end.h"
#include "run_files.h"
#include "run_state.h"
#include "support/test_support.h"

using namespace l7;

using l7test::exists;
using l7test::read_file;
using l7test::TempDir;

namespace {

[[noreturn]] void no_read_failure(const char*, int) { std::abort(); }

// The buffer, 4 MiB.
constexpr std::size_t kBuffer = 4 * 1024 * 1024;

// 1, 8, 15, ... as bytes: every position of the file is recognisable.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 1);
  return s;
}

// The buffer holds 64 KiB of its own: keep it off the test's stack.
std::unique_ptr<OutputBuffer> buffer() { return std::make_unique<OutputBuffer>(); }

// An open descriptor, closed with the object.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// What a deadly signal finds: the file ends with a whole unit although the
// pieces go through full buffers, and the signal's write-out adds the whole
// units pending and nothing of the last, unfinished one. Without units every
// pending byte goes out.
TEST(OutputUnits, TheFileAndTheSignalWriteOutEndWithAWholeUnit) {
  struct Case {
    const char* what;
    OutputBuffer::Units units;
    int extra_flags;         // O_APPEND for appended records
    std::string piece;       // written again and again, past a buffer's worth
    std::string unfinished;  // written last, without its unit's end
    bool unfinished_goes;    // the signal hands it over too
  };
  const Case cases[] = {
      {"lines", {true, 0}, 0, "a row\r\n", "half", false},
      {"records", {false, 30}, 0, pattern(30), pattern(17), false},
      {"appended records", {false, 30}, O_APPEND, pattern(30), pattern(29), false},
      {"no units", {false, 0}, 0, pattern(30), pattern(17), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("f");
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | c.extra_flags, 0644));
    ASSERT_GE(fd.get(), 0);
    auto out = buffer();
    out->start(fd.get(), nullptr, c.units, 64 * 1024, false);
    const std::size_t unit = c.units.lines ? c.piece.size() : c.units.record_size ? c.units.record_size : 1;
    // Past two buffers, so that full buffers go out.
    const std::size_t count = 2 * kBuffer / c.piece.size() + 5;
    std::string all;
    for (std::size_t i = 0; i < count; ++i) {
      out->put(c.piece.data(), c.piece.size());
      all += c.piece;
      if (i % 1024 != 0 && i + 1 != count) continue;
      struct stat sb;
      ASSERT_EQ(stat(path.c_str(), &sb), 0);
      ASSERT_EQ(static_cast<std::size_t>(sb.st_size) % unit, 0u) << "after piece " << i;
    }
    ASSERT_FALSE(read_file(path).empty());  // the buffer did fill up
    out->put(c.unfinished.data(), c.unfinished.size());
    out->write_out_at_signal();  // the last thing the process does
    const std::string got = read_file(path), want = c.unfinished_goes ? all + c.unfinished : all;
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the file differs";
  }
}

// A line longer than the buffer has no whole unit to wait for: it goes out
// in pieces, and the lines behind it whole again.
TEST(OutputUnits, ALineLongerThanTheBufferGoesOutInPieces) {
  TempDir dir;
  const std::string path = dir.file("f");
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT, 0644));
  auto out = buffer();
  out->start(fd.get(), nullptr, {true, 0}, SIZE_MAX, false);
  const std::string long_line = std::string(2 * kBuffer + 100, 'x') + "\r\n";
  out->put(long_line.data(), long_line.size());
  EXPECT_GE(read_file(path).size(), 2 * kBuffer) << "in the file before the end";
  out->put("short\r\nhalf", 11);
  out->write_out_at_signal();
  EXPECT_TRUE(read_file(path) == long_line + "short\r\n") << "the file differs";
}

// Pending bytes and a shared piece go in one call, which a signal does not
// cut in two: a socket of packets keeps each call's bytes as one packet.
TEST(OutputShared, GoesWithThePendingBytesInOneCall) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
  Fd ours(fds[0]), theirs(fds[1]);
  auto out = buffer();
  out->start(ours.get(), nullptr, {true, 0}, SIZE_MAX, false);
  out->put("pending\r\n", 9);
  const std::string shared = "shared\r\n";
  OutputBuffer::Ticket t = out->put_shared(shared.data(), shared.size());
  EXPECT_TRUE(out->is_written(t)) << "written at once";
  char packet[64];
  ssize_t r = ::read(theirs.get(), packet, sizeof packet);
  ASSERT_GT(r, 0);
  EXPECT_EQ(std::string(packet, static_cast<std::size_t>(r)), "pending\r\nshared\r\n");
  out->put("after\r\n", 7);
  out->flush();
  r = ::read(theirs.get(), packet, sizeof packet);
  ASSERT_GT(r, 0);
  EXPECT_EQ(std::string(packet, static_cast<std::size_t>(r)), "after\r\n");
  EXPECT_EQ(out->finish(), 0);
}

// A flush hands over every pending byte, the unfinished unit too.
TEST(OutputFlush, HandsOverEveryPendingByte) {
  TempDir dir;
  const std::string path = dir.file("f");
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT, 0644));
  auto out = buffer();
  out->start(fd.get(), nullptr, {false, 30}, 64 * 1024, false);
  out->put(pattern(47).data(), 47);
  EXPECT_EQ(read_file(path), "");
  out->flush();
  EXPECT_EQ(read_file(path), pattern(47));
  EXPECT_EQ(out->finish(), 0);
}

// A failed write is kept with its errno from the failure to the end, and a
// new start begins without it.
TEST(OutputErrors, AFailureKeepsItsErrnoToTheEnd) {
  TempDir dir;
  const std::string path = dir.file("f");
  l7test::write_file(path, "");
  struct Case {
    const char* what;
    std::string name;
    int flags;
    int error;
  };
  const Case cases[] = {
      {"a full device", "/dev/full", O_WRONLY, ENOSPC},
      {"a file open for reading", path, O_RDONLY, EBADF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!exists(c.name)) continue;
    Fd fd(::open(c.name.c_str(), c.flags));
    ASSERT_GE(fd.get(), 0);
    auto out = buffer();
    out->start(fd.get(), nullptr, {true, 0}, SIZE_MAX, false);
    out->put("line\r\n", 6);
    EXPECT_FALSE(out->failed()) << "nothing was written yet";
    out->flush();
    EXPECT_TRUE(out->failed());
    EXPECT_EQ(out->error(), c.error);
    out->put("more\r\n", 6);
    EXPECT_EQ(out->put_shared("more\r\n", 6), 0u);
    EXPECT_EQ(out->finish(), c.error);

    Fd good(::open(path.c_str(), O_WRONLY | O_TRUNC));
    out->start(good.get(), nullptr, {true, 0}, SIZE_MAX, false);
    EXPECT_FALSE(out->failed());
    out->put("fine\r\n", 6);
    EXPECT_EQ(out->finish(), 0);
    EXPECT_EQ(read_file(path), "fine\r\n");
  }
}

// The run's own end with a failure status, in a child that has unflushed
// output on the report and more than a buffer's worth on the data file:
// every byte of both reaches its file.
TEST(OutputAtTheEnd, AFailureStatusKeepsEveryByteOfReportAndDataFile) {
  for (bool background : {false, true}) {
    SCOPED_TRACE(background ? "writing threads" : "the calling thread");
    TempDir dir;
    const std::string report_path = dir.file(kReportName), data_path = dir.file(kDataFileName);
    const std::string big = pattern(2 * kBuffer + 30 * 7);
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      try {
        if (run.report.open(report_path.c_str(), nullptr, background) != 0 ||
            run.data_file.open(data_path.c_str(), RecordFile::Create, background, no_read_failure) != 0 ||
            run.input.open(report_path.c_str(), nullptr, no_read_failure) != 0)
          _exit(99);
        run.report.write("first line\n", 11);
        run.report.flush();
        run.report.write("last line, not flushed\n", 23);
        run.data_file.write(big.data(), big.size());
        run.data_file.write("tail", 4);
        end_run(7);
      } catch (const RunEnded& end) {
        status = end.status;
      }
      _exit(finish_run(status));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(read_file(report_path), "first line\r\nlast line, not flushed\r\n");
    EXPECT_TRUE(read_file(data_path) == big + "tail") << "the data file differs";
  }
}

}  // namespace
