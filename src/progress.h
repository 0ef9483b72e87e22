// The line on the terminal that tells, while a run takes long (a memory
// limit, a slow disk), which stage it is in and how far it has come: the
// stage's name and the records or queries done so far, shown once the run
// has taken kShowAfterRun and the stage kShowAfterStage, redrawn in place at
// most every kRedrawEvery, and gone when the stage ends (the terminal takes
// it away itself before anything else it shows). Nothing of it without a
// terminal.
#pragma once

#include <chrono>
#include <cstdint>

namespace l7 {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kShowAfterRun{2000};
  static constexpr std::chrono::milliseconds kShowAfterStage{500};
  static constexpr std::chrono::milliseconds kRedrawEvery{250};

  Progress() : run_start_(Clock::now()) {}

  // A stage begins: its name and what it counts, code page 866 texts that
  // outlive the stage.
  void stage(const char* name, const char* counted);
  // So far `count` done. Cheap: the clock is read at every call while calls
  // come slowly, and at every kCallsBetweenLooks-th while they come fast.
  void done(std::uint64_t count) {
    count_ = count;
    if (--calls_left_ == 0) look();
  }
  // Time passed without a new count (a long reading of a file).
  void tick() { look(); }
  // The stage ended: the line is gone.
  void end_stage();

 private:
  static constexpr unsigned kCallsBetweenLooks = 256;
  // Calls that come closer than this are looked at less often.
  static constexpr std::chrono::milliseconds kLookEvery{10};

  void look();   // reads the clock and draws when it is time
  void draw();

  Clock::time_point run_start_;
  Clock::time_point stage_start_{};
  Clock::time_point drawn_at_{};
  Clock::time_point looked_at_{};
  const char* name_ = nullptr;  // no stage in progress
  const char* counted_ = "";
  std::uint64_t count_ = 0;
  unsigned calls_left_ = 1;
  unsigned calls_between_ = 1;  // calls from one look to the next
  bool shown_ = false;
};

}  // namespace l7
