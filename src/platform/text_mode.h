// Text mode, as pure filters over bytes: on reading a carriage return
// vanishes and 0x1A ends the data for good; on writing each line feed is
// stored as CR LF.
#pragma once

#include <cstddef>

namespace l7 {

inline constexpr unsigned char kCarriageReturn = 0x0D;
inline constexpr unsigned char kLineFeed = 0x0A;
inline constexpr unsigned char kEndOfText = 0x1A;  // ends the data of a text file

// The n bytes at `bytes`, as read from a file, filtered in place into what
// text mode delivers; returns how many are kept. `ended` is set when 0x1A
// came: it and every byte behind it are dropped. `marks` holds `*mark_count`
// rising offsets into the bytes as read (of bytes that are no CR); each is
// moved to where its byte lands, and those behind a 0x1A are dropped from
// the count.
std::size_t text_mode_read(unsigned char* bytes, std::size_t n, bool& ended, std::size_t* marks = nullptr,
                           std::size_t* mark_count = nullptr);

// The bytes at `text` as text mode stores them: each LF as CR LF, into
// `stored`, which has room for 2 * n bytes; returns their length.
std::size_t text_mode_write(const unsigned char* text, std::size_t n, unsigned char* stored);

}  // namespace l7
