// What tests set in the record loop's parallel parse that a run never does.
#pragma once

#include <cstddef>

namespace l7 {

// Whether the loop hands its passes over: as a run decides (by the threads
// and debug mode), always (with any number of threads), or never.
enum class RecordScanUse { AsRun, Always, Never };
// With the bytes of a window and of one of its parts; 0 and 0: the run's own.
void set_record_scan_for_test(RecordScanUse use, std::size_t window, std::size_t part);

}  // namespace l7
