// Runs single stages of the run, in the current directory, the way the driver
// runs them: the report "l7_out.txt" is opened and emptied first, the stages
// run in the order given, the report is closed and the process ends through
// the usual end of the run. A stage that cannot open a file ends the run
// with its own status, as in a whole run, and so do a read that fails and
// memory running out. The tests use it for the failures that a whole run
// cannot reach (the data file vanishing between two stages) and to look at
// one stage's section of the report.
//
// Usage: stage_runner [-d] STAGE...
//   -d     debug mode: the stages echo the names they trim
//   STAGE  a stage name of the run: create, list, append, find_by_trainer,
//          find_by_section_and_cost or correct_costs
// Exit status 64 for a usage error, 65 when the report cannot be opened.

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "exit_status.h"
#include "platform/terminal.h"
#include "run.h"
#include "run_end.h"
#include "run_files.h"
#include "run_state.h"

namespace {

// The stages named, and their run; the status it ends with.
int run_stages(const std::vector<const l7::Stage*>& stages, bool debug) {
  using namespace l7;
  if (run.report.open(kReportName, nullptr, false) != 0 || !run.report.truncate()) return 65;
  for (const Stage* s : stages) s->perform(debug);
  run.report.close();
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace l7;
  int first = 1;
  bool debug = false;
  if (first < argc && std::strcmp(argv[first], "-d") == 0) {
    debug = true;
    ++first;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: stage_runner [-d] STAGE...\n");
    return 64;
  }
  std::vector<const Stage*> stages;
  for (int i = first; i < argc; ++i) {
    const Stage* s = find_stage(argv[i]);
    if (!s) {
      std::fprintf(stderr, "stage_runner: unknown stage %s\n", argv[i]);
      return 64;
    }
    stages.push_back(s);
  }

  console_start();
  int status;
  try {
    status = run_stages(stages, debug);
  } catch (const RunEnded& end) {
    status = end.status;
  } catch (const std::bad_alloc&) {
    status = end_by_lack_of_memory();
  }
  return finish_run(status);
}
