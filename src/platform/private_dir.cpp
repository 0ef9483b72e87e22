#include "platform/private_dir.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/syscalls.h"

namespace l7 {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kMostAttempts = 100;  // names tried before giving up
constexpr int kDeepest = 16;        // directories within directories removed

// Six letters or digits, new each call.
std::string random_letters() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    static unsigned counter = 0;
    unsigned long long mix = static_cast<unsigned long long>(getpid()) * 1000003u + ++counter * 7919u;
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(mix >>= 3);
  }
  std::string s;
  for (unsigned char b : bytes) s.push_back(kLetters[b % (sizeof kLetters - 1)]);
  return s;
}

// Whether the directory open on `fd` holds nothing but "." and "..".
bool empty_directory(int fd) {
  int again = openat(fd, ".", kDirectoryFlags);
  if (again < 0) return false;
  DIR* d = fdopendir(again);
  if (!d) {
    sys::close(again);
    return false;
  }
  bool empty = true;
  while (struct dirent* entry = readdir(d))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) empty = false;
  closedir(d);
  return empty;
}

// Removes everything in the directory open on `fd`, through it: a link is
// removed itself, a directory with what it holds, `depth` levels down at most.
void remove_contents(int fd, int depth) {
  for (int pass = 0; pass < 3; ++pass) {
    int again = openat(fd, ".", kDirectoryFlags);
    if (again < 0) return;
    DIR* d = fdopendir(again);
    if (!d) {
      sys::close(again);
      return;
    }
    bool left = false;
    while (struct dirent* entry = readdir(d)) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      if (unlinkat(fd, name, 0) == 0) continue;
      if (errno != EISDIR || depth >= kDeepest) {
        left = true;
        continue;
      }
      int sub = openat(fd, name, kDirectoryFlags);
      if (sub >= 0) {
        remove_contents(sub, depth + 1);
        sys::close(sub);
      }
      if (unlinkat(fd, name, AT_REMOVEDIR) != 0) left = true;
    }
    closedir(d);
    if (!left) return;
  }
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

int PrivateDirectory::make(const char* parent, const char* prefix) {
  remove();
  parent_ = sys::open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_ < 0) return errno;
  parent_path_ = parent;
  int error = EEXIST;
  for (int attempt = 0; attempt < kMostAttempts && error == EEXIST; ++attempt) {
    std::string name = prefix + random_letters();
    error = mkdirat(parent_, name.c_str(), 0700) == 0 ? 0 : errno;
    if (error == 0) name_ = name;
  }
  if (error != 0) {
    sys::close(parent_);
    parent_ = -1;
    return error;
  }
  // Another directory may have been put under the name since: only a
  // directory of this user's that nothing has been put in yet is taken,
  // and made private whatever the umask left of its mode.
  dir_ = openat(parent_, name_.c_str(), kDirectoryFlags);
  error = dir_ < 0 ? errno : 0;
  struct stat sb;
  if (error == 0 && (fstat(dir_, &sb) != 0 || !S_ISDIR(sb.st_mode) || sb.st_uid != geteuid() ||
                     fchmod(dir_, 0700) != 0 || !empty_directory(dir_)))
    error = EEXIST;
  if (error != 0) {
    if (dir_ >= 0) sys::close(dir_);
    dir_ = -1;
    sys::close(parent_);
    parent_ = -1;
    name_.clear();
  }
  return error;
}

int PrivateDirectory::create(const char* name) const {
  return sys::retried([&] {
    return openat(dir_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
  });
}

int PrivateDirectory::open_for_reading(const char* name) const {
  return sys::retried([&] { return openat(dir_, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
}

int PrivateDirectory::scratch() const {
  int fd = openat(dir_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // A file system without unnamed files: a name of its own, removed at once.
  for (int attempt = 0; attempt < kMostAttempts; ++attempt) {
    std::string name = ".scratch-" + random_letters();
    fd = openat(dir_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      unlinkat(dir_, name.c_str(), 0);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

std::string PrivateDirectory::path_of(const char* name) const {
  std::string through = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(dir_);
  struct stat there, mine;
  if (stat(through.c_str(), &there) == 0 && fstat(dir_, &mine) == 0 && same_inode(there, mine))
    return through + "/" + name;
  return parent_path_ + "/" + name_ + "/" + name;
}

void PrivateDirectory::remove() {
  if (dir_ >= 0) {
    remove_contents(dir_, 0);
    struct stat mine, named;
    if (fstat(dir_, &mine) == 0 && fstatat(parent_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_inode(mine, named))
      unlinkat(parent_, name_.c_str(), AT_REMOVEDIR);
    sys::close(dir_);
    dir_ = -1;
  }
  if (parent_ >= 0) sys::close(parent_);
  parent_ = -1;
  name_.clear();
}

}  // namespace l7
