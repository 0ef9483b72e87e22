#include "platform/editor.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/charset.h"
#include "platform/private_dir.h"
#include "platform/process.h"
#include "platform/rewrite.h"
#include "platform/syscalls.h"

namespace l7 {
namespace {

constexpr std::size_t kBuffer = std::size_t{1} << 20;       // read, converted and written at a time
constexpr std::size_t kSmallBuffer = std::size_t{64} << 10;  // when that much memory cannot be had
constexpr double kMoment = 0.3;  // seconds a copy may take before the screen says it is under way
constexpr double kAtOnce = 1.0;  // seconds within which a command that changed nothing "returned at once"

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

EditEnd& failed(EditEnd& end, EditFailure failure, int error) {
  end.failure = failure;
  end.error = error;
  return end;
}

// One descriptor, closed once with its owner.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  operator int() const { return fd_; }
  // 0, or the errno of a failed close.
  int close() {
    int e = fd_ >= 0 && sys::close(fd_) != 0 ? errno : 0;
    fd_ = -1;
    return e;
  }

 private:
  int fd_;
};

// A buffer of kBuffer bytes, or of kSmallBuffer when that much memory
// cannot be had.
struct Buffer {
  std::unique_ptr<char[]> bytes;
  std::size_t size = kBuffer;
  Buffer() : bytes(new (std::nothrow) char[kBuffer]) {
    if (!bytes) {
      size = kSmallBuffer;
      bytes = std::make_unique<char[]>(size);
    }
  }
  char* get() const { return bytes.get(); }
};

double seconds_now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A copy under way: the screen is told once it takes longer than a moment,
// and again when it ends.
class SlowStep {
 public:
  SlowStep(void (*progress)(EditProgress), EditProgress what)
      : progress_(progress), what_(what), start_(seconds_now()) {}
  ~SlowStep() {
    if (shown_) progress_(EditProgress::Done);
  }
  SlowStep(const SlowStep&) = delete;
  SlowStep& operator=(const SlowStep&) = delete;
  void tick() {
    if (!shown_ && progress_ && seconds_now() - start_ > kMoment) {
      shown_ = true;
      progress_(what_);
    }
  }

 private:
  void (*progress_)(EditProgress);
  EditProgress what_;
  double start_;
  bool shown_ = false;
};

// What a file is now and when it last changed: a file another program has
// written since, or put back the time of modification of, is told apart by
// its time of change, which no program can set.
bool same_state(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool is(const struct stat& sb, const FileIdentity& id) {
  return static_cast<unsigned long long>(sb.st_dev) == id.device &&
         static_cast<unsigned long long>(sb.st_ino) == id.inode;
}

// A file open on `fd` read from its start, as it is or converted from one
// charset to another on the way, in a buffer of fixed size. Watched, it
// notes the first character the conversion has no form for, and its line.
class FileReader : public ByteSource {
 public:
  FileReader(int fd, Converter* converter, SlowStep* step = nullptr, bool watched = false)
      : fd_(fd), converter_(converter), step_(step), watched_(watched) {}

  long read(char* dst, std::size_t n) override {
    if (step_) step_->tick();
    if (!converter_) return take(dst, n);
    for (;;) {
      if ((pos_ == len_ || more_) && !ended_) {
        std::memmove(in_.get(), in_.get() + pos_, len_ - pos_);
        len_ -= pos_;
        pos_ = 0;
        long got = take(in_.get() + len_, in_.size - len_);
        if (got < 0) return -1;
        if (got == 0)
          ended_ = true;
        else
          len_ += static_cast<std::size_t>(got);
        more_ = false;
      }
      const char* at = in_.get() + pos_;
      std::size_t left = len_ - pos_;
      substitutes_.clear();
      std::size_t made = converter_->convert(&at, &left, dst, n, ended_, watch() ? &substitutes_ : nullptr);
      std::size_t used = static_cast<std::size_t>(at - (in_.get() + pos_));
      if (watch()) note(in_.get() + pos_, used);
      pos_ += used;
      if (made > 0) return static_cast<long>(made);
      if (ended_ && pos_ == len_) return 0;
      if (used == 0) {
        if (ended_) {  // cannot happen: the last piece always moves
          errno = EIO;
          return -1;
        }
        more_ = true;  // a character cut short: the rest is read first
      }
    }
  }

  bool found() const { return found_; }
  const std::string& unconverted() const { return unconverted_; }
  bool unconverted_bytes() const { return broken_; }
  long long line() const { return line_; }

 private:
  bool watch() const { return watched_ && !found_; }

  long take(char* dst, std::size_t n) {
    auto got = sys::retried([&] { return ::pread(fd_, dst, n, offset_); });
    if (got > 0) offset_ += got;
    return static_cast<long>(got);
  }

  // The lines of the `used` bytes at `from` that the conversion took, up to
  // the first it had no form for.
  void note(const char* from, std::size_t used) {
    std::size_t upto = used;
    if (!substitutes_.empty()) {
      const Converter::Substitute& s = substitutes_.front();
      found_ = true;
      broken_ = !s.lacking;
      unconverted_.assign(from + s.from, s.length);
      upto = s.from;
    }
    const char* end = from + upto;
    for (const char* p = from; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))));
         ++p)
      ++lines_;
    if (found_) line_ = lines_;
  }

  int fd_;
  Converter* converter_;
  SlowStep* step_;
  bool watched_;
  off_t offset_ = 0;
  Buffer in_;
  std::size_t pos_ = 0, len_ = 0;
  bool ended_ = false, more_ = false;
  std::vector<Converter::Substitute> substitutes_;
  bool found_ = false, broken_ = false;
  std::string unconverted_;
  long long lines_ = 1, line_ = 0;
};

