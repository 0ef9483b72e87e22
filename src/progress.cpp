/*
 * Keeps one status line for the running stage, drawn only when both the run and the stage have
 * lasted long enough. Counts arrive far more often than the clock is read: a countdown between
 * looks adapts to their pace.
 */
#include "progress.h"

#include <cstring>

#include "number_text.h"
#include "platform/terminal.h"

namespace l7 {

void Progress::stage(const char* name, const char* counted) {
  name_ = name;
  counted_ = counted;
  count_ = 0;
  calls_left_ = calls_between_ = 1;
  stage_start_ = looked_at_ = Clock::now();
}

void Progress::end_stage() {
  if (shown_) console_status_clear();
  shown_ = false;
  name_ = nullptr;
}

void Progress::look() {
  if (!name_) {
    // Rearms the countdown even without a stage, so that done() does not decrement it past zero.
    calls_left_ = kCallsBetweenLooks;
    return;
  }
  Clock::time_point now = Clock::now();
  // Looks under 10 ms apart double the gap, 1, 2, 4 up to 256 calls; one slower look brings it
  // back to 1.
  if (now - looked_at_ < kLookEvery)
    calls_between_ = calls_between_ * 2 > kCallsBetweenLooks ? kCallsBetweenLooks : calls_between_ * 2;
  else
    calls_between_ = 1;
  calls_left_ = calls_between_;
  looked_at_ = now;
  if (now - run_start_ < kShowAfterRun || now - stage_start_ < kShowAfterStage) return;
  if (shown_ && now - drawn_at_ < kRedrawEvery) return;
  drawn_at_ = now;
  draw();
}

void Progress::draw() {
  // "<stage>, <counted>: <count>"
  char line[160];
  std::size_t n = 0;
  auto put = [&](const char* text, std::size_t len) {
    // Text beyond the 160 bytes is cut off; the line goes out by length, without a terminator.
    if (len > sizeof line - n) len = sizeof line - n;
    std::memcpy(line + n, text, len);
    n += len;
  };
  put(name_, std::strlen(name_));
  put(", ", 2);
  put(counted_, std::strlen(counted_));
  put(": ", 2);
  char num[32];
  put(num, int_text(static_cast<long long>(count_), num));
  console_status_show(line, n);
  shown_ = true;
}

}  // namespace l7
