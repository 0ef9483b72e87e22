// The benchmark's helper, linked to the program's units.
//
//   l7bench stages            runs the stages of one run, one by one and in the
//                             driver's order, in the current directory, and
//                             prints each stage's wall time (no closing question)
//   l7bench list              one listing stage of the data file in the current
//                             directory, the report opened first; prints its
//                             wall time
//   l7bench run PROGRAM [ARG...]
//                             runs PROGRAM in a new session with standard input
//                             from /dev/null; prints its wall time, peak memory
//                             and exit status
//   l7bench feed FILE PROGRAM [ARG...]
//                             the same with standard input from FILE
//   l7bench floor BYTES FILE...
//                             the I/O floor: reads every FILE once and writes a
//                             file of BYTES bytes, with large sequential reads
//                             and writes (4 MiB each), after a sync; prints the
//                             best time of three
//
// Every figure goes to standard output as "key value" lines.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/terminal.h"
#include "run.h"
#include "run_files.h"
#include "run_state.h"
#include "work_pool.h"

using namespace l7;

namespace {

double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

long peak_kib(int who) {
  struct rusage ru;
  getrusage(who, &ru);
  return ru.ru_maxrss;
}

int stages() {
  console_start();
  take_settings();
  clear_screen();
  double t0 = now();
  if (run.report.open(kReportName, nullptr, run.background_writes) != 0 || !run.report.truncate()) return 2;
  std::vector<double> times;
  for (std::size_t i = 0; i < kRunLength; ++i) {
    double a = now();
    kRunOrder[i].perform(false);
    times.push_back(now() - a);
  }
  double a = now();
  run.report.close();
  double close_time = now() - a;
  double total = now() - t0;
  // Numbered as the run counts them, since the listing runs three times.
  for (std::size_t i = 0; i < times.size(); ++i) std::printf("stage.%zu.%s %.4f\n", i + 1, kRunOrder[i].name, times[i]);
  std::printf("stage.close %.4f\n", close_time);
  std::printf("stages.total %.4f\n", total);
  std::printf("stages.peak_kib %ld\n", peak_kib(RUSAGE_SELF));
  std::printf("stages.threads %u\n", run.pool.threads());
  std::fflush(stdout);
  console_finish();
  return 0;
}

int list() {
  console_start();
  take_settings();
  if (run.report.open(kReportName, nullptr, run.background_writes) != 0 || !run.report.truncate()) return 2;
  const Stage* listing = find_stage("list");
  double a = now();
  listing->perform(false);
  run.report.close();
  std::printf("list.wall %.4f\n", now() - a);
  std::printf("list.threads %u\n", run.pool.threads());
  std::fflush(stdout);
  console_finish();
  return 0;
}

int run_program_timed(char** argv, const char* input = "/dev/null") {
  double t0 = now();
  pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    setsid();
    // The input given, else none; the closing question and any echo go nowhere.
    int in = open(input, O_RDONLY), out = open("/dev/null", O_WRONLY);
    if (in >= 0) dup2(in, 0);
    if (out >= 0) dup2(out, 1);
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  while (wait4(pid, &status, 0, &ru) < 0) {
  }
  double wall = now() - t0;
  std::printf("run.wall %.4f\n", wall);
  std::printf("run.peak_kib %ld\n", ru.ru_maxrss);
  std::printf("run.status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}

constexpr std::size_t kChunk = 4 << 20;  // the floor's reads and writes

double floor_once(long long bytes, int nfiles, char** files, std::vector<char>& buf) {
  double t0 = now();
  for (int i = 0; i < nfiles; ++i) {
    int fd = open(files[i], O_RDONLY);
    if (fd < 0) {
      std::perror(files[i]);
      std::exit(1);
    }
    while (read(fd, buf.data(), kChunk) > 0) {
    }
    close(fd);
  }
  const char* out = "l7bench-floor.tmp";
  int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror(out);
    std::exit(1);
  }
  for (long long left = bytes; left > 0;) {
    std::size_t n = left < static_cast<long long>(kChunk) ? static_cast<std::size_t>(left) : kChunk;
    ssize_t w = write(fd, buf.data(), n);
    if (w <= 0) {
      std::perror(out);
      std::exit(1);
    }
    left -= w;
  }
  close(fd);
  double t = now() - t0;
  unlink(out);
  return t;
}

int io_floor(long long bytes, int nfiles, char** files) {
  std::vector<char> buf(kChunk, 'x');
  // The best of three, as the run it is compared with has warm caches too;
  // each begins, as each timed run does, with no dirty pages left in the
  // page cache (sync, outside the time taken).
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    sync();
    double t = floor_once(bytes, nfiles, files, buf);
    if (t < best) best = t;
  }
  std::printf("floor.wall %.4f\n", best);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "stages") == 0) return stages();
  if (argc >= 2 && std::strcmp(argv[1], "list") == 0) return list();
  if (argc >= 3 && std::strcmp(argv[1], "run") == 0) return run_program_timed(argv + 2);
  if (argc >= 4 && std::strcmp(argv[1], "feed") == 0) return run_program_timed(argv + 3, argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "floor") == 0) return io_floor(std::atoll(argv[2]), argc - 3, argv + 3);
  std::fprintf(stderr, "usage: l7bench stages | list | run PROGRAM [ARG...] | feed FILE PROGRAM [ARG...] | floor BYTES FILE...\n");
  return 2;
}