// Writes all of `source` to `fd`; 0, or the errno.
int write_all_of(int fd, ByteSource& source) {
  Buffer out;
  for (;;) {
    long n = source.read(out.get(), out.size);
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (int e = write_fully(fd, out.get(), static_cast<std::size_t>(n))) return e;
  }
}

// The number of bytes of `source`; 0, or the errno.
int count_all_of(ByteSource& source, std::int64_t& size) {
  Buffer out;
  size = 0;
  for (;;) {
    long n = source.read(out.get(), out.size);
    if (n < 0) return errno;
    if (n == 0) return 0;
    size += n;
  }
}

// Whether two sources give the same bytes: 1 when they do, 0 when not, -1
// when one fails.
int same_bytes(ByteSource& a, ByteSource& b) {
  Buffer x, y;
  std::size_t x_pos = 0, x_len = 0, y_pos = 0, y_len = 0;
  for (;;) {
    if (x_pos == x_len) {
      long n = a.read(x.get(), x.size);
      if (n < 0) return -1;
      x_pos = 0;
      x_len = static_cast<std::size_t>(n);
    }
    if (y_pos == y_len) {
      long n = b.read(y.get(), y.size);
      if (n < 0) return -1;
      y_pos = 0;
      y_len = static_cast<std::size_t>(n);
    }
    if (x_len == 0 || y_len == 0) return x_len == y_len ? 1 : 0;
    std::size_t n = std::min(x_len - x_pos, y_len - y_pos);
    if (std::memcmp(x.get() + x_pos, y.get() + y_pos, n) != 0) return 0;
    x_pos += n;
    y_pos += n;
  }
}

// Puts `source` in place of `name` in one step, with `mode`: a new file
// beside it, then a rename, so that a link found under that name is
// replaced, never followed. 0, or the errno.
int save_as(const std::string& name, ByteSource& source, mode_t mode) {
  std::string slash = name.find('/') == std::string::npos ? "./" : "";
  std::string temp = slash + name + ".XXXXXX";
  int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) return errno;
  fchmod(fd, mode);
  int e = write_all_of(fd, source);
  if (e == 0 && fsync(fd) != 0) e = errno;
  if (sys::close(fd) != 0 && e == 0) e = errno;
  if (e == 0 && rename(temp.c_str(), name.c_str()) != 0) e = errno;
  if (e != 0) unlink(temp.c_str());
  return e;
}

