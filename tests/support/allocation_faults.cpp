// A counting allocation hook for a whole run of the program: linked into a
// test build of l7, it replaces operator new, counts every allocation made
// through it, on any thread, and fails those the environment names.
//   L7_FAIL_ALLOCATION=N    the N-th allocation fails (counted from 1)
//   L7_FAIL_ALLOCATION=N+   the N-th and every later one fails
//   L7_COUNT_ALLOCATIONS=F  at the end of the process the count is written to
//                           the file F, so that a test knows every point
//   L7_ICONV_OPEN_FAILS=1   every iconv_open fails as for lack of memory
// A failing allocation throws std::bad_alloc, or returns nullptr from the
// nothrow forms, as the library's own operator new does when memory runs out.

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include "number_text.h"
#include "replaced_new.h"

namespace {

struct Plan {
  unsigned long fail_at = 0;  // 0: none fails
  bool and_after = false;
  const char* count_file = nullptr;
  Plan() {
    if (const char* at = std::getenv("L7_FAIL_ALLOCATION")) {
      char* end = nullptr;
      fail_at = std::strtoul(at, &end, 10);
      and_after = end && *end == '+';
    }
    count_file = std::getenv("L7_COUNT_ALLOCATIONS");
    const char* iconv = std::getenv("L7_ICONV_OPEN_FAILS");
    iconv_open_fails = iconv && *iconv == '1';
  }
  bool iconv_open_fails = false;
};

// Read at the first allocation, which may come before any static object of
// the program is built.
const Plan& plan() {
  static const Plan p;
  return p;
}

std::atomic<unsigned long> made{0};

// Writes the count when the process ends through exit().
struct CountWriter {
  ~CountWriter() {
    const char* path = plan().count_file;
    if (!path) return;
    char text[32];
    std::size_t len = l7::int_text(static_cast<long long>(made.load()), text);
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    (void)!::write(fd, text, len);
    ::close(fd);
  }
} count_writer;

}  // namespace

// Counts every allocation; fails the one the environment names, or that one
// and every later one.
bool l7test::allocation_may_succeed() {
  const Plan& p = plan();
  unsigned long number = made.fetch_add(1) + 1;
  return !(p.fail_at && (number == p.fail_at || (p.and_after && number > p.fail_at)));
}

// The C library's own iconv_open unless the environment says it fails.
extern "C" iconv_t iconv_open(const char* to, const char* from) {
  if (plan().iconv_open_fails) {
    errno = ENOMEM;
    return reinterpret_cast<iconv_t>(-1);
  }
  using Open = iconv_t (*)(const char*, const char*);
  static Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "iconv_open"));
  return real(to, from);
}
