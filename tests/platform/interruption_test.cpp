// A signal that interrupts a blocking call: the platform's system calls carry
// on until the call is done, and so does a file's wait for a FIFO's writer;
// the key read returns so that its caller can ask again.
#include <csignal>
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file.h"
#include "platform/syscalls.h"
#include "platform/terminal.h"
#include "support/test_support.h"

using namespace l7;
using l7test::TempDir;

namespace {

volatile sig_atomic_t alarms = 0;
void on_alarm(int) { alarms = alarms + 1; }

// SIGALRM every 10 ms, without SA_RESTART, for the life of the object: a call
// that blocks meanwhile is interrupted again and again.
class Interruptions {
 public:
  Interruptions() {
    struct sigaction sa {};
    sa.sa_handler = on_alarm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, &old_);
    alarms = 0;
    struct itimerval every {{0, 10000}, {0, 10000}};
    setitimer(ITIMER_REAL, &every, nullptr);
  }
  ~Interruptions() {
    struct itimerval off {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old_, nullptr);
  }
  Interruptions(const Interruptions&) = delete;
  Interruptions& operator=(const Interruptions&) = delete;

 private:
  struct sigaction old_ {};
};

// A child that does `action` after 200 ms, while the test blocks; its pid.
pid_t after_a_while(const std::function<void()>& action) {
  pid_t pid = fork();
  if (pid == 0) {
    usleep(200 * 1000);
    action();
    _exit(0);
  }
  return pid;
}

// Ends the child, which has done its part unless the call under test
// returned too early.
void reap(pid_t pid) {
  kill(pid, SIGKILL);
  int status;
  sys::waitpid(pid, &status, 0);
}

// Each call blocks until the child acts, through many interruptions, and
// then gives its plain result.
TEST(Interruptions, EachSystemCallCarriesOnUntilItIsDone) {
  struct Case {
    const char* call;
    std::function<void(const TempDir&)> run;  // blocks, checks its result
  };
  const Case cases[] = {
      {"read",
       [](const TempDir&) {
         int p[2];
         ASSERT_EQ(pipe(p), 0);
         pid_t child = after_a_while([&] { (void)!::write(p[1], "x", 1); });
         char c = 0;
         EXPECT_EQ(sys::read(p[0], &c, 1), 1);
         EXPECT_EQ(c, 'x');
         reap(child);
         close(p[0]);
         close(p[1]);
       }},
      {"write",
       [](const TempDir&) {
         int p[2];
         ASSERT_EQ(pipe(p), 0);
         fcntl(p[1], F_SETFL, O_NONBLOCK);
         char block[4096] = {};
         std::size_t filled = 0;
         for (ssize_t w; (w = ::write(p[1], block, sizeof block)) > 0;) filled += static_cast<std::size_t>(w);
         fcntl(p[1], F_SETFL, 0);
         pid_t child = after_a_while([&] {
           char sink[4096];
           for (std::size_t left = filled + 5; left > 0;) {
             ssize_t r = ::read(p[0], sink, sizeof sink);
             if (r <= 0) break;
             left -= static_cast<std::size_t>(r);
           }
         });
         EXPECT_EQ(write_fully(p[1], "hello", 5), 0);
         reap(child);
         close(p[0]);
         close(p[1]);
       }},
      {"open",
       [](const TempDir& dir) {
         std::string fifo = dir.file("fifo");
         ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
         pid_t child = after_a_while([&] { ::open(fifo.c_str(), O_WRONLY); });
         int fd = sys::open(fifo.c_str(), O_RDONLY);  // waits for a writer
         EXPECT_GE(fd, 0);
         reap(child);
         if (fd >= 0) close(fd);
       }},
      {"a file's first read of a FIFO",
       [](const TempDir& dir) {
         std::string fifo = dir.file("fifo");
         ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
         File f;
         ASSERT_EQ(f.open(fifo.c_str(), File::Read), 0);  // at once
         pid_t child = after_a_while([&] {
           int fd = ::open(fifo.c_str(), O_WRONLY);
           (void)!::write(fd, "x", 1);
         });
         char c = 0;
         EXPECT_EQ(f.read(&c, 1), 1);  // waits for the writer, then reads
         EXPECT_EQ(c, 'x');
         reap(child);
       }},
      {"waitpid",
       [](const TempDir&) {
         pid_t child = after_a_while([] { _exit(3); });
         int status = 0;
         EXPECT_EQ(sys::waitpid(child, &status, 0), child);
         EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    TempDir dir;
    Interruptions interruptions;
    c.run(dir);
    EXPECT_GT(alarms, 2) << "the call was not interrupted";
  }
}

// Without a terminal keys come from standard input: an interrupted wait
// returns kKeyInterrupted, and the key typed later and the end of the input
// come after it.
TEST(Interruptions, TheKeyReadReturnsWhenInterrupted) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  int saved_stdin = dup(0);
  ASSERT_EQ(dup2(p[0], 0), 0);
  pid_t typist = after_a_while([&] { (void)!::write(p[1], "y", 1); });
  close(p[1]);
  {
    Interruptions interruptions;
    EXPECT_EQ(read_key(), kKeyInterrupted);
  }
  EXPECT_EQ(read_key(), 'y');
  EXPECT_EQ(read_key(), kKeyEnd);
  reap(typist);
  dup2(saved_stdin, 0);
  close(saved_stdin);
  close(p[0]);
}

}  // namespace
