// The debug mode's echo of a name's trimming, one line on the standard
// output stream: Применение фильтра: "<the name as read>" => "<trimmed>".
#pragma once

#include <cstring>

#include "platform/cp866.h"
#include "platform/terminal.h"
#include "text_input.h"

namespace l7 {

// Trims `name` as trim_name() does and echoes it before and after.
inline void trim_name_echoed(char* name) {
  static constexpr auto kBefore = cp866("Применение фильтра: \"");
  auto echo = [](const char* text) { out_write(text, std::strlen(text)); };
  echo(kBefore.c_str());
  echo(name);
  echo("\"");
  trim_name(name);
  echo(" => \"");
  echo(name);
  echo("\"\n");
}

}  // namespace l7
