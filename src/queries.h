// The query stages: they answer the queries of a text file from the data
// file and write each query and its answer into the report.
#pragma once

namespace l7 {

void find_by_trainer(bool debug);           // looks up the trainers of "find01.dat"
void find_by_section_and_cost(bool debug);  // looks up sections by name and lowest cost, "find02.dat"
void correct_costs(bool debug);             // replaces costs in place as "doedit.dat" asks

}  // namespace l7
