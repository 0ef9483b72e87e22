// The stages that load records from text files into the data file: the
// creation from "crat.dat" and the append of "add.dat", both through the one
// record loop.
#pragma once

namespace l7 {

// The record loop: reads records from the run's input until its end, trims
// their names (echoing them with `debug`), appends each to the data file and
// shows it as a row; closes the table. What the reading of `file` found
// that the user must know is told when the loop ends (pass_watch.h).
void store_records(bool debug, const char* file);

void create_data_file(bool debug);  // creates "binary.bin" from "crat.dat"
void append_records();              // appends the records of "add.dat"

}  // namespace l7
