// A stream that writes through a thread of its own: the same file as when
// the calling thread writes, its failures as the stream's own, and at a
// signal every whole unit handed over, in order. Each case runs in a
// process of its own under ctest, as the setting holds for the process.
#include "platform/write_queue.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/filestream.h"
#include "support/test_support.h"

using namespace l7;

using l7test::exists;
using l7test::read_file;
using l7test::TempDir;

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
  FileStream::Mode mode;
  std::size_t record_size;
};

// Plain writes across both buffers, shared pieces between them, flushes,
// and a reopened stream; returns the file.
std::string write_everything(const TempDir& dir, const Case& c, bool background) {
  set_background_writes(background);
  const std::string path = dir.file(background ? "queued" : "direct");
  auto s = std::make_unique<FileStream>(c.record_size);
  std::vector<std::string> shared;
  for (int i = 0; i < 80; ++i) shared.push_back(stored_lines(30000 + 97 * i, 'a' + i % 26));
  std::vector<FileStream::Ticket> tickets;
  for (int round = 0; round < 2; ++round) {
    s->open(path.c_str(), round == 0 ? c.mode : FileStream::BinaryAppend);
    EXPECT_TRUE(s->good());
    const std::string line = "line of the stream\n";
    for (std::size_t i = 0; i * line.size() < 2 * kBuffer + 1000; ++i) {
      s->write(line.data(), line.size());
      if (i % 50000 == 7) tickets.push_back(s->write_shared(shared[i % 80].data(), shared[i % 80].size()));
      if (i % 70001 == 3) s->flush();
    }
    for (const std::string& piece : shared) tickets.push_back(s->write_shared(piece.data(), piece.size()));
    s->write("no line end", 11);
    s->close();
    EXPECT_FALSE(s->write_failed());
  }
  for (FileStream::Ticket t : tickets) EXPECT_TRUE(s->is_written(t));
  return read_file(path);
}

TEST(WritingThread, WritesTheSameFileAsTheCallingThread) {
  const Case cases[] = {
      {"text", FileStream::TextWrite, 0},
      {"records", FileStream::BinaryWrite, 30},
      {"appended bytes", FileStream::BinaryAppend, 0},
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

// A full device: the stream says that its output failed and why, as when it
// writes itself.
TEST(WritingThread, AFailedWriteIsTheStreamsFailure) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (bool background : {false, true}) {
    SCOPED_TRACE(background ? "writing thread" : "calling thread");
    set_background_writes(background);
    auto s = std::make_unique<FileStream>();
    s->open("/dev/full", FileStream::TextWrite);
    ASSERT_TRUE(s->good());
    const std::string piece = stored_lines(1 << 20, 'x');
    FileStream::Ticket last = 0;
    for (int i = 0; i < 12; ++i) {
      s->write("a line\n", 7);
      last = s->write_shared(piece.data(), piece.size());
    }
    s->wait_written(last);
    s->close();
    EXPECT_TRUE(s->write_failed());
    EXPECT_EQ(s->error(), ENOSPC);
  }
}

// In a child process with background writes on: opens `path` for text,
// runs `body` on it, and ends as the signal handler does, writing out the
// queue and the whole lines. `got` is the file the child leaves.
template <class Body>
void write_in_child(const std::string& path, std::string& got, Body body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    set_background_writes(true);
    auto s = std::make_unique<FileStream>();
    s->open(path.c_str(), FileStream::TextWrite);
    body(*s);
    s->write_out_whole_units();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  got = read_file(path);
}

// What a deadly signal finds while the thread still has pieces to write:
// the handler writes them after the thread's current call, then the
// stream's whole lines, and nothing of the unfinished one. The child ends
// there, as the process does after the handler.
TEST(WritingThread, ASignalWritesOutTheQueueThenTheWholeLines) {
  TempDir dir;
  const std::string path = dir.file("f");
  std::vector<std::string> pieces;
  std::string want;
  for (int i = 0; i < 40; ++i) {
    pieces.push_back(stored_lines(1 << 20, 'a' + i % 26));
    want += pieces.back() + "between\r\n";
  }
  std::string got;
  ASSERT_NO_FATAL_FAILURE(write_in_child(path, got, [&](FileStream& s) {
    for (const std::string& p : pieces) {
      s.write_shared(p.data(), p.size());
      s.write("between\n", 8);
    }
    s.write("half", 4);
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
  ASSERT_NO_FATAL_FAILURE(write_in_child(path, got, [&](FileStream& s) {
    s.write_as_stored(want.data(), want.size());  // the buffer holds 3 bytes less than it can
    s.flush();
    s.write_as_stored("a line without its end", 22);
  }));
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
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
