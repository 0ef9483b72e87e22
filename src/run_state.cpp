#include "run_state.h"

namespace l7 {

RunState::RunState() : data_file(kRecordSize) {}

RunState run;

}  // namespace l7
