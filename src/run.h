// The run itself: the stages in their fixed order over the run's state, the
// report opened around them, and the end of a run that went through: the
// completion message, the closing question and the editor.
#pragma once

#include <cstddef>

namespace l7 {

// One step of the run: its name and what it does.
struct Stage {
  const char* name;
  void (*perform)(bool debug);
};

// The run, in its fixed order; the report is their sections in this order.
extern const Stage kRunOrder[];
extern const std::size_t kRunLength;

// The first stage of the run named `name`, or nullptr.
const Stage* find_stage(const char* name);

// Reads the settings into the run's state and hands them to what uses them;
// an invalid one is named on standard error and ends the process.
void take_settings();

// The whole program after its entry: `argv[1]`, when given, is an
// information option or switches debug mode on. Returns the exit status;
// a run that ends early throws RunEnded (run_end.h).
int run_program(int argc, char** argv);

}  // namespace l7
