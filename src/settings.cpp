#include "settings.h"

#include <cstdlib>
#include <cstring>

#include "exit_status.h"
#include "platform/charset.h"
#include "platform/console.h"
#include "platform/cp866.h"
#include "platform/filestream.h"
#include "program.h"

namespace l7 {
namespace {

std::string text_charset_name = "CP866";

// L7_TEXT_CHARSET: the charset of the five input files and of the report.
void read_text_charset() {
  static constexpr auto kUnknown = cp866("l7: неизвестная кодировка L7_TEXT_CHARSET: ");
  const char* value = std::getenv("L7_TEXT_CHARSET");
  if (!value || !*value) return;
  if (!charset_known(value)) {
    stderr_write(kUnknown.c_str(), kUnknown.size);
    stderr_write_native(value, std::strlen(value));
    stderr_write("\n", 1);
    end_run(kExitBadSetting);
  }
  // Code page 866 by another name needs no conversion.
  if (same_charset(value, "CP866")) return;
  text_charset_name = value;
  FileStream::set_text_charset(value);
}

}  // namespace

void read_settings() { read_text_charset(); }

const char* text_charset() { return text_charset_name.c_str(); }

}  // namespace l7
