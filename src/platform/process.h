// The process around the program: its standard descriptors, its signals and
// job control, a command run in a process group of its own, and the user's
// locale.
#pragma once

#include <csignal>
#include <string>

namespace l7 {

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is
// closed, so that no file of the run takes one of them; called before any
// file is opened. Returns which were closed: bit k for descriptor k.
unsigned open_missing_standard_descriptors();

// Registers what a deadly signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) does
// first, before the terminal is restored and the process ends by it: `save`
// must be async-signal-safe.
void at_deadly_signal(void (*save)());

// What the terminal does at the process's signals; each async-signal-safe,
// each may be null.
struct TerminalAtSignals {
  void (*restore)();         // a deadly signal, after the save: the terminal as found
  void (*before_stop)();     // Ctrl-Z: the terminal as found while the process is stopped
  void (*after_continue)();  // continued: the terminal as it was at the stop
};

// Installs the process's signal handling: a deadly signal runs the save and
// then `terminal.restore`, and ends the process by that signal, the other
// deadly signals held meanwhile, so that both run once; Ctrl-Z
// (SIGTSTP) stops it between `terminal.before_stop` and
// `terminal.after_continue`. A reader that went away (SIGPIPE) and the file
// size limit (SIGXFSZ) end nothing: the write fails instead.
void handle_signals(const TerminalAtSignals& terminal);

// Holds back the deadly signals for the life of the object, so that a
// handler never sees a change half made.
class DeadlySignalsHeld {
 public:
  DeadlySignalsHeld();
  ~DeadlySignalsHeld();
  DeadlySignalsHeld(const DeadlySignalsHeld&) = delete;
  DeadlySignalsHeld& operator=(const DeadlySignalsHeld&) = delete;

 private:
  sigset_t before_;
};

// A deadly signal that has come while they are held and waits, or 0.
int held_deadly_signal();

// The signal's name as the shell gives it ("SIGKILL"), or its number.
std::string signal_name(int sig);

// How a command run by run_in_own_group() ended.
struct CommandEnd {
  int start_error = 0;  // the errno when no process could be made for it, else 0
  int status = 0;       // the wait status (waitpid(2)) of its first process when it ran
  int signal = 0;       // SIGTERM or SIGHUP that came while it ran and was passed on, or 0
};

// Runs `argv` (argv[0] a path) in a process group of its own and waits until
// no process of that group is left, not only its first. Called with the
// deadly signals held (DeadlySignalsHeld), it returns with them held: while
// the group runs, SIGTERM and SIGHUP are let through, passed on to the whole
// group, each followed by SIGCONT so that a stopped group takes it, and
// remembered in `signal`; SIGINT and SIGQUIT wait, for the caller to end by
// once its work is done. With `terminal_io` the command's standard input,
// output and error are the controlling terminal, wherever the program's own
// go. When the program is the terminal's foreground group, that group gets
// the terminal while the command runs and hands it back after; a stop of the
// command (Ctrl-Z) stops the program too, and continuing the program
// continues the command.
CommandEnd run_in_own_group(const char* const argv[], bool terminal_io);

// The charset of the user's locale (LC_CTYPE from the environment) as the C
// library names it, or empty when that locale is not to be had. The process
// itself stays in the C locale.
std::string user_charset();

// What strerror(3) says of `error`, in the user's language and the charset
// of the user's locale. Allocates nothing, so that it serves when memory has
// run out; the text stays valid until the next call.
const char* error_text(int error);

}  // namespace l7
