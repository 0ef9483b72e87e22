// Small helpers shared by the unit tests: a scratch directory, whole-file
// reads and writes, and UTF-8 to code page 866 for readable expectations.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <ftw.h>
#include <unistd.h>

namespace l7test {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/l7-unit-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    nftw(path_.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Code page 866 bytes of a UTF-8 text, for the characters the program uses:
// ASCII, the Russian letters and the double-line box characters.
inline std::string cp(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    char32_t c;
    if (b < 0x80) {
      c = b;
      i += 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      i += 2;
    } else {
      c = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
          (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
      i += 3;
    }
    int byte = -1;
    if (c < 0x80) byte = static_cast<int>(c);
    else if (c >= 0x410 && c <= 0x43F) byte = 0x80 + static_cast<int>(c - 0x410);  // А..п
    else if (c >= 0x440 && c <= 0x44F) byte = 0xE0 + static_cast<int>(c - 0x440);  // р..я
    else if (c == 0x401) byte = 0xF0;  // Ё
    else if (c == 0x451) byte = 0xF1;  // ё
    else if (c == 0xA0) byte = 0xFF;   // no-break space
    else {
      switch (c) {
        case U'═': byte = 0xCD; break;
        case U'║': byte = 0xBA; break;
        case U'╔': byte = 0xC9; break;
        case U'╗': byte = 0xBB; break;
        case U'╚': byte = 0xC8; break;
        case U'╝': byte = 0xBC; break;
        case U'╠': byte = 0xCC; break;
        case U'╣': byte = 0xB9; break;
        case U'╦': byte = 0xCB; break;
        case U'╩': byte = 0xCA; break;
        case U'╬': byte = 0xCE; break;
      }
    }
    if (byte < 0) throw std::runtime_error("character outside the test's code page 866 table");
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

}  // namespace l7test
