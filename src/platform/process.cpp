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
// passed on to its whole process group and remembered. SIGCONT follows, as
// a shell sends it, so that a group stopped meanwhile takes the signal
// instead of keeping it until it is continued.
volatile sig_atomic_t command_group = 0;
volatile sig_atomic_t passed_signal = 0;

void pass_to_group(int sig) {
  int saved_errno = errno;
  passed_signal = sig;
  if (command_group > 0) {
    kill(-static_cast<pid_t>(command_group), sig);
    kill(-static_cast<pid_t>(command_group), SIGCONT);
  }
  errno = saved_errno;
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

// A stop of the command from the terminal: the shell gets the terminal and
// sees the program stop too (unless no shell can continue it: then it goes
// on); once the program is continued, the command is too.
void stop_with(int tty, pid_t group) {
  if (tcgetpgrp(tty) == group) give_terminal(tty, getpgrp());
  kill(0, SIGTSTP);
  if (tcgetpgrp(tty) == getpgrp()) give_terminal(tty, group);
  kill(-group, SIGCONT);
}

// Waits until no process of `group` is left, its first process `first`
// (whose wait status lands in `status`) and then the others, reaping those
// that are this process's children (what the command leaves behind becomes
// one when its parent ends). The others are looked for every 10 ms rather
// than waited for: a child that moves to another group after a wait for the
// group began would never end that wait.
void wait_for_group(pid_t group, pid_t first, int tty, bool foreground, int& status) {
  int options = foreground ? WUNTRACED : 0;
  for (;;) {
    int st;
    pid_t who = sys::waitpid(first, &st, options);
    if (who < 0) break;
    if (!WIFSTOPPED(st)) {
      status = st;
      break;
    }
    stop_with(tty, group);
  }
  for (;;) {
    int st;
    pid_t who;
    while ((who = sys::waitpid(-group, &st, options | WNOHANG)) > 0)
      if (WIFSTOPPED(st)) stop_with(tty, group);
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

int held_deadly_signal() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return 0;
  for (int sig : kDeadlySignals)
    if (sigismember(&pending, sig) == 1) return sig;
  return 0;
}

std::string signal_name(int sig) {
  if (const char* abbrev = sigabbrev_np(sig)) return std::string("SIG") + abbrev;
  return std::to_string(sig);
}

CommandEnd run_in_own_group(const char* const argv[], bool terminal_io) {
  CommandEnd end;
  int tty = sys::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  bool foreground = tty >= 0 && tcgetpgrp(tty) == getpgrp();
  // What the command leaves behind when its first process ends comes to this
  // process, so that waiting for the group never waits for a zombie that
  // nobody reaps.
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  struct sigaction forward {}, old_term {}, old_hup {};
  forward.sa_handler = pass_to_group;
  sigemptyset(&forward.sa_mask);
  sigaddset(&forward.sa_mask, SIGTERM);
  sigaddset(&forward.sa_mask, SIGHUP);
  command_group = 0;
  passed_signal = 0;
  sigaction(SIGTERM, &forward, &old_term);
  sigaction(SIGHUP, &forward, &old_hup);

  // Held across the fork besides the caller's: SIGTTOU, as the child takes
  // the terminal before it is in the foreground group.
  sigset_t ttou, held;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &held);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (foreground) tcsetpgrp(tty, getpid());
    if (terminal_io && tty >= 0)
      for (int fd = 0; fd <= 2; ++fd) dup2(tty, fd);
    // The command starts with the default handling of every signal, none held.
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGTSTP, SIGTTOU}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  if (pid < 0) {
    end.start_error = errno;
  } else {
    setpgid(pid, pid);  // here too: whichever of the two comes first
    if (foreground) tcsetpgrp(tty, pid);
    command_group = pid;
  }
  // While the group runs, SIGTERM and SIGHUP reach the handler that passes
  // them on; one that came before the group was known is passed on now.
  sigset_t waiting = held;
  sigdelset(&waiting, SIGTERM);
  sigdelset(&waiting, SIGHUP);
  sigprocmask(SIG_SETMASK, &waiting, nullptr);
  if (pid > 0) wait_for_group(pid, pid, tty, foreground, end.status);
  sigprocmask(SIG_SETMASK, &held, nullptr);
  if (foreground && tcgetpgrp(tty) == pid) give_terminal(tty, getpgrp());
  command_group = 0;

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
