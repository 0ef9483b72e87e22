#include "run_state.h"

#include "run_end.h"

namespace l7 {

RunState::RunState() : input(end_by_read_failure), data_file(kRecordSize, end_by_read_failure) {}

RunState run;

}  // namespace l7
