// The program's entry: the run, and the answers to what no stage catches:
// memory running out and a read that failed.

#include <new>

#include "platform/filestream.h"
#include "run.h"
#include "run_state.h"

int main(int argc, char** argv) {
  try {
    l7::run_program(argc, argv);
  } catch (const std::bad_alloc&) {
    l7::end_by_lack_of_memory();
  } catch (const l7::ReadFailed& failure) {
    l7::end_by_read_failure(failure);
  }
}
