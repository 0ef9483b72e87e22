// What tests do to the terminal that the program never does.
#pragma once

namespace l7 {

// Sends direct console output to `fd`, as a terminal (with escape sequences)
// or as plain text.
void console_attach_for_test(int fd, bool terminal, bool colours);

}  // namespace l7
