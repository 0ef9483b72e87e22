// The error box: a one-line message framed in double lines, centred on an
// 80-column screen, written by direct console output.
#pragma once

namespace l7 {

// Draws the box for `message` (code page 866, at most 75 characters) with the
// frame in palette colour `frame_colour` and the message in light grey;
// leaves the text colour at light grey and the cursor in column 1 below it.
void draw_box(const char* message, int frame_colour);
// The error box: the frame in light red.
void show_error_box(const char* message);
// The line below a box that says why: "<file>: <reason>" in light grey and
// CR LF, where the box left the cursor. `file` is code page 866; `reason`
// is in the terminal's charset (as strerror gives it), then `more` in code
// page 866. On a terminal narrower than the line it is broken at spaces.
void show_reason_line(const char* file, const char* reason, const char* more = "");
// The same line for a reason of the program's own, in code page 866.
void show_own_reason_line(const char* file, const char* reason);

}  // namespace l7
