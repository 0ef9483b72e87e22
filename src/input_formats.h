// One pass of each input file's format, read item by item through a
// PassWatch: the record loop, the query stages and the check all read the
// files through these, in this order.
#pragma once

#include "pass_watch.h"
#include "record.h"

namespace l7 {

// "crat.dat", "add.dat": section name, trainer's name, duration, cost,
// number of sportsmen and the rest of that line (a remark). Names and the
// numbers read go to `record`; a number not read keeps the record's value.
// True when all five items were read.
bool read_record(PassWatch& watch, Record& record, bool debug);

// "find01.dat": one trainer's name, a line of at most 9 bytes (the rest of
// a longer line is the next query); `trainer` holds kNameSize bytes.
void read_trainer_query(PassWatch& watch, char* trainer, bool debug);

// "find02.dat" and "doedit.dat": a section name (into kNameSize bytes of
// `section`), a cost (kept when it cannot be read) and the rest of its line.
// True when the cost was read.
bool read_section_query(PassWatch& watch, char* section, float& lowest_cost, bool debug);
bool read_correction(PassWatch& watch, char* section, float& new_cost, bool debug);

}  // namespace l7
