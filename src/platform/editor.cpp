#include "platform/editor.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/charset.h"
#include "platform/syscalls.h"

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

// Runs the editor on `file` and waits for it; a SIGTERM or SIGHUP that came
// meanwhile stays in signal_for_editor.
void wait_for_editor(const char* file) {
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
    sys::waitpid(pid, &status, 0);
  }
  editor_pid = 0;
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
}

}  // namespace

void run_editor(const char* file) {
  wait_for_editor(file);
  // The editor is gone: the program ends by the signal it was sent.
  if (signal_for_editor) raise(signal_for_editor);
}

namespace {

// The whole content of `path`; the errno of a failure, or 0.
int read_file(const std::string& path, std::string& content) {
  int fd = sys::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  content.clear();
  char buf[64 * 1024];
  for (;;) {
    ssize_t r = sys::read(fd, buf, sizeof buf);
    if (r < 0) {
      int e = errno;
      sys::close(fd);
      return e;
    }
    if (r == 0) break;
    content.append(buf, static_cast<std::size_t>(r));
  }
  sys::close(fd);
  return 0;
}

// Writes `content` to the open `fd`, makes it durable and closes it; the errno
// of a failure, or 0.
int write_and_close(int fd, const std::string& content) {
  int e = write_fully(fd, content.data(), content.size());
  if (e == 0 && fsync(fd) != 0) e = errno;
  if (sys::close(fd) != 0 && e == 0) e = errno;
  return e;
}

// Removes the directory and whatever the editor left in it (backups, swap
// files); the directory holds no directories of ours.
void remove_dir(const std::string& dir) {
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* entry = readdir(d)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") unlink((dir + "/" + name).c_str());
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

// Replaces `file` by `content` atomically: a new file beside it, then a rename.
int replace_file(const std::string& file, const std::string& content) {
  std::string slash = file.find('/') == std::string::npos ? "./" : "";
  std::string temp = slash + file + ".XXXXXX";
  int fd = mkstemp(&temp[0]);
  if (fd < 0) return errno;
  struct stat sb;
  if (stat(file.c_str(), &sb) == 0) fchmod(fd, sb.st_mode & 07777);  // the report's own mode
  int e = write_and_close(fd, content);
  if (e == 0 && rename(temp.c_str(), file.c_str()) != 0) e = errno;
  if (e != 0) unlink(temp.c_str());
  return e;
}

// The copy's part once the directory exists.
int edit_in(const std::string& dir, const char* file, const char* file_charset, const char* screen_charset) {
  std::string report;
  if (int e = read_file(file, report)) return e;
  Converter out(file_charset, screen_charset);
  if (!out.ok()) return EINVAL;
  std::string shown = out.all(report);
  const char* base = std::strrchr(file, '/');
  std::string copy = dir + "/" + (base ? base + 1 : file);
  int fd = sys::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  if (int e = write_and_close(fd, shown)) return e;

  // At a signal too, what the editor saved comes back before the program ends.
  wait_for_editor(copy.c_str());

  std::string edited;
  if (int e = read_file(copy, edited)) return e;
  if (edited == shown) return 0;  // unchanged: the report is not touched
  Converter back(screen_charset, file_charset);
  if (!back.ok()) return EINVAL;
  return replace_file(file, back.all(edited));
}

}  // namespace

int run_editor_on_copy(const char* file, const char* file_charset, const char* screen_charset) {
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/l7-XXXXXX";
  if (!mkdtemp(&dir[0])) return errno;  // private: mode 0700
  int e = edit_in(dir, file, file_charset, screen_charset);
  remove_dir(dir);
  if (signal_for_editor) raise(signal_for_editor);
  return e;
}

}  // namespace l7
