// Whole-file reads, writes and appends. A file is replaced whole (a temporary file beside it,
// renamed over it) or grown by whole appends, so no reader ever sees half of one.
#pragma once

#include <string>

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
