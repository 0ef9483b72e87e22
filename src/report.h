// The report "l7_out.txt": what each stage writes into it, as named
// operations on the program-wide report stream. The table is drawn with code
// page 866 box characters; every row is 68 characters and a line end.
#pragma once

#include <cstddef>

#include "record.h"

namespace l7 {

// The table: the title and the head (four lines and the separator, each
// line plainly ended); the head without the title, each line ended with a
// flush (the append); one row; the bottom border with a flushing line end.
void write_table_head();
void write_table_head_flushed();
void write_row(const Record& r);
void write_table_end();

// A row as it stands in the report file, its line end CR LF, for rows put
// together away from the report stream (the row pool): at most
// kMostStoredRowSize bytes at `out`, the length returned. A name holding a
// line feed gets it as CR LF, as every line feed the report writes.
inline constexpr std::size_t kMostStoredRowSize = 90;
std::size_t format_stored_row(const Record& r, char* out);
// Rows so formatted, handed to the report as they are.
void write_stored_rows(const char* bytes, std::size_t n);

// The listing: its title, and the bottom border followed by the totals.
void write_listing_title();
void write_listing_end(float sportsmen_total, long long records);

// The loading stages' titles.
void write_creation_title();
void write_append_title();

// The search by trainer: title, each query's line, a blank query, a miss.
void write_trainer_search_title();
void write_trainer_query(const char* trainer);
void write_no_trainer_query();
void write_trainer_not_found(const char* trainer);

// The search by section and cost: title, each query's line, a blank
// query, a query without a match.
void write_section_search_title();
void write_section_query(const char* section, float lowest_cost);
void write_no_section_query();
void write_nothing_found();

// The correction: title, a blank query, a section that is not there.
void write_correction_title();
void write_no_correction_query();
void write_section_not_found(const char* section);

}  // namespace l7
