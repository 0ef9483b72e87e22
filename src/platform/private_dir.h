// A directory of this process's own under a parent that others may write
// (such as a shared TMPDIR): made private, opened once without following a
// link, and every file in it made, opened and removed through that open
// directory, so that a name in the parent changed meanwhile (another
// directory, or a link to one, put in its place) leads none of it elsewhere.
#pragma once

#include <string>

namespace l7 {

class PrivateDirectory {
 public:
  PrivateDirectory() = default;
  ~PrivateDirectory() { remove(); }
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;

  // Makes a new directory `<prefix>XXXXXX` under `parent`, mode 0700; 0, or
  // the errno of the failure. What the new name leads to when it is opened
  // must be a directory of this user's, and empty: else EEXIST.
  int make(const char* parent, const char* prefix);

  // `name` in it, made new for writing: the descriptor, or -1 with errno.
  int create(const char* name) const;
  // `name` in it for reading, without following a link and without waiting
  // (a FIFO put there opens at once): the descriptor, or -1 with errno.
  int open_for_reading(const char* name) const;
  // A file in it without a name, for reading and writing: the descriptor, or
  // -1 with errno. It is gone once closed.
  int scratch() const;
  // A path by which another process of this user reaches `name` in it, the
  // directory found through this process's descriptor of it, whatever the
  // parent holds by then; where the system offers no such path, the name
  // under the parent.
  std::string path_of(const char* name) const;

  // Removes what is in it (links themselves, never what they lead to) and
  // then the directory, when the parent's name still leads to it.
  void remove();

 private:
  int parent_ = -1;   // the parent, opened once
  int dir_ = -1;      // the directory itself
  std::string parent_path_;
  std::string name_;  // its name in the parent
};

}  // namespace l7
