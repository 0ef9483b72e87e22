#include "platform/editor.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/charset.h"
#include "platform/process.h"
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

// A value of nothing but blanks names no command: with it the file's name
// would stand first and be run.
bool blank(const char* value) {
  for (; *value; ++value)
    if (!std::strchr(" \t\n\r\v\f", *value)) return false;
  return true;
}

// The editor's command. A blank VISUAL or EDITOR is taken out of the
// environment too, so that an editor chooser run in its place (such as
// sensible-editor) does not run the file either.
std::string choose_editor() {
  for (const char* var : {"VISUAL", "EDITOR"})
    if (const char* v = getenv(var); v && blank(v)) unsetenv(var);
  for (const char* var : {"VISUAL", "EDITOR"})
    if (const char* v = getenv(var)) return v;
  for (const char* prog : {"sensible-editor", "editor", "nano", "vi"})
    if (on_path(prog)) return prog;
  return "";
}

// Runs the chosen editor on `file` and waits for its command; records in
// `end` what kept it from running. Returns the SIGTERM or SIGHUP that came
// meanwhile, or 0.
int run_command(const char* file, EditEnd& end) {
  // The file name travels as "$1", never as part of the command text.
  std::string command = end.command + " \"$1\"";
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), "sh", file, nullptr};
  CommandEnd ran = run_in_own_group(argv);
  if (ran.start_error) {
    end.failure = EditFailure::NotStarted;
    end.error = ran.start_error;
  } else if (WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 127) {
    end.failure = EditFailure::CommandNotFound;
  } else if (WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 126) {
    end.failure = EditFailure::CommandNotRun;
  }
  return ran.signal;
}

EditEnd& failed(EditEnd& end, EditFailure failure, int error) {
  end.failure = failure;
  end.error = error;
  return end;
}

// The whole content of the open `fd` from its position; the errno of a
// failure, or 0.
int read_all(int fd, std::string& content) {
  content.clear();
  char buf[64 * 1024];
  for (;;) {
    ssize_t r = sys::read(fd, buf, sizeof buf);
    if (r < 0) return errno;
    if (r == 0) return 0;
    content.append(buf, static_cast<std::size_t>(r));
  }
}

int read_file(const std::string& path, std::string& content) {
  int fd = sys::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int e = read_all(fd, content);
  sys::close(fd);
  return e;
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

// Puts `content` in place of `name` in one step, with `mode`: a new file
// beside it, then a rename, so that a link found under that name is
// replaced, never followed.
int save_as(const std::string& name, const std::string& content, mode_t mode) {
  std::string slash = name.find('/') == std::string::npos ? "./" : "";
  std::string temp = slash + name + ".XXXXXX";
  int fd = mkstemp(&temp[0]);
  if (fd < 0) return errno;
  fchmod(fd, mode);
  int e = write_and_close(fd, content);
  if (e == 0 && rename(temp.c_str(), name.c_str()) != 0) e = errno;
  if (e != 0) unlink(temp.c_str());
  return e;
}

// Whether the file open on `fd` is the one `made` saw: the same device and
// inode, the same size and time of change.
bool unchanged_since(int fd, const struct stat& made) {
  struct stat now;
  return fstat(fd, &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino &&
         now.st_size == made.st_size && now.st_mtim.tv_sec == made.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == made.st_mtim.tv_nsec;
}

// Writes `edit` over the file open on `fd`, which holds `before`. Space is
// taken first, so that a full disk or a size limit usually refuses before a
// byte changes; when a write fails half way, `before` is put back. The errno
// of the failure, or 0.
int write_in_place(int fd, const std::string& edit, const std::string& before, bool regular) {
  DeadlySignalsHeld held;  // a signal never finds the file half written
  off_t size = static_cast<off_t>(edit.size());
  if (regular && edit.size() > before.size() && fallocate(fd, 0, 0, size) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS)
    return errno;
  int e = pwrite_fully(fd, edit.data(), edit.size(), 0);
  if (e == 0 && regular && sys::ftruncate(fd, size) != 0) e = errno;
  if (e == 0 && regular && fsync(fd) != 0) e = errno;
  if (e != 0) {
    pwrite_fully(fd, before.data(), before.size(), 0);
    if (regular) sys::ftruncate(fd, static_cast<off_t>(before.size()));
  }
  return e;
}

// The edit written back into `file`, when it is still the file the copy was
// made from; else saved beside it.
void write_back(const char* file, const std::string& edit, const std::string& before, const struct stat& made,
                EditEnd& end) {
  // Through a symbolic link, into the file it names; hard links stay.
  int fd = sys::open(file, O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno != ENOENT) {
    failed(end, EditFailure::NotSaved, errno);
    return;
  }
  if (fd < 0 || !unchanged_since(fd, made)) {
    if (fd >= 0) sys::close(fd);
    int e = save_as(std::string(file) + kEditedSuffix, edit, made.st_mode & 07777);
    failed(end, e ? EditFailure::FileChangedNotSaved : EditFailure::FileChanged, e);
    return;
  }
  int e = write_in_place(fd, edit, before, S_ISREG(made.st_mode));
  if (sys::close(fd) != 0 && e == 0) e = errno;
  if (e) failed(end, EditFailure::NotSaved, e);
}

// The copy's part once the directory exists; returns the signal that came
// while the editor ran, or 0.
int edit_in(const std::string& dir, const char* file, const char* file_charset, const char* screen_charset,
            EditEnd& end) {
  struct stat made;
  std::string report;
  int fd = sys::open(file, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  int e = fd < 0 ? errno : fstat(fd, &made) != 0 ? errno : read_all(fd, report);
  if (fd >= 0) sys::close(fd);
  Converter out(file_charset, screen_charset);
  if (e == 0 && !out.ok()) e = EINVAL;
  std::string shown;
  const char* base = std::strrchr(file, '/');
  std::string copy = dir + "/" + (base ? base + 1 : file);
  if (e == 0) {
    shown = out.all(report);
    int copy_fd = sys::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    e = copy_fd < 0 ? errno : write_and_close(copy_fd, shown);
  }
  if (e != 0) return failed(end, EditFailure::CopyNotMade, e), 0;

  // At a signal too, what the editor saved comes back before the program ends.
  int sig = run_command(copy.c_str(), end);
  if (end.failure != EditFailure::None) return sig;

  std::string edited;
  if ((e = read_file(copy, edited)) != 0) {
    failed(end, EditFailure::CopyNotRead, e);
  } else if (edited != shown) {  // unchanged: the report is not touched
    Converter back(screen_charset, file_charset);
    if (back.ok())
      write_back(file, back.all(edited), report, made, end);
    else
      failed(end, EditFailure::NotConvertedBack, EINVAL);
  }
  return sig;
}

}  // namespace

EditEnd run_editor(const char* file) {
  EditEnd end;
  end.command = choose_editor();
  if (end.command.empty()) return failed(end, EditFailure::NoEditor, 0);
  // The editor is gone: the program ends by the signal it was sent.
  if (int sig = run_command(file, end)) raise(sig);
  return end;
}

EditEnd run_editor_on_copy(const char* file, const char* file_charset, const char* screen_charset) {
  EditEnd end;
  end.command = choose_editor();
  if (end.command.empty()) return failed(end, EditFailure::NoEditor, 0);
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/l7-XXXXXX";
  if (!mkdtemp(&dir[0])) return failed(end, EditFailure::CopyNotMade, errno);  // private: mode 0700
  int sig = edit_in(dir, file, file_charset, screen_charset, end);
  remove_dir(dir);
  if (sig) raise(sig);
  return end;
}

}  // namespace l7
