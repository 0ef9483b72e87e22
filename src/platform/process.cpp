#include "platform/process.h"

#include <cerrno>
#include <clocale>
#include <cstring>

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/syscalls.h"

namespace l7 {
namespace {

// The signals that end the process, each after the save and the terminal's restore.
constexpr int kDeadlySignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void (*save_at_signal)() = nullptr;  // the program's files, written out first
TerminalAtSignals terminal_hooks {};

// Every deadly signal is held while this runs (the handler's mask), so that
// a second one waits instead of writing the files again; the process then
// ends here by the first, let through alone.
void on_deadly_signal(int sig) {
  if (save_at_signal) save_at_signal();
  if (terminal_hooks.restore) terminal_hooks.restore();
  signal(sig, SIG_DFL);
  raise(sig);
  sigset_t first;
  sigemptyset(&first);
  sigaddset(&first, sig);
  sigprocmask(SIG_UNBLOCK, &first, nullptr);
}

// Ctrl-Z: the shell gets the terminal back as it was found, and the
// terminal is as it was at the stop again when the program is continued.
void on_stop(int) {
  int saved_errno = errno;
  if (terminal_hooks.before_stop) terminal_hooks.before_stop();
  struct sigaction sa {}, mine {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTSTP, &sa, &mine);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);  // stopped here until continued
  sigaction(SIGTSTP, &mine, nullptr);
  if (terminal_hooks.after_continue) terminal_hooks.after_continue();
  errno = saved_errno;
}

// The command of run_in_own_group() while it runs: SIGTERM or SIGHUP is
// passed on to its whole process group and remembered.
volatile sig_atomic_t command_group = 0;
volatile sig_atomic_t passed_signal = 0;

void pass_to_group(int sig) {
  passed_signal = sig;
  if (command_group > 0) kill(-static_cast<pid_t>(command_group), sig);
}

// Makes `group` the terminal's foreground group. SIGTTOU is held meanwhile:
// a process outside the foreground group may then do it too.
void give_terminal(int tty, pid_t group) {
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &before);
  tcsetpgrp(tty, group);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Waits until no process of `group` is left, reaping those that have become
// this process's children.
void wait_for_group(pid_t group) {
  for (;;) {
    int status;
    while (sys::waitpid(-group, &status, WNOHANG) > 0) {
    }
    if (kill(-group, 0) != 0 && errno == ESRCH) return;
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

unsigned open_missing_standard_descriptors() {
  unsigned closed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    closed |= 1u << fd;
    int null = sys::open("/dev/null", O_RDWR);  // the lowest free descriptor: fd itself
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      sys::close(null);
    }
  }
  return closed;
}

void at_deadly_signal(void (*save)()) { save_at_signal = save; }

void handle_signals(const TerminalAtSignals& terminal) {
  terminal_hooks = terminal;
  struct sigaction sa {};
  sa.sa_handler = on_deadly_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kDeadlySignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kDeadlySignals) sigaction(sig, &sa, nullptr);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_stop;
  sigaction(SIGTSTP, &sa, nullptr);
  // A reader that went away must not end the run half way through the files.
  signal(SIGPIPE, SIG_IGN);
  // Past the file size limit a write fails with EFBIG, as on a full disk,
  // instead of the process being killed.
  signal(SIGXFSZ, SIG_IGN);
}

DeadlySignalsHeld::DeadlySignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int sig : kDeadlySignals) sigaddset(&held, sig);
  sigprocmask(SIG_BLOCK, &held, &before_);
}

DeadlySignalsHeld::~DeadlySignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

CommandEnd run_in_own_group(const char* const argv[]) {
  CommandEnd end;
  int tty = sys::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  bool foreground = tty >= 0 && tcgetpgrp(tty) == getpgrp();
  // What the command leaves behind when its first process ends comes to this
  // process, so that waiting for the group never waits for a zombie that
  // nobody reaps.
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  struct sigaction ignore {}, forward {}, old_int {}, old_quit {}, old_term {}, old_hup {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  forward.sa_handler = pass_to_group;
  sigemptyset(&forward.sa_mask);
  sigaddset(&forward.sa_mask, SIGTERM);
  sigaddset(&forward.sa_mask, SIGHUP);
  command_group = 0;
  passed_signal = 0;
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  sigaction(SIGTERM, &forward, &old_term);
  sigaction(SIGHUP, &forward, &old_hup);

  // Held across the fork: SIGTTOU, as the child takes the terminal before it
  // is in the foreground group; SIGTERM and SIGHUP, so that one passed to the
  // group before the child has its default handling back is not lost in the
  // handler it inherited, but ends it once it lets them through.
  sigset_t held, before;
  sigemptyset(&held);
  for (int sig : {SIGTTOU, SIGTERM, SIGHUP}) sigaddset(&held, sig);
  sigprocmask(SIG_BLOCK, &held, &before);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (foreground) tcsetpgrp(tty, getpid());
    // The command starts with the default handling of every signal.
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGTSTP, SIGTTOU}) signal(sig, SIG_DFL);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  if (pid < 0) {
    end.start_error = errno;
  } else {
    setpgid(pid, pid);  // here too: whichever of the two comes first
    if (foreground) tcsetpgrp(tty, pid);
    command_group = pid;
    // A signal that came before the group was known.
    if (passed_signal) kill(-pid, passed_signal);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);

  while (pid > 0) {
    if (sys::waitpid(pid, &end.status, foreground ? WUNTRACED : 0) < 0) break;
    if (!WIFSTOPPED(end.status)) {
      // Ended by a signal, or sent one: the rest of the command goes too.
      if (passed_signal || WIFSIGNALED(end.status)) wait_for_group(pid);
      break;
    }
    // Stopped from the terminal: the shell gets the terminal and sees the
    // program stop too (unless no shell can continue it: then it goes on).
    if (tcgetpgrp(tty) == pid) give_terminal(tty, getpgrp());
    kill(0, SIGTSTP);
    if (tcgetpgrp(tty) == getpgrp()) give_terminal(tty, pid);
    kill(-pid, SIGCONT);
  }
  if (foreground && tcgetpgrp(tty) == pid) give_terminal(tty, getpgrp());
  command_group = 0;

  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
  if (tty >= 0) sys::close(tty);
  end.signal = passed_signal;
  return end;
}

std::string user_charset() {
  std::string charset;
  if (setlocale(LC_CTYPE, "")) {
    const char* cs = nl_langinfo(CODESET);
    if (cs) charset = cs;
  }
  setlocale(LC_CTYPE, "C");
  return charset;
}

const char* error_text(int error) {
  // The user's locale, for the language and the charset of the text.
  static locale_t user = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) return std::strerror(error);
  return strerror_l(error, user);
}

}  // namespace l7
