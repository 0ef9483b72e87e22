// A scratch directory of the fuzzing process: made once, the process works
// in it, and it is removed with everything in it when the process ends.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace scratch {

inline std::string& dir() {
  static std::string d;
  return d;
}

inline void remove_all() {
  if (dir().empty()) return;
  if (DIR* dp = opendir(dir().c_str())) {
    while (dirent* e = readdir(dp)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") unlink((dir() + "/" + n).c_str());
    }
    closedir(dp);
  }
  rmdir(dir().c_str());
}

// Makes the directory and moves into it; the standard output goes to
// /dev/null so that the trimming echo does not flood the fuzzer's log.
inline void enter() {
  char tmpl[] = "/tmp/l7fuzz.XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  dir() = tmpl;
  if (chdir(tmpl) != 0) std::abort();
  std::atexit(remove_all);
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
}

inline void write_file(const char* name, const void* data, std::size_t n) {
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  const char* at = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = write(fd, at, n);
    if (w <= 0) std::abort();
    at += w;
    n -= static_cast<std::size_t>(w);
  }
  close(fd);
}

inline std::string read_file(const char* name) {
  std::string out;
  int fd = open(name, O_RDONLY);
  if (fd < 0) return out;
  char buf[65536];
  ssize_t r;
  while ((r = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(r));
  close(fd);
  return out;
}

}  // namespace scratch
