// What tests set in the record loop's parallel parse that a run never does.
#pragma once

#include <cstddef>

namespace l7 {

// The bytes of a window and of one of its parts; 0 and 0: the run's own.
void set_record_scan_sizes_for_test(std::size_t window, std::size_t part);

}  // namespace l7
