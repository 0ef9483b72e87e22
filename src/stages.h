// The stages of the run, each to its end: they read the text files and the
// data file through the program-wide streams and write their sections of the
// report. A stage that cannot open a file shows the error box and ends the
// process with its own status.
#pragma once

#include <cstddef>

namespace l7 {

// The record loop: reads records from the input until its end, trims their
// names, appends each to the data file and shows it as a row; closes the table.
// When a record cannot be read and more than whitespace follows, warns that
// `file` was not read from that record's line on.
void store_records(bool debug, const char* file);

void create_data_file(bool debug);          // creates "binary.bin" from "crat.dat"
void list_data_file();                      // lists "binary.bin" with its totals
void append_records();                      // appends the records of "add.dat"
void find_by_trainer(bool debug);           // looks up the trainers of "find01.dat"
void find_by_section_and_cost(bool debug);  // looks up sections by name and lowest cost, "find02.dat"
void correct_costs(bool debug);             // replaces costs in place as "doedit.dat" asks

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
