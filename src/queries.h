// The query stages: each answers the queries of its text file from the data
// file through the search and writes every query and its answer into the
// report.
#pragma once

namespace l7 {

void find_by_trainer(bool debug);           // looks up the trainers of "find01.dat"
void find_by_section_and_cost(bool debug);  // looks up sections by name and lowest cost, "find02.dat"
void correct_costs(bool debug);             // replaces costs in place as "doedit.dat" asks

}  // namespace l7
