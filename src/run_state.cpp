#include "run_state.h"

#include <new>

namespace l7 {

// Built in static storage before main and never destroyed: the run's end
// joins the pool and closes the files itself, the process gives the row
// chunks' memory back at its end at once, faster than freeing them one by
// one, and a worker still waiting at the end never outlives its pool.
alignas(RunState) static unsigned char run_storage[sizeof(RunState)];
RunState& run = *new (run_storage) RunState;

}  // namespace l7
