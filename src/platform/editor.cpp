#include "platform/editor.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace l7 {
namespace {

bool on_path(const char* prog) {
  const char* path = getenv("PATH");
  if (!path || !*path) path = "/usr/local/bin:/usr/bin:/bin";
  std::string dirs(path);
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string full = dir + "/" + prog;
    struct stat sb;
    if (stat(full.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && access(full.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string choose_editor() {
  for (const char* var : {"VISUAL", "EDITOR"}) {
    const char* v = getenv(var);
    if (v && *v) return v;
  }
  for (const char* prog : {"sensible-editor", "editor", "nano", "vi"})
    if (on_path(prog)) return prog;
  return "";
}

// Whether the editor's command is one program with plain arguments: nothing
// but letters, digits, blanks and / . _ - + , : @ %, its first word a program
// file. The shell then starts it in its own place ("exec"), so that a signal
// passed on to the shell's process reaches the editor itself.
bool plain_program(const std::string& command) {
  for (char c : command) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::strchr(" /._-+,:@%", c) != nullptr;
    if (!plain) return false;
  }
  std::size_t begin = command.find_first_not_of(' ');
  if (begin == std::string::npos) return false;
  std::string first = command.substr(begin, command.find(' ', begin) - begin);
  if (first.find('/') == std::string::npos) return on_path(first.c_str());
  struct stat sb;
  return stat(first.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && access(first.c_str(), X_OK) == 0;
}

// SIGTERM or SIGHUP while the editor runs: passed on to it, and remembered,
// so that the program ends by it once the editor is gone.
volatile sig_atomic_t editor_pid = 0;
volatile sig_atomic_t signal_for_editor = 0;

void pass_on(int sig) {
  signal_for_editor = sig;
  if (editor_pid > 0) kill(static_cast<pid_t>(editor_pid), sig);
}

}  // namespace

void run_editor(const char* file) {
  std::string editor = choose_editor();
  if (editor.empty()) return;
  // The file name travels as "$1", never as part of the command text.
  std::string command = (plain_program(editor) ? "exec " : "") + editor + " \"$1\"";

  struct sigaction ignore {}, forward {}, old_int {}, old_quit {}, old_term {}, old_hup {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  forward.sa_handler = pass_on;
  sigemptyset(&forward.sa_mask);
  sigaddset(&forward.sa_mask, SIGTERM);
  sigaddset(&forward.sa_mask, SIGHUP);
  editor_pid = 0;
  signal_for_editor = 0;
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  sigaction(SIGTERM, &forward, &old_term);
  sigaction(SIGHUP, &forward, &old_hup);
  pid_t pid = fork();
  if (pid == 0) {
    // The editor starts with the default handling of every signal.
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    execl("/bin/sh", "sh", "-c", command.c_str(), "sh", file, static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid > 0) {
    editor_pid = pid;
    // A signal that came before the editor's number was known.
    if (signal_for_editor) kill(pid, signal_for_editor);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  editor_pid = 0;
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
  // The editor is gone: the program ends by the signal it was sent.
  if (signal_for_editor) raise(signal_for_editor);
}

}  // namespace l7
