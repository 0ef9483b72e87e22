// Output written through a thread of its own, as an open asks for it: the
// same file as when the calling thread writes, its failures as the output's
// own, at a signal every whole unit handed over, in order, and each of the
// thread's calls within the queue's limit.
#include "platform/write_queue.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/output_buffer.h"
#include "platform/record_file.h"
#include "platform/text_output.h"
#include "support/test_support.h"

using namespace l7;

using l7test::exists;
using l7test::read_file;
using l7test::TempDir;
using l7test::write_file;

namespace {

constexpr std::size_t kBuffer = 4 * 1024 * 1024;

// Lines of a recognisable text, `n` bytes of them in the file's form.
std::string stored_lines(std::size_t n, char tag) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) s += tag + std::to_string(i) + "\r\n";
  return s;
}

struct Case {
  const char* what;
  OutputBuffer::Units units;
  std::size_t most;  // bytes in one call at most
  int flags;         // of the first open
};

// Plain writes across both buffers, shared pieces between them, flushes,
// and the output started again on the file opened for appending; returns
// the file.
std::string write_everything(const TempDir& dir, const Case& c, bool background) {
  const std::string path = dir.file(background ? "queued" : "direct");
  auto out = std::make_unique<OutputBuffer>();
  std::vector<std::string> shared;
  for (int i = 0; i < 80; ++i) shared.push_back(stored_lines(30000 + 97 * i, static_cast<char>('a' + i % 26)));
  std::vector<OutputBuffer::Ticket> tickets;
  for (int round = 0; round < 2; ++round) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | (round == 0 ? c.flags : O_APPEND), 0644);
    EXPECT_GE(fd, 0);
    out->start(fd, nullptr, c.units, c.most, background);
    const std::string line = "line of the output\r\n";
    for (std::size_t i = 0; i * line.size() < 2 * kBuffer + 1000; ++i) {
      out->put(line.data(), line.size());
      if (i % 50000 == 7) tickets.push_back(out->put_shared(shared[i % 80].data(), shared[i % 80].size()));
      if (i % 70001 == 3) out->flush();
    }
    for (const std::string& piece : shared) tickets.push_back(out->put_shared(piece.data(), piece.size()));
    out->put("no line end", 11);
    EXPECT_EQ(out->finish(), 0);
    ::close(fd);
  }
  for (OutputBuffer::Ticket t : tickets) EXPECT_TRUE(out->is_written(t));
  return read_file(path);
}

TEST(WritingThread, WritesTheSameFileAsTheCallingThread) {
  const Case cases[] = {
      {"lines", {true, 0}, SIZE_MAX, O_TRUNC},
      {"records", {false, 30}, 64 * 1024, O_TRUNC},
      {"appended bytes", {false, 0}, 64 * 1024, O_APPEND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string direct = write_everything(dir, c, false);
    std::string queued = write_everything(dir, c, true);
    ASSERT_EQ(queued.size(), direct.size());
    EXPECT_TRUE(queued == direct) << "the files differ";
  }
}

// The threads of the process, as the system counts them.
int threads_now() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

[[noreturn]] void no_read_failure(const char*, int) { std::abort(); }

// The open's option gives a file that is only written a thread of its own
// for as long as it is open; a file that is read, a text in a charset that
// needs its layer, or an open without the option has none.
TEST(WritingThread, TheOpenSaysWhetherAFileHasOne) {
  TempDir dir;
  const std::string path = dir.file("f");
  write_file(path, "");
  struct Case {
    const char* what;
    std::function<int()> open;
    std::function<void()> close;
    int threads;
  };
  auto text = std::make_unique<TextOutput>();
  auto records = std::make_unique<RecordFile>(30);
  auto record_case = [&](const char* what, RecordFile::Mode mode, bool background, int threads) {
    return Case{what, [&, mode, background] { return records->open(path.c_str(), mode, background, no_read_failure); },
                [&] { records->close(); }, threads};
  };
  auto text_case = [&](const char* what, const char* charset, bool background, int threads) {
    return Case{what, [&, charset, background] { return text->open(path.c_str(), charset, background); },
                [&] { text->close(); }, threads};
  };
  const Case cases[] = {
      text_case("text", nullptr, true, 1),
      text_case("text without the option", nullptr, false, 0),
      text_case("text through a charset layer", "UTF-8", true, 0),
      record_case("records created", RecordFile::Create, true, 1),
      record_case("records appended", RecordFile::Append, true, 1),
      record_case("records created without the option", RecordFile::Create, false, 0),
      record_case("records read", RecordFile::Read, true, 0),
      record_case("records updated", RecordFile::Update, true, 0),
  };
  const int before = threads_now();
  ASSERT_GT(before, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.open(), 0);
    EXPECT_EQ(threads_now(), before + c.threads);
    c.close();
    EXPECT_EQ(threads_now(), before) << "the close ends it";
  }
}

// A full device: the output says that it failed and why, as when it writes
// itself.
TEST(WritingThread, AFailedWriteIsTheOutputsFailure) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (bool background : {false, true}) {
    SCOPED_TRACE(background ? "writing thread" : "calling thread");
    auto t = std::make_unique<TextOutput>();
    ASSERT_EQ(t->open("/dev/full", nullptr, background), 0);
    const std::string piece = stored_lines(1 << 20, 'x');
    TextOutput::Ticket last = 0;
    for (int i = 0; i < 12; ++i) {
      t->write("a line\n", 7);
      last = t->write_shared(piece.data(), piece.size());
    }
    t->wait_written(last);
    t->close();
    EXPECT_TRUE(t->write_failed());
    EXPECT_EQ(t->error(), ENOSPC);
  }
}