// Runs the chosen editor on `path` and waits for its whole command; records
// in `end` what kept it from running.
CommandEnd run_command(const char* path, EditEnd& end, bool terminal_io) {
  // The file name travels as "$1", never as part of the command text.
  std::string command = end.command + " \"$1\"";
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), "sh", path, nullptr};
  CommandEnd ran = run_in_own_group(argv, terminal_io);
  if (ran.start_error) {
    failed(end, EditFailure::NotStarted, ran.start_error);
  } else if (WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 127) {
    end.failure = EditFailure::CommandNotFound;
  } else if (WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 126) {
    end.failure = EditFailure::CommandNotRun;
  }
  return ran;
}

// A command that ended with a status other than 0, or by a signal, failed
// its edit: the user left it so (vi's :cq) or it broke. The shell gives a
// command it waited for that a signal ended as 128 and the signal's number.
// Not judged when the program passed a signal on to it: it was asked to end.
void judge(const CommandEnd& ran, EditEnd& end) {
  if (ran.signal) return;
  int status = WIFEXITED(ran.status) ? WEXITSTATUS(ran.status) : 0;
  if (WIFSIGNALED(ran.status) || (status > 128 && status - 128 < NSIG && sigabbrev_np(status - 128))) {
    end.failure = EditFailure::EditorKilled;
    end.killed_by = WIFSIGNALED(ran.status) ? WTERMSIG(ran.status) : status - 128;
  } else if (status != 0) {
    end.failure = EditFailure::EditorFailed;
    end.exit_status = status;
  }
}

// The editor on the file itself, which is in the screen's charset.
void edit_itself(const EditRequest& request, EditEnd& end) {
  struct stat before, after;
  if (stat(request.file, &before) != 0) {
    if (errno == ENOENT)
      end.failure = EditFailure::FileGone;
    else
      failed(end, EditFailure::NotStarted, errno);
    return;
  }
  if (!is(before, request.identity)) {
    end.failure = EditFailure::FileReplaced;
    return;
  }
  CommandEnd ran = run_command(request.file, end, request.terminal_io);
  if (end.failure != EditFailure::None) return;
  end.signal = ran.signal;
  end.file_saved = stat(request.file, &after) != 0 || !same_state(before, after);
  judge(ran, end);
}

// The edit open on `edited` saved as `<file>.edited`: converted back, or as
// typed when `as_typed`.
void keep_beside(const EditRequest& request, int edited, bool as_typed, mode_t mode, EditEnd& end) {
  Converter back(request.screen_charset, request.file_charset);
  FileReader source(edited, as_typed ? nullptr : &back);
  int e = save_as(std::string(request.file) + kEditedSuffix, source, mode & 07777);
  end.kept = e ? EditKept::Lost : as_typed ? EditKept::BesideAsTyped : EditKept::Beside;
  end.kept_error = e;
}

