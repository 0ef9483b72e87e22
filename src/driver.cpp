// The program's entry: the run, and the one place where it ends, whether
// it went through, ended early (RunEnded) or ran out of memory (where not
// even the exception found memory: in the terminate handler, see run_end.h).

#include <new>

#include "run.h"
#include "run_end.h"

int main(int argc, char** argv) {
  l7::handle_lack_of_memory();
  int status;
  try {
    status = l7::run_program(argc, argv);
  } catch (const l7::RunEnded& end) {
    status = end.status;
  } catch (const std::bad_alloc&) {
    status = l7::end_by_lack_of_memory();
  }
  return l7::finish_run(status);
}
