// Whole-file reads, writes and appends. A file is replaced whole (a temporary file beside it,
// renamed over it) or grown by whole appends, so no reader ever sees half of one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Replaces `path` with exactly `text`: writes a temporary file beside it and renames it
// over the target, so readers never see half a file. Returns false when that failed; the old
// file is then left as it was, and *err (when given) reads "PATH: reason" (strerror of the
// step that failed).
//
// A `path` that is a symbolic link stays one: the file it leads to (linkTarget) is replaced,
// the temporary file beside that one. A replaced file keeps its permission bits, and its group
// where the process may give it that group; a new one gets 0666 less the umask. On a failure
// behind a link *err reads "PATH -> TARGET: reason".
bool write(const std::string& path, const std::string& text, std::string* err = nullptr);

// The file a write of `path` lands in: `path` itself unless it is a symbolic link, else where
// the link leads, through any chain of links (a relative link read from the link's own
// directory). A link to nothing leads to the name it holds, which a write then makes, as a
// shell's redirection does. False only for a chain of more than 40 links (a loop): *err reads
// "PATH: Too many levels of symbolic links". Whatever else is wrong with the path is left to
// the write that follows, which names it.
bool linkTarget(const std::string& path, std::string* target, std::string* err = nullptr);

// write() for a text made piece by piece, too long to be held whole: the pieces go into the
// temporary file as they come, and commit() renames it over the target, as write() does (a
// link followed, the mode kept). Until then, and whenever a step failed, the old file stays; a
// writer that goes without a commit removes its temporary file (one killed midway leaves it:
// TARGET.tmp.PID).
class FileWriter {
 public:
  explicit FileWriter(const std::string& path);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // What is appended here is written out by spill() and commit().
  std::string& buffer() { return buffer_; }
  // Writes out the buffer once it holds a block or more; cheap to call after every piece.
  void spill() {
    if (buffer_.size() >= kBlock) flush();
  }
  // Appends `text` to what is written, without a copy when it is long.
  void append(std::string_view text);
  // Writes out the rest and renames the file over the target. False when any step failed since
  // the writer was made; *err (when given) then reads as for write().
  bool commit(std::string* err = nullptr);

 private:
  static constexpr std::size_t kBlock = 1 << 20;
  void flush();

  std::string target_;  // where the file lands: the path, or where its link leads
  std::string shown_;   // the path as a failure names it
  std::string tmp_;
  std::string buffer_;
  int fd_ = -1;
  int error_ = 0;        // errno of the first step that failed
  std::string linkErr_;  // a chain of links that leads nowhere, said as linkTarget says it
  bool committed_ = false;
};

// Appends `text` to `path` (created when missing). On a failed or short write the file is
// cut back to its old length, so it never ends in half an append. A link is followed, as
// write() follows it (a link to nothing: the file it names is made). *err as for write().
bool appendFile(const std::string& path, const std::string& text, std::string* err = nullptr);

// appendFile for files of whole lines: when the file's last line has no line end (written by
// hand, say), a line end goes in before `text`, so that line stays a line of its own.
bool appendLines(const std::string& path, const std::string& text, std::string* err = nullptr);

// Reads the whole file into *text. False when it cannot be opened or read; *err (when given)
// then reads "PATH: reason".
bool readFile(const std::string& path, std::string* text, std::string* err = nullptr);
