// One row of the report's table as it stands in the report file: a fixed
// pattern of borders and blanks with the record's items laid over the start
// of their columns, ended with CR LF. Every row is 68 characters and a line
// end; a name holding a line feed gets it as CR LF, as every line feed the
// report writes.
#pragma once

#include <cstddef>

#include "record.h"

namespace l7 {

// The most bytes a stored row takes.
inline constexpr std::size_t kMostStoredRowSize = 90;

// Writes the row of `r` at `out` (at most kMostStoredRowSize bytes) and
// returns its length.
std::size_t format_stored_row(const Record& r, char* out);

}  // namespace l7
