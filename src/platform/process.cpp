#include "platform/process.h"

#include <cerrno>
#include <clocale>
#include <cstring>

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include "platform/syscalls.h"

namespace l7 {
namespace {

// The signals that end the process, each after the save and the terminal's restore.
constexpr int kDeadlySignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void (*save_at_signal)() = nullptr;  // the program's files, written out first
TerminalAtSignals terminal_hooks {};

void on_deadly_signal(int sig) {
  if (save_at_signal) save_at_signal();
  if (terminal_hooks.restore) terminal_hooks.restore();
  signal(sig, SIG_DFL);
  raise(sig);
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

}  // namespace

void open_missing_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int null = sys::open("/dev/null", O_RDWR);  // the lowest free descriptor: fd itself
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      sys::close(null);
    }
  }
}

void at_deadly_signal(void (*save)()) { save_at_signal = save; }

void handle_signals(const TerminalAtSignals& terminal) {
  terminal_hooks = terminal;
  struct sigaction sa {};
  sa.sa_handler = on_deadly_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : kDeadlySignals) sigaction(sig, &sa, nullptr);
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
