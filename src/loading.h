// The stages that load records from text files into the data file: the
// creation from "crat.dat" and the append of "add.dat", both through the one
// record loop.
#pragma once

#include "record_scan.h"

namespace l7 {

class RowChunks;

// What the record loop works on: the pool and the chunks its rows are
// formatted on, and whether its plain passes are taken apart on the pool
// (never in debug mode), in windows and parts of `sizes`.
struct LoopWork {
  WorkPool& pool;
  RowChunks& chunks;
  bool scan;
  ScanSizes sizes;
};

// The record loop: reads records from the run's input until its end, trims
// their names (echoing them with `debug`), appends each to the data file and
// shows it as a row; closes the table. What the reading of `file` found
// that the user must know is told when the loop ends (pass_watch.h). The
// first form works on the run's pool and row chunks, and takes the passes
// apart when the pool has more than one thread.
void store_records(bool debug, const char* file);
void store_records(bool debug, const char* file, const LoopWork& work);

void create_data_file(bool debug);  // creates "binary.bin" from "crat.dat"
void append_records();              // appends the records of "add.dat"

}  // namespace l7
