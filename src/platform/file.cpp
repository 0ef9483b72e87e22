#include "platform/file.h"

#include <cerrno>
#include <cstring>

#include <strings.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/syscalls.h"

namespace l7 {
namespace {

int open_flags(File::Access access) {
  switch (access) {
    case File::Read:
      return O_RDONLY;
    case File::Write:
      return O_WRONLY | O_CREAT;
    case File::ReadWrite:
      return O_RDWR | O_CREAT;
  }
  return O_RDONLY;
}

bool is_null_device(const struct stat& sb) {
  struct stat null;
  return S_ISCHR(sb.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && null.st_rdev == sb.st_rdev;
}

// `fd`: the descriptor the file is open on, or -1.
FileIdentity::Type type_of(const struct stat& sb, int fd) {
  if (S_ISREG(sb.st_mode)) return FileIdentity::Regular;
  if (S_ISFIFO(sb.st_mode)) return FileIdentity::Fifo;
  if (S_ISCHR(sb.st_mode))
    return is_null_device(sb) || (fd >= 0 && isatty(fd)) ? FileIdentity::EndingDevice : FileIdentity::CharDevice;
  if (S_ISDIR(sb.st_mode)) return FileIdentity::Directory;
  return FileIdentity::Other;
}

bool identity_of(int result, const struct stat& sb, int fd, FileIdentity& id) {
  if (result != 0) return false;
  id.device = static_cast<unsigned long long>(sb.st_dev);
  id.inode = static_cast<unsigned long long>(sb.st_ino);
  id.type = type_of(sb, fd);
  id.names = static_cast<unsigned long long>(sb.st_nlink);
  return true;
}

}  // namespace

bool identify(int fd, FileIdentity& id) {
  struct stat sb;
  return identity_of(fstat(fd, &sb), sb, fd, id);
}

bool identify(const char* name, FileIdentity& id) {
  struct stat sb;
  return identity_of(stat(name, &sb), sb, -1, id);
}

int write_access(const char* name) {
  struct stat sb;
  int mode = stat(name, &sb) == 0 && S_ISDIR(sb.st_mode) ? W_OK | X_OK : W_OK;
  return faccessat(AT_FDCWD, name, mode, AT_EACCESS) == 0 ? 0 : errno;
}

std::string name_in_other_case(const char* name) {
  std::string found;
  DIR* dir = opendir(".");
  if (!dir) return found;
  while (const struct dirent* entry = readdir(dir)) {
    if (strcasecmp(entry->d_name, name) == 0 && std::strcmp(entry->d_name, name) != 0) {
      found = entry->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

int File::open(const char* name, Access access) {
  if (is_open()) return EBUSY;
  // Without waiting for a FIFO's other end; the waiting is given back below.
  // A missing file is created by an open of its own, so that it is known
  // whether this open made it: a file that appears meanwhile is opened as
  // found.
  // The name is opened as itself first, so that it is known whether the file
  // was reached through a symbolic link.
  int flags = open_flags(access) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  created_ = false;
  through_link_ = false;
  int fd = sys::open(name, (flags & ~O_CREAT) | O_NOFOLLOW, 0666);
  if (fd < 0 && errno == ELOOP) {
    through_link_ = true;
    fd = sys::open(name, flags & ~O_CREAT, 0666);
  }
  if (fd < 0 && errno == ENOENT && (flags & O_CREAT)) {
    fd = sys::open(name, flags | O_EXCL, 0666);
    created_ = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
      // The file came meanwhile, or the name is a symbolic link to a missing
      // file, which an exclusive open does not follow: the plain open makes
      // the link's file. Either may have been a link.
      through_link_ = true;
      fd = sys::open(name, flags & ~O_CREAT, 0666);
      if (fd < 0 && errno == ENOENT) {
        fd = sys::open(name, flags, 0666);
        created_ = fd >= 0;
      }
    }
  }
  if (fd < 0) return errno;
  struct stat sb;
  int error = 0;
  if (fstat(fd, &sb) != 0)
    error = errno;
  else if (S_ISDIR(sb.st_mode))
    error = EISDIR;
  else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    error = errno;
  if (error != 0) {
    sys::close(fd);
    return error;
  }
  fd_ = fd;
  awaits_writer_ = S_ISFIFO(sb.st_mode) && access == Read;
  return 0;
}

void File::take(File& other) {
  if (&other == this) return;
  close();
  fd_ = other.fd_;
  created_ = other.created_;
  through_link_ = other.through_link_;
  awaits_writer_ = other.awaits_writer_;
  other.fd_ = -1;
  other.awaits_writer_ = false;
}

int File::close() {
  if (fd_ < 0) return 0;
  int error = sys::close(fd_) != 0 ? errno : 0;
  fd_ = -1;
  awaits_writer_ = false;
  return error;
}

bool File::truncate() {
  if (!is_open()) return false;
  struct stat sb;
  if (fstat(fd_, &sb) == 0 && (!S_ISREG(sb.st_mode) || sb.st_size == 0)) return true;
  return sys::ftruncate(fd_, 0) == 0;
}

bool File::cut(std::int64_t length) const {
  return is_open() && sys::ftruncate(fd_, static_cast<off_t>(length)) == 0;
}

std::int64_t File::size() const {
  struct stat sb;
  if (!is_open() || fstat(fd_, &sb) != 0) return -1;
  return static_cast<std::int64_t>(sb.st_size);
}

void File::wait_for_writer() {
  awaits_writer_ = false;
  // Data, or a writer that came and went, ends the wait; a failed poll
  // leaves it to the read.
  struct pollfd p = {fd_, POLLIN, 0};
  sys::poll(&p, 1, -1);
}

long File::read(void* dst, std::size_t n) {
  if (awaits_writer_) wait_for_writer();
  return static_cast<long>(sys::read(fd_, dst, n));
}

std::int64_t File::read_at(std::int64_t offset, void* dst, std::size_t n) const {
  if (!is_open()) return -1;
  std::size_t done = 0;
  while (done < n) {
    off_t at = static_cast<off_t>(offset) + static_cast<off_t>(done);
    auto got = sys::retried([&] { return ::pread(fd_, static_cast<char*>(dst) + done, n - done, at); });
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<std::int64_t>(done);
}

bool File::seek(std::int64_t offset) { return lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0; }

int File::write_all(const void* src, std::size_t n, std::size_t most) const { return write_fully(fd_, src, n, most); }

int File::write_at(std::int64_t offset, const void* src, std::size_t n) const {
  return pwrite_fully(fd_, src, n, static_cast<off_t>(offset));
}

}  // namespace l7
