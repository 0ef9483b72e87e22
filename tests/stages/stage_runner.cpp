// Runs single stages of the run, in the current directory, the way the driver
// runs them: the report "l7_out.txt" is opened first, the stages run in the
// order given, the report is closed and the process ends through the usual
// shutdown. A stage that cannot open a file ends the process with its own
// status, as in a whole run, and so do a read that fails and memory running
// out. The tests use it for the failures that a whole
// run cannot reach (the data file vanishing between two stages) and to look
// at one stage's section of the run.report.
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
#include "run_state.h"
#include "loading.h"
#include "run.h"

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
  run.report.open(kReportName, FileStream::TextWrite);
  if (run.report.unusable()) end_run(65);
  try {
    for (const Stage* s : stages) s->run(debug);
  } catch (const std::bad_alloc&) {
    end_by_lack_of_memory();
  } catch (const ReadFailed& failure) {
    end_by_read_failure(failure);
  }
  run.report.close();
  end_run(kExitOk);
}
