#include "pass_watch.h"

#include "error_box.h"
#include "run_state.h"
#include "text_input.h"

namespace l7 {

void PassWatch::begins() { line_feeds_ = input_.take_consumed().line_feeds; }

void PassWatch::failed() { failed_ = true; }

void PassWatch::loop_ended() {
  if (!failed_) return;
  bool non_blank = input_.take_consumed().non_blank;  // what the failed pass consumed
  for (int c; !non_blank && (c = input_.get_byte()) != kEndOfInput;) non_blank = !is_space(c);
  if (!non_blank) return;
  show_not_read_warning(file_, line_feeds_ + 1);
  run.input_not_read = true;
}

}  // namespace l7
