// The stages of the run, each to its end: they read the text files and the
// data file through the program-wide streams and write their sections of the
// report. A stage that cannot open a file shows the error box and ends the
// process with its own status. Here the loading and listing stages and the
// run's order; the query stages are in queries.h.
#pragma once

#include <cstddef>

namespace l7 {

// The record loop: reads records from the input until its end, trims their
// names, appends each to the data file and shows it as a row; closes the table.
// When a record cannot be read and more than whitespace follows, warns that
// `file` was not read from that record's line on.
void store_records(bool debug, const char* file);

void create_data_file(bool debug);  // creates "binary.bin" from "crat.dat"
void list_data_file();              // lists "binary.bin" with its totals
void append_records();              // appends the records of "add.dat"

// One step of the run: its name and what it does.
struct Stage {
  const char* name;
  void (*run)(bool debug);
};

// The run, in its fixed order; the report is their sections in this order.
extern const Stage kRunOrder[];
extern const std::size_t kRunLength;

// The first stage of the run named `name`, or nullptr.
const Stage* find_stage(const char* name);

}  // namespace l7
