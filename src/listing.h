// The listing stage: every whole record of the data file as a row, then the
// totals.
#pragma once

#include "search.h"

namespace l7 {

// Lists "binary.bin" with its totals. With `prepare`, for the listing right
// before the query stages: the search reads the file and builds what those
// stages want of it on the pool while the rows are written.
void list_data_file(const RecordSearch::Wanted* prepare = nullptr);

}  // namespace l7
