// One open file by its descriptor: opened without waiting and never as a
// directory, closed once; what it is (its identity and size); and its reads
// and writes, at its position or at an offset, each retried when a signal
// interrupts it. The streams above it own one each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace l7 {

// What a file is, told from an open descriptor or a name: its device and
// inode, which make it the same file as another, and its type.
struct FileIdentity {
  // EndingDevice: a character device whose reads come to an end (the null
  // device; a terminal, told only from a descriptor); CharDevice: any other
  // (/dev/zero never ends). Other: a socket, a block device.
  enum Type { Regular, Fifo, EndingDevice, CharDevice, Directory, Other };
  unsigned long long device = 0, inode = 0;
  Type type = Other;
  unsigned long long names = 1;  // its hard links

  bool same_file(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};
// False when the file cannot be told (a name: nothing there, symbolic links
// followed).
bool identify(int fd, FileIdentity& id);
bool identify(const char* name, FileIdentity& id);

// 0 when this process may write the file `name`, or add a new file to the
// directory `name`; else the errno that says why not. Nothing is opened.
int write_access(const char* name);

// The first name in the current directory that differs from `name` in the
// case of ASCII letters alone, or empty.
std::string name_in_other_case(const char* name);

// What a stream calls when a read of its file `name` fails with `error`,
// for another reason than the end of the data; it does not return.
using ReadFailure = void (*)(const char* name, int error);

// How a stream tells a read of its file that failed: at once through the
// handler given at the open, or, while held, kept for the reader to tell
// where the failure belongs (the read then ends the data as its end does).
class ReadFailures {
 public:
  // For the open of `name`: told at once, nothing kept.
  void start(const char* name, ReadFailure handler) {
    name_ = name;
    handler_ = handler;
    held_ = false;
    error_ = 0;
  }
  const char* name() const { return name_; }
  // Tells `error`, or keeps it while held; returns only when held.
  void failed(int error) {
    if (!held_) tell(error);
    error_ = error;
  }
  // A hold begins with nothing kept.
  void hold(bool held) {
    if (held && !held_) error_ = 0;
    held_ = held;
  }
  int held_error() const { return error_; }
  [[noreturn]] void tell(int error) const {
    handler_(name_, error);
    __builtin_unreachable();
  }

 private:
  const char* name_ = "";
  ReadFailure handler_ = nullptr;
  bool held_ = false;
  int error_ = 0;  // the errno of a read that failed while held
};

class File {
 public:
  // Write and ReadWrite create a missing file; no access empties one (see
  // truncate()). A write goes to the file's position, never to whatever
  // its end is at the time.
  enum Access { Read, Write, ReadWrite };

  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  // Opens `name`; 0, or the errno of the failure (EISDIR for a directory).
  // No open waits: a FIFO without its other end opens for reading, its first
  // read waiting for a writer's data or end, and fails for writing (ENXIO).
  // A terminal never becomes the controlling one. Once open, reads and
  // writes wait as usual.
  int open(const char* name, Access access);
  // Whether the last open made the file: it was missing.
  bool created() const { return created_; }
  // Whether the last open reached the file through a symbolic link.
  bool through_link() const { return through_link_; }
  // Takes over the file open in `other`, which is left closed; this one is
  // closed first.
  void take(File& other);
  // Closes the file once; 0, or the errno of the failure. Nothing when it is
  // not open.
  int close();
  bool is_open() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }

  // Empties the file; false when that is refused. A device has nothing to
  // empty, and an empty file is left as it is: some file systems write out
  // a file that was emptied when it is closed, which would keep the run
  // waiting at its end.
  bool truncate();
  // Cuts a regular file down to `length` bytes; false when that is refused.
  // Async-signal-safe.
  bool cut(std::int64_t length) const;
  // The length in bytes, or -1. Async-signal-safe.
  std::int64_t size() const;

  // Up to n bytes at the file's position; 0 at the end, -1 with errno set.
  long read(void* dst, std::size_t n);
  // n bytes at `offset`, leaving the position alone: the bytes read, fewer
  // than n only where the file ends, -1 on failure. Several threads may read
  // so at once.
  std::int64_t read_at(std::int64_t offset, void* dst, std::size_t n) const;
  // Moves the position to `offset` bytes from the start.
  bool seek(std::int64_t offset);
  // All n bytes at the position, at most `most` a call; 0, or the errno of
  // the failure (ENOSPC when the file takes no more without saying why).
  int write_all(const void* src, std::size_t n, std::size_t most = SIZE_MAX) const;
  // The same at `offset`, leaving the position alone.
  int write_at(std::int64_t offset, const void* src, std::size_t n) const;

 private:
  void wait_for_writer();  // the first read of a FIFO waits for data or a writer's end

  int fd_ = -1;
  bool created_ = false;
  bool through_link_ = false;
  bool awaits_writer_ = false;  // a FIFO opened for reading and not yet read: its reads end at once while it has no writer
};

}  // namespace l7
