#include "settings.h"

namespace l7 {

void read_settings() {}

}  // namespace l7
