// The one reader of defect lists (and of the directory's answers): line by line, a chunk at a
// time, so that a long cumulative list is never held whole.
#pragma once

#include <cstddef>
#include <string>

// Reads a file line by line. The file is opened read-only: it is never created, truncated or
// written. A file that is missing or cannot be read gives no lines, as an empty list.
class ListReader {
 public:
  explicit ListReader(const std::string& path);
  ~ListReader();
  ListReader(const ListReader&) = delete;
  ListReader& operator=(const ListReader&) = delete;

  // Size of the file when it was opened; 0 when it was not.
  std::size_t sizeHint() const { return size_; }

  // Puts the next line, without its line feed, into *line; false at the end.
  bool next(std::string* line);

 private:
  bool fill();

  int fd_ = -1;
  std::size_t size_ = 0;
  std::string buffer_;
  std::size_t start_ = 0;  // first unread byte in buffer_
  bool eof_ = false;
};
