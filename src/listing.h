// The listing stage: every whole record of the data file as a row, then the
// totals.
#pragma once

namespace l7 {

void list_data_file();  // lists "binary.bin" with its totals

}  // namespace l7
