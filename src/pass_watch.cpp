#include "pass_watch.h"

#include "error_box.h"
#include "program.h"
#include "text_input.h"

namespace l7 {

void PassWatch::begins() { line_feeds_ = input_.take_account().line_feeds; }

void PassWatch::failed() { failed_ = true; }

void PassWatch::loop_ended() {
  if (!failed_) return;
  bool ink = input_.take_account().ink;  // what the failed pass consumed
  for (int c; !ink && (c = input_.get_byte()) != kEndOfInput;) ink = !is_space(c);
  if (!ink) return;
  show_not_read_warning(file_, line_feeds_ + 1);
  input_not_read = true;
}

}  // namespace l7
