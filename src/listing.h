// The listing stage: every whole record of the data file as a row, then the
// totals.
#pragma once

namespace l7 {

// Lists "binary.bin" with its totals. With `prepare_search`, for the listing
// right before the query stages: the search is handed every byte read, and
// builds what the queries need while the rows are written.
void list_data_file(bool prepare_search = false);

}  // namespace l7
