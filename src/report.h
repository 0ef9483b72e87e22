// The report "l7_out.txt": what each stage writes into it, as named
// operations on the report's stream, which each is handed. The table is
// drawn with code page 866 box characters; every row is 68 characters and a
// line end (table_row.h).
#pragma once

#include <cstddef>

#include "platform/text_output.h"
#include "record.h"

namespace l7 {

// The table: the title and the head (four lines and the separator, each
// line plainly ended); the head without the title, each line ended with a
// flush (the append); one row; the bottom border with a flushing line end.
void write_table_head(TextOutput& report);
void write_head_without_title_flushing_lines(TextOutput& report);
void write_row(TextOutput& report, const Record& r);
void write_table_end(TextOutput& report);

// The listing: its title, and the bottom border followed by the totals.
void write_listing_title(TextOutput& report);
void write_listing_end(TextOutput& report, float sportsmen_total, long long records);

// The loading stages' titles.
void write_creation_title(TextOutput& report);
void write_append_title(TextOutput& report);

// The search by trainer: title, each query's line, a blank query, a miss.
void write_trainer_search_title(TextOutput& report);
void write_trainer_query(TextOutput& report, const char* trainer);
void write_no_trainer_query(TextOutput& report);
void write_trainer_not_found(TextOutput& report, const char* trainer);

// The search by section and cost: title, each query's line, a blank
// query, a query without a match.
void write_section_search_title(TextOutput& report);
void write_section_query(TextOutput& report, const char* section, float lowest_cost);
void write_no_section_query(TextOutput& report);
void write_nothing_found(TextOutput& report);

// The correction: title, a blank query, a section that is not there.
void write_correction_title(TextOutput& report);
void write_no_correction_query(TextOutput& report);
void write_section_not_found(TextOutput& report, const char* section);

}  // namespace l7
