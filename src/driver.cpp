// The program's entry: the run, and the one answer to memory running out
// that no stage catches.

#include <new>

#include "error_box.h"
#include "exit_status.h"
#include "platform/cp866.h"
#include "run.h"
#include "run_state.h"

int main(int argc, char** argv) {
  static constexpr auto kNoMemory = l7::cp866("Недостаточно памяти");
  try {
    l7::run_program(argc, argv);
  } catch (const std::bad_alloc&) {
    l7::show_error_box(kNoMemory.c_str());
    l7::end_run(l7::kExitNoMemory);
  }
}
