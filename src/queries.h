// The query stages: each answers the queries of its text file from the data
// file through the search and writes every query and its answer into the
// report.
#pragma once

#include "search.h"

namespace l7 {

// What the three stages will ask of the search, by the query files the run
// found at its start: nothing of a stage whose file is empty.
RecordSearch::Wanted wanted_by_query_stages();

void find_by_trainer(bool debug);           // looks up the trainers of "find01.dat"
void find_by_section_and_cost(bool debug);  // looks up sections by name and lowest cost, "find02.dat"
void correct_costs(bool debug);             // replaces costs in place as "doedit.dat" asks

}  // namespace l7
