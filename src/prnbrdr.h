// The error box: a one-line message framed in double lines, centred on an
// 80-column screen, written by direct console output.
#pragma once

// Draws the box for `errormsg` (code page 866, at most 75 characters) with
// the frame in palette colour `u` and the message in light grey; leaves the
// text colour at light grey and the cursor in column 1 below the box.
void prnborder(const char* errormsg, short u);
// The error box: the frame in light red.
void pri(const char* s);
