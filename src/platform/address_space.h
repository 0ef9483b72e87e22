// The address space the process may take, and what follows from it for the
// large buffers of its files.
#pragma once

#include <cstddef>

namespace l7 {

// The bytes of a file's large buffer: `most`, or less under a limit on the
// address space (ulimit -v) that would leave room for only a few buffers of
// that size: a thirty-second of the limit, in whole 64 KiB, and at least
// 64 KiB. Read once; the same for every buffer of the process.
std::size_t large_buffer_size(std::size_t most);

}  // namespace l7