// In a child process: opens `path` for text with a writing thread, runs
// `body` on it, and ends as the signal handler does, writing out the queue
// and the whole lines. `got` is the file the child leaves.
template <class Body>
void write_in_child(const std::string& path, std::string& got, Body body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto t = std::make_unique<TextOutput>();
    if (t->open(path.c_str(), nullptr, true) != 0) _exit(1);
    body(*t);
    t->write_out_at_signal();
    t->write_out_at_signal();  // as a second signal would: nothing again
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  got = read_file(path);
}

// What a deadly signal finds while the thread still has pieces to write:
// the handler writes them after the thread's current call, then the
// output's whole lines, and nothing of the unfinished one; a second
// write-out, nothing. The child ends there, as the process does after the
// handler.
TEST(WritingThread, ASignalWritesOutTheQueueThenTheWholeLines) {
  TempDir dir;
  const std::string path = dir.file("f");
  std::vector<std::string> pieces;
  std::string want;
  for (int i = 0; i < 40; ++i) {
    pieces.push_back(stored_lines(1 << 20, static_cast<char>('a' + i % 26)));
    want += pieces.back() + "between\r\n";
  }
  std::string got;
  ASSERT_NO_FATAL_FAILURE(write_in_child(path, got, [&](TextOutput& t) {
    for (const std::string& p : pieces) {
      t.write_shared(p.data(), p.size());
      t.write("between\n", 8);
    }
    t.write("half", 4);
  }));
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "the file differs";
}

// A buffer that fills up inside a line after a flush queued what came
// before: the part of the line moves to the other buffer instead of being
// queued, so the signal finds only whole lines.
TEST(WritingThread, ALineCutByAFullBufferIsNotQueuedHalf) {
  TempDir dir;
  const std::string path = dir.file("f");
  const std::string line = "0123456789abcdefghijklmnopqrst\r\n";  // as stored
  const std::size_t lines = (kBuffer - 3) / line.size();
  std::string want;
  for (std::size_t i = 0; i < lines; ++i) want += line;
  const std::size_t filler = kBuffer - 3 - want.size();
  want += std::string(filler - 2, 'f') + "\r\n";
  std::string got;
  ASSERT_NO_FATAL_FAILURE(write_in_child(path, got, [&](TextOutput& t) {
    t.write_as_stored(want.data(), want.size());  // the buffer holds 3 bytes less than it can
    t.flush();
    t.write_as_stored("a line without its end", 22);
  }));
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

// A signal while the thread's calls wait on a slow reader: the thread stops
// after the call it is in, and the handler writes the rest itself, however
// long the reader takes, so that nothing is given up for want of time. Each
// call here takes a fraction of the handler's wait for the thread, all of
// them together longer than it. In a child process, which ends there as the
// process does after the handler.
TEST(WritingThread, ASignalStopsTheThreadAfterItsCurrentCall) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  constexpr std::size_t kCall = 4096;
  if (fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(kCall)) < 0) GTEST_SKIP() << "the pipe's size cannot be set";
  // 30 calls, one taken every 100 ms: 3 s.
  const std::string piece = stored_lines(30 * kCall, 'p').substr(0, 30 * kCall);
  std::fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    WriteQueue* queue = new WriteQueue;  // never stopped: its thread ends with the process
    if (!queue->start(fds[1], kCall)) _exit(2);
    queue->hand(piece.data(), piece.size());
    queue->wake();
    // The thread's first call is in the pipe.
    for (int n = 0; ioctl(fds[1], FIONREAD, &n) == 0 && n == 0;) usleep(1000);
    _exit(queue->write_out_at_signal() ? 0 : 1);
  }
  close(fds[1]);
  std::string got;
  char bytes[kCall];
  for (ssize_t r = 1; r > 0;) {
    usleep(100 * 1000);
    r = read(fds[0], bytes, sizeof bytes);
    if (r > 0) got.append(bytes, static_cast<std::size_t>(r));
  }
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the handler gave up waiting for the thread";
  ASSERT_EQ(got.size(), piece.size());
  EXPECT_TRUE(got == piece) << "the bytes differ";
}

// Each system call takes at most the queue's limit, the pieces cut
// anywhere, and the bytes still arrive whole and in order: a socket of
// packets keeps every call's bytes as one packet.
TEST(WritingThread, CallsOfAtMostTheLimitCarryEveryPieceInOrder) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
  int size = 1 << 20;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  timeval wait{2, 0};  // a call the socket cannot take fails instead of hanging the test
  setsockopt(fds[0], SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  setsockopt(fds[1], SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  constexpr std::size_t kLimit = 10000;
  std::vector<std::string> pieces;
  std::string expected;
  for (std::size_t n : {1u, 9999u, 10000u, 10001u, 25000u, 3u, 4096u}) {
    pieces.push_back(stored_lines(n, static_cast<char>('a' + pieces.size())).substr(0, n));
    expected += pieces.back();
  }
  WriteQueue queue;
  ASSERT_TRUE(queue.start(fds[0], kLimit));
  WriteQueue::Ticket last = 0;
  for (const std::string& p : pieces) last = queue.hand(p.data(), p.size());
  queue.wake();
  std::string got;
  std::vector<char> packet(4 * kLimit);
  while (got.size() < expected.size()) {
    ssize_t r = read(fds[1], packet.data(), packet.size());
    ASSERT_GT(r, 0) << "the queue's calls stopped after " << got.size() << " bytes";
    EXPECT_LE(static_cast<std::size_t>(r), kLimit);
    got.append(packet.data(), static_cast<std::size_t>(r));
  }
  queue.wait_written(last);
  EXPECT_EQ(queue.drain(), 0);
  EXPECT_TRUE(got == expected);
  queue.stop();
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