// The editor on a copy in the screen's charset, in a private directory that
// `dir` removes with everything in it once this returns.
void edit_copy(const EditRequest& request, PrivateDirectory& dir, EditEnd& end) {
  Converter out(request.file_charset, request.screen_charset);
  Converter back(request.screen_charset, request.file_charset);
  if (!out.ok()) return void(failed(end, EditFailure::CopyNotMade, EINVAL));
  if (!back.ok()) return void(failed(end, EditFailure::NotConvertedBack, EINVAL));

  Descriptor report(sys::open(request.file, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat made;
  if (report < 0)
    return void(errno == ENOENT ? failed(end, EditFailure::FileGone, 0) : failed(end, EditFailure::CopyNotMade, errno));
  if (fstat(report, &made) != 0) return void(failed(end, EditFailure::CopyNotMade, errno));
  if (!is(made, request.identity)) return void(failed(end, EditFailure::FileReplaced, 0));
  if (!S_ISREG(made.st_mode)) {
    end.not_regular = true;
    return void(failed(end, EditFailure::CopyNotMade, 0));
  }
  const char* tmp = getenv("TMPDIR");
  if (int e = dir.make(tmp && *tmp ? tmp : "/tmp", "l7-")) return void(failed(end, EditFailure::CopyNotMade, e));
  const char* base = std::strrchr(request.file, '/');
  const char* name = base ? base + 1 : request.file;

  struct stat written;
  {
    SlowStep step(request.progress, EditProgress::Copying);
    Descriptor copy(dir.create(name));
    if (copy < 0) return void(failed(end, EditFailure::CopyNotMade, errno));
    FileReader shown(report, &out, &step);
    int e = write_all_of(copy, shown);
    if (e == 0 && (fstat(copy, &written) != 0 || fstat(report, &made) != 0)) e = errno;
    if (int c = copy.close(); e == 0) e = c;
    if (e != 0) return void(failed(end, EditFailure::CopyNotMade, e));
  }
  // A signal that came while the copy was made: nothing is started, and the
  // caller ends by it once the copy is gone.
  if (held_deadly_signal()) return;

  std::string path = dir.path_of(name);
  double started = seconds_now();
  CommandEnd ran = run_command(path.c_str(), end, request.terminal_io);
  if (end.failure != EditFailure::None) return;
  end.signal = ran.signal;
  bool at_once = seconds_now() - started < kAtOnce;
  judge(ran, end);
  bool editor_failed = end.failure != EditFailure::None;

  Descriptor edited(dir.open_for_reading(name));
  struct stat now;
  int e = edited < 0 || fstat(edited, &now) != 0 ? errno : 0;
  if (e != 0 || !S_ISREG(now.st_mode)) {
    if (!editor_failed) {
      failed(end, EditFailure::CopyNotRead, e);
      end.not_regular = e == 0;
    }
    return;
  }
  // Unchanged, as its state says, or as its bytes say while the report is
  // still as the copy left it and so can be converted again.
  bool changed = !same_state(now, written);
  struct stat still;
  if (changed && fstat(report, &still) == 0 && same_state(still, made)) {
    Converter again(request.file_charset, request.screen_charset);
    FileReader copy(edited, nullptr), shown(report, &again);
    changed = same_bytes(copy, shown) != 1;
  }
  if (!changed) {
    end.returned_at_once = !editor_failed && !ran.signal && at_once;
    return;
  }

  SlowStep step(request.progress, EditProgress::WritingBack);
  // What the edit is in the report's charset: its size, and the first
  // character that charset has no form for.
  std::int64_t size = 0;
  Converter check(request.screen_charset, request.file_charset);
  FileReader checked(edited, &check, &step, true);
  if (int r = count_all_of(checked, size)) {
    if (editor_failed) {
      end.kept = EditKept::Lost;
      end.kept_error = r;
    } else {
      failed(end, EditFailure::CopyNotRead, r);
    }
    return;
  }
  bool as_typed = checked.found();
  if (as_typed) {
    end.unconverted = checked.unconverted();
    end.unconverted_bytes = checked.unconverted_bytes();
    end.unconverted_line = checked.line();
    if (!editor_failed) end.failure = EditFailure::Unconvertible;
  }
  if (end.failure != EditFailure::None) return keep_beside(request, edited, as_typed, made.st_mode, end);

  // Into the report itself, provided it is still as the copy left it.
  Descriptor target(sys::open(request.file, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  int open_error = target < 0 ? errno : 0;
  struct stat found;
  bool same = target >= 0 ? fstat(target, &found) == 0 && same_state(found, made)
                          : open_error != ENOENT && stat(request.file, &found) == 0 && same_state(found, made);
  if (!same) {
    end.failure = EditFailure::FileChanged;
    return keep_beside(request, edited, false, made.st_mode, end);
  }
  if (open_error != 0) return void(failed(end, EditFailure::NotSaved, open_error));
  Descriptor undo(dir.scratch());
  if (undo < 0) return void(failed(end, EditFailure::NotSaved, errno));
  FileReader edit(edited, &back, &step);
  Rewritten rewritten = rewrite_in_place(target, made.st_size, edit, size, undo);
  if (rewritten.error) failed(end, EditFailure::NotSaved, rewritten.error);
}

}  // namespace

EditEnd edit_file(const EditRequest& request) {
  EditEnd end;
  end.command = choose_editor();
  if (end.command.empty()) return failed(end, EditFailure::NoEditor, 0);
  if (same_charset(request.file_charset, request.screen_charset)) {
    edit_itself(request, end);
  } else {
    PrivateDirectory dir;
    edit_copy(request, dir, end);
  }
  return end;
}

}  // namespace l7
